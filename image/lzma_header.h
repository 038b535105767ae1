// The LZMA-alone header of a payload, read on the host: the same fields the loader reads, with
// the workspace they call for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "loader/lzma_alone.h"

namespace image {

struct LzmaHeader {
    unsigned properties = 0;
    uint32_t dictionary_size = 0;
    uint64_t uncompressed_size = 0; // all ones: unknown

    // The first LZMA_HEADER_SIZE bytes; nothing when there are fewer.
    static std::optional<LzmaHeader> parse(std::span<const uint8_t> bytes);
    // The header's bytes: the inverse of parse().
    std::vector<uint8_t> bytes() const;

    bool properties_valid() const { return properties < LZMA_PROPERTIES_LIMIT; }
    bool size_known() const { return uncompressed_size != UINT64_MAX; }
    // The split of a valid properties byte.
    unsigned lc() const { return properties % LZMA_LC_VALUES; }
    unsigned lp() const { return properties / LZMA_LC_VALUES % LZMA_LP_VALUES; }
    unsigned pb() const { return properties / (LZMA_LC_VALUES * LZMA_LP_VALUES); }
    // The decoder's probability workspace for a valid properties byte.
    uint32_t cells() const { return LZMA_WORKSPACE_CELLS(lc(), lp()); }
    uint32_t workspace_bytes() const { return cells() * LZMA_CELL_SIZE; }
    // The loader decodes the low half of the size; the high half is skipped.
    uint32_t decoded_size() const { return uint32_t(uncompressed_size); }
};

} // namespace image
