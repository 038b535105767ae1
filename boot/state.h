// The boot state: eight words behind the image, zeroed by startup before boot_main runs.
// The boot steps take no arguments and meet here instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "loader/layout.h"

// The decoder's parameters and its probability workspace, in this order.
struct DecoderState {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
    uint32_t *decoder_workspace;
};

struct BootState {
    uint32_t payload_remaining;     // payload bytes payload_next_byte has not taken
    const uint8_t *payload_cursor;  // next byte payload_next_byte takes
    DecoderState decoder;
    uint32_t decoded_size;          // low half of the header's uncompressed size
    uint32_t kernel_address;        // where the kernel is decoded and entered
};

static_assert(sizeof(void *) == 4, "the state area holds 32-bit words");
static_assert(sizeof(BootState) == STATE_SIZE, "the state area is eight words");
static_assert(offsetof(DecoderState, lc) == 0 && offsetof(DecoderState, lp) == 4 &&
                  offsetof(DecoderState, pb) == 8 && offsetof(DecoderState, decoder_workspace) == 12 &&
                  sizeof(DecoderState) == 16,
              "lc, lp, pb and decoder_workspace are consecutive words");

// The link layout defines it at _state_start.
extern "C" BootState boot_state;
