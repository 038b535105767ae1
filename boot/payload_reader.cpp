// The payload's byte reader and its LZMA-alone header.
#include "boot/payload.h"

#include "boot/state.h"
#include "boot/symbols.h"
#include "loader/lzma_alone.h"

namespace {

// The properties byte is (pb * pb_factor + lp) * lc_values + lc.
constexpr uint32_t lc_values = LZMA_LC_VALUES;
constexpr uint32_t pb_factor = LZMA_LC_VALUES * LZMA_LP_VALUES;

constexpr uint32_t dictionary_size_bytes = LZMA_SIZE_OFFSET - LZMA_DICTIONARY_OFFSET;
constexpr uint32_t size_half_bytes = 4;
static_assert(LZMA_SIZE_OFFSET + 2 * size_half_bytes == LZMA_HEADER_SIZE,
              "properties byte, dictionary size, 64-bit uncompressed size");
static_assert(size_half_bytes == sizeof(uint32_t), "the low half fills the window");

} // namespace

extern "C" uint8_t payload_next_byte()
{
    const uint8_t *const cursor = boot_state.payload_cursor;
    boot_state.payload_cursor = cursor + 1;
    --boot_state.payload_remaining;
    return *cursor;
}

extern "C" PayloadResult read_payload_header()
{
    boot_state.payload_cursor = _payload_start;
    boot_state.payload_remaining = static_cast<uint32_t>(_payload_end - _payload_start);

    const uint32_t properties = payload_next_byte();

    // The dictionary size and then the low half of the uncompressed size pass through a
    // little-endian window, each byte entering at the top: after the last of them it holds the
    // low half alone.
    uint32_t window = 0;
    for (uint32_t i = 0; i < dictionary_size_bytes + size_half_bytes; ++i)
        window = (window >> 8) | (static_cast<uint32_t>(payload_next_byte()) << 24);
    boot_state.decoded_size = window;
    // The high half. Kept a loop (GCC would lay out the four calls one by one).
#pragma GCC unroll 1
    for (uint32_t i = 0; i < size_half_bytes; ++i)
        payload_next_byte();

    if (properties >= LZMA_PROPERTIES_LIMIT)
        return PayloadResult::bad_properties;

    const uint32_t rest = properties % pb_factor;
    boot_state.decoder.pb = properties / pb_factor;
    boot_state.decoder.lp = rest / lc_values;
    boot_state.decoder.lc = rest % lc_values;
    return PayloadResult::ok;
}
