// The SoC's UART registers (platform/uartregs.h) at the build's UART base.
#pragma once

#include <stdint.h>

#include "loader/layout.h"
#include "platform/uartregs.h"

namespace uart {

constexpr uintptr_t base = UART_BASE;
constexpr uintptr_t thr = UART_THR;
constexpr uintptr_t lsr = UART_LSR;
constexpr uint32_t lsr_thre = UART_LSR_THRE;

} // namespace uart
