// The payload's byte reader and its LZMA-alone header.
#include "boot/payload.h"

#include "boot/state.h"
#include "boot/symbols.h"
#include "loader/layout.h"

namespace {

// The properties byte is (pb * pb_factor + lp) * lc_values + lc.
constexpr uint32_t lc_values = 9;
constexpr uint32_t lp_values = 5;
constexpr uint32_t pb_factor = lc_values * lp_values;
static_assert(LZMA_PROPERTIES_LIMIT == pb_factor * 5, "pb takes five values");

constexpr uint32_t dictionary_size_bytes = 4;
constexpr uint32_t size_half_bytes = 4;
static_assert(1 + dictionary_size_bytes + 2 * size_half_bytes == LZMA_HEADER_SIZE,
              "properties byte, dictionary size, 64-bit uncompressed size");

void skip(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        payload_next_byte();
}

} // namespace

extern "C" uint8_t payload_next_byte()
{
    const uint8_t byte = *boot_state.payload_cursor;
    ++boot_state.payload_cursor;
    --boot_state.payload_remaining;
    return byte;
}

extern "C" PayloadResult read_payload_header()
{
    boot_state.payload_cursor = _payload_start;
    boot_state.payload_remaining = static_cast<uint32_t>(_payload_end - _payload_start);

    const uint32_t properties = payload_next_byte();
    skip(dictionary_size_bytes);

    uint32_t size = 0;
    for (uint32_t i = 0; i < size_half_bytes; ++i)
        size |= static_cast<uint32_t>(payload_next_byte()) << (8 * i);
    boot_state.decoded_size = size;
    skip(size_half_bytes); // the high half

    if (properties >= LZMA_PROPERTIES_LIMIT)
        return PayloadResult::bad_properties;

    const uint32_t rest = properties % pb_factor;
    boot_state.decoder.pb = properties / pb_factor;
    boot_state.decoder.lp = rest / lc_values;
    boot_state.decoder.lc = rest % lc_values;
    return PayloadResult::ok;
}
