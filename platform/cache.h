// Hit-type cache operations on one line, by virtual address. The line size of these cores
// is CACHE_LINE_SIZE; a line the cache does not hold is left alone.
#pragma once

#include <stdint.h>

#include "platform/cacheops.h"

namespace cache {

// An operation code of the CACHE instruction: Hit_Invalidate_I or Hit_Writeback_Inv_D.
using Op = unsigned;

template <Op op> inline void line(uintptr_t address)
{
    asm volatile("cache %0, 0(%1)" ::"i"(op), "r"(address) : "memory");
}

// Write the data cache line back to memory and invalidate it.
inline void writeback_inv_d(uintptr_t address) { line<Hit_Writeback_Inv_D>(address); }

// Invalidate the instruction cache line, so that instruction fetch reads memory again.
inline void invalidate_i(uintptr_t address) { line<Hit_Invalidate_I>(address); }

} // namespace cache
