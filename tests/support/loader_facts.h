// What the tests expect of the loader: the fixed facts of the hardware and the formats, written
// here apart from the loader's own headers so that a wrong constant there shows up as a failing
// test, and the settings of the build under test, read from that build.
#pragma once

#include <cstdint>

#include "image/linked_image.h"

namespace testing_support {

// The tests' own loader build (default settings, the demo kernel): its loader-linked.elf.
const image::LinkedImage &test_image();

// The settings of the build under test, as it was built (one test pins them to the defaults).
namespace built {
inline const uint32_t load_address = test_image().load_address;               // the delivered file's entry
inline const uint32_t kernel_load_address = test_image().kernel_load_address; // where the kernel is decoded
inline const uint32_t link_address = test_image().image_start;
inline const uint32_t room = link_address - kernel_load_address; // decoded bytes that fit below the loader
} // namespace built

namespace layout {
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
