// A run of characters to the UART, with CR behind every LF.
#include "console/console.h"

extern "C" void console_write(uint32_t, const char *run, int32_t count)
{
    // The format engine ends every format with a one-character NUL run; it never reaches the line.
    if (count == 1 && run[0] == '\0')
        return;

    for (; count > 0; --count, ++run) {
        uart_put_char(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*run))));
        if (*run == '\n')
            uart_put_char('\r');
    }
}
