// 32-bit device register access. Every call is one load or store, in program order: the
// volatile access keeps the compiler from caching, merging, hoisting or dropping it, and the
// "memory" clobber keeps other memory accesses from moving across it.
#pragma once

#include <stdint.h>

namespace mmio {

inline uint32_t read32(uintptr_t address)
{
    uint32_t value = *reinterpret_cast<volatile const uint32_t *>(address);
    asm volatile("" ::: "memory");
    return value;
}

inline void write32(uintptr_t address, uint32_t value)
{
    asm volatile("" ::: "memory");
    *reinterpret_cast<volatile uint32_t *>(address) = value;
}

} // namespace mmio
