// What the tests expect of the loader's fixed layout, written here apart from the loader's own
// headers so that a wrong constant there shows up as a failing test.
#pragma once

#include <cstdint>

namespace testing_support {

namespace layout {
constexpr uint32_t load_address = 0x80060000;        // the delivered file's load address and entry
constexpr uint32_t kernel_load_address = 0x80060000; // where the kernel is decoded and entered
constexpr uint32_t link_address = 0x81800000;
constexpr uint32_t room = 0x017a0000; // decoded bytes that fit below the link address
constexpr uint32_t line_size = 32;
constexpr uint32_t header_size = 13; // LZMA-alone header
constexpr unsigned hit_writeback_inv_d = 0x15;
constexpr unsigned hit_invalidate_i = 0x10;
} // namespace layout

// Byte offsets of the boot state's words from _state_start.
namespace state_area {
constexpr uint32_t payload_remaining = 0;
constexpr uint32_t payload_cursor = 4;
constexpr uint32_t lc = 8;
constexpr uint32_t lp = 12;
constexpr uint32_t pb = 16;
constexpr uint32_t decoder_workspace = 20;
constexpr uint32_t decoded_size = 24;
constexpr uint32_t kernel_address = 28;
constexpr uint32_t state_size = 32;
} // namespace state_area

} // namespace testing_support
