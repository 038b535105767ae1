// One integer as a field of characters: digits are produced least significant first and the
// finished field is reversed in place, so no second buffer is needed.
#include "console/console.h"

// Exchanges positions i and last - i while i < last - i.
static void reverse(char *buffer, int32_t last)
{
    for (int32_t i = 0; i < last - i; ++i) {
        const char c = buffer[i];
        buffer[i] = buffer[last - i];
        buffer[last - i] = c;
    }
}

static void pad(char *buffer, int32_t from, int32_t to, char c)
{
    for (int32_t i = from; i < to; ++i)
        buffer[i] = c;
}

extern "C" int32_t format_number(char *buffer, uint32_t value, uint32_t base, uint32_t negative,
                                 int32_t width, uint32_t left_justify, char fill, uint32_t upper_case)
{
    // The format engine passes 2, 8, 10 or 16; anything below 2 would never finish.
    if (base < 2)
        base = 10;

    int32_t n = 0;
    for (;;) {
        const uint32_t digit = value % base;
        buffer[n++] = static_cast<char>(digit < 10 ? '0' + digit : (upper_case ? 'A' : 'a') + digit - 10);
        if (value < base)
            break;
        value /= base;
    }
    if (negative)
        buffer[n++] = '-';

    const int32_t length = width > n ? width : n;
    if (length > console::field_limit)
        return length;

    if (left_justify) {
        pad(buffer, n, length, ' ');
        reverse(buffer, n - 1);
    } else if (negative && fill == '0') {
        // The zeros start where the '-' was and the '-' moves to the far end: reversed, it leads.
        pad(buffer, n - 1, length - 1, '0');
        buffer[length - 1] = '-';
        reverse(buffer, length - 1);
    } else {
        pad(buffer, n, length, fill);
        reverse(buffer, length - 1);
    }
    return length;
}
