// Coprocessor 0 access (select 0 unless given) and the two barriers the loader needs.
#pragma once

#include <stdint.h>

#include "platform/cp0regs.h"

namespace cp0 {

// Register numbers, select 0.
enum : unsigned {
    count = CP0_COUNT,
    compare = CP0_COMPARE,
    status = CP0_STATUS,
    cause = CP0_CAUSE,
    config = CP0_CONFIG,
    watch_lo = CP0_WATCHLO,
    watch_hi = CP0_WATCHHI,
};

template <unsigned reg, unsigned sel = 0> inline uint32_t read()
{
    uint32_t value;
    asm volatile("mfc0 %0, $%1, %2" : "=r"(value) : "i"(reg), "i"(sel));
    return value;
}

template <unsigned reg, unsigned sel = 0> inline void write(uint32_t value)
{
    asm volatile("mtc0 %z0, $%1, %2" ::"Jr"(value), "i"(reg), "i"(sel) : "memory");
}

// Execution hazard barrier: later instructions see earlier CP0 writes.
inline void ehb() { asm volatile("ehb" ::: "memory"); }

} // namespace cp0

// Completes every earlier load, store and cache operation before any later one (stype 0).
inline void sync() { asm volatile("sync" ::: "memory"); }
