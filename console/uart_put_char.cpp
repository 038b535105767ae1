// One character to the UART, by polling the line status register before and after the store.
#include "console/console.h"

#include "platform/mmio.h"
#include "platform/uart.h"

static void wait_transmitter_empty()
{
    while ((mmio::read32(uart::base + uart::lsr) & uart::lsr_thre) == 0) {
    }
}

extern "C" void uart_put_char(uint32_t character)
{
    wait_transmitter_empty();
    mmio::write32(uart::base + uart::thr, character);
    wait_transmitter_empty();
}
