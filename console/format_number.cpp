// One integer as a field of characters: digits are produced least significant first and the
// finished field is reversed in place, so no second buffer is needed.
#include "console/console.h"

extern "C" int32_t format_number(char *buffer, uint32_t value, uint32_t base, uint32_t negative,
                                 int32_t width, uint32_t left_justify, char fill, uint32_t upper_case)
{
    // The format engine passes 2, 8, 10 or 16; anything below 2 would never finish.
    if (base < 2)
        base = 10;

    // Digits, least significant first, then the sign: the number part ends before end.
    const char letters = upper_case ? 'A' - 10 : 'a' - 10; // a digit d of 10 or more is letters + d
    char *end = buffer;
    do {
        const uint32_t digit = value % base;
        value /= base;
        *end++ = static_cast<char>(digit + (digit < 10 ? '0' : letters));
    } while (value != 0);
    if (negative)
        *end++ = '-';

    const int32_t n = end - buffer;
    const int32_t length = width > n ? width : n;
    if (length > console::field_limit)
        return length;

    // Fill from end up to before fill_end, then reverse the characters up to back.
    char *fill_end = buffer + length;
    char *back = fill_end - 1;
    if (left_justify) {
        // Sign and digits stand left, spaces behind them.
        fill = ' ';
        back = end - 1;
    } else if (negative && fill == '0') {
        // The zeros start where the '-' was and the '-' moves to the far end: reversed, it leads.
        *back = '-';
        --end;
        fill_end = back;
    }
    while (end < fill_end)
        *end++ = fill;
    for (char *front = buffer; front < back; ++front, --back) {
        const char c = *front;
        *front = *back;
        *back = c;
    }
    return length;
}
