// The serial console: polled UART output, number rendering and the format engine.
#pragma once

#include <stdint.h>

#include "loader/export.h"

namespace console {

// Longest literal run or field that lp_Print sends, and the size of its field buffer.
constexpr int32_t field_limit = 256;

} // namespace console

extern "C" {

// Sends one character word to the UART: waits for the transmit holding register to be empty,
// stores the word unchanged, and waits again until the UART has taken it.
LOADER_EXPORT void uart_put_char(uint32_t character);

// Sends count characters from run, each LF followed by CR. Characters are widened as signed
// 8-bit values. A run of one NUL and a count of zero or less send nothing. The first argument
// is not read.
LOADER_EXPORT void console_write(uint32_t unused, const char *run, int32_t count);

// Renders value in base (2, 8, 10 or 16) into buffer from position 0: an optional '-', then the
// digits, padded to width (signed; zero or less: no minimum). Returns the field length. A length
// above console::field_limit is returned with nothing written at or beyond that position. No NUL
// is written.
LOADER_EXPORT int32_t format_number(char *buffer, uint32_t value, uint32_t base, uint32_t negative, int32_t width,
                      uint32_t left_justify, char fill, uint32_t upper_case);

// Walks the format, taking one 32-bit word from args for each conversion that needs one, and
// sends every literal run and field through console_write. A run or field longer than
// console::field_limit prints "fatal error in lp_Print!" and halts.
LOADER_EXPORT void lp_Print(const char *format, const uint32_t *args);

// lp_Print with the 32-bit argument words that follow the format.
LOADER_EXPORT void console_printf(const char *format, ...);

} // extern "C"
