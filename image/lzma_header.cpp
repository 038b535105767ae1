/*
 * Converts between the packed little-endian header and its fields; parse() checks only the length,
 * leaving the field values to the caller's checks.
 */
#include "image/lzma_header.h"

namespace image {

std::optional<LzmaHeader> LzmaHeader::parse(std::span<const uint8_t> bytes)
{
    if (bytes.size() < LZMA_HEADER_SIZE)
        return std::nullopt;
    LzmaHeader h;
    h.properties = bytes[0];
    // Goes from the highest byte down, so the lowest ends up last: 00 00 80 00 builds 0, 0x80,
    // 0x8000, 0x800000.
    for (int i = LZMA_SIZE_OFFSET - 1; i >= LZMA_DICTIONARY_OFFSET; --i)
        h.dictionary_size = h.dictionary_size << 8 | bytes[size_t(i)];
    for (int i = LZMA_HEADER_SIZE - 1; i >= LZMA_SIZE_OFFSET; --i)
        h.uncompressed_size = h.uncompressed_size << 8 | bytes[size_t(i)];
    return h;
}

std::vector<uint8_t> LzmaHeader::bytes() const
{
    std::vector<uint8_t> b(LZMA_HEADER_SIZE);
    b[0] = uint8_t(properties);
    // Lowest byte first: 0x800000 puts 0x80 third, at i = 2.
    for (int i = 0; i < LZMA_SIZE_OFFSET - LZMA_DICTIONARY_OFFSET; ++i)
        b[size_t(LZMA_DICTIONARY_OFFSET + i)] = uint8_t(dictionary_size >> (8 * i));
    for (int i = 0; i < LZMA_HEADER_SIZE - LZMA_SIZE_OFFSET; ++i)
        b[size_t(LZMA_SIZE_OFFSET + i)] = uint8_t(uncompressed_size >> (8 * i));
    return b;
}

} // namespace image
