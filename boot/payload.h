// The payload steps of the boot flow: the LZMA-alone header and the decoding of the stream
// behind it. They take no arguments and print nothing; they meet in boot_state.
#pragma once

#include <stdint.h>

#include "loader/export.h"

enum class PayloadResult : uint32_t {
    ok = 0,
    bad_properties = 1, // read_payload_header: properties byte of 225 or more
    data_error = 2,     // decode_payload: the stream is not complete and valid for its output
};

extern "C" {

// Returns the byte at payload_cursor, then advances the cursor and counts payload_remaining
// down. Tests no bound: only called while payload_remaining is at least 1.
LOADER_EXPORT uint8_t payload_next_byte();

// Points the reader at _payload_start, takes the 13 header bytes and stores the low half of the
// uncompressed size in decoded_size, whatever the result. Then tests the properties byte; lc,
// lp and pb are written only when it passes.
LOADER_EXPORT PayloadResult read_payload_header();

// Decodes payload_remaining bytes from payload_cursor into KERNEL_LOAD_ADDRESS, writing at most
// decoded_size bytes there, with its probability cells at _workspace_start. ok when the output
// is full or the end marker comes first; data_error otherwise.
LOADER_EXPORT PayloadResult decode_payload();

} // extern "C"
