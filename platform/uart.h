// The SoC's 16550-compatible UART: registers 4 bytes apart, accessed as 32-bit words.
#pragma once

#include <stdint.h>

#include "loader/layout.h"

namespace uart {

constexpr uintptr_t base = UART_BASE;
constexpr uintptr_t thr = 0x00; // transmit holding register: the character in bits 7..0
constexpr uintptr_t lsr = 0x14; // line status register
constexpr uint32_t lsr_thre = 0x20; // LSR: transmit holding register empty

} // namespace uart
