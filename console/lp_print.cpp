// The format engine: literal runs go to the console straight from the format, each conversion
// is rendered into a field buffer on this frame and sent in one piece.
//
// Conversion specification, read in this order after '%':
//   'l' (no effect)  '-' (left-justify)  '0' (fill with zeros)  width digits  '.' digits (ignored)
// and then the conversion character, whatever it is. An item out of this order is taken as the
// conversion character; characters that name no conversion are sent as themselves.
#include "console/console.h"

namespace {

constexpr char fatal_message[] = "fatal error in lp_Print!";

// Every format ends with a run of one NUL, which console_write drops.
alignas(4) constexpr char end_of_format[4] = {};

[[noreturn]] void fatal_stop()
{
    console_write(0, fatal_message, sizeof fatal_message - 1);
    for (;;) {
    }
}

// A run or field longer than the field buffer is never built or sent.
void send(const char *run, int32_t length)
{
    if (length > console::field_limit)
        fatal_stop();
    console_write(0, run, length);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void spaces(char *field, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to; ++i)
        field[i] = ' ';
}

// The width, or one character when the width sets no minimum (zero or negative).
int32_t character_field(char *field, char c, int32_t width, bool left_justify)
{
    const int32_t length = width > 0 ? width : 1;
    if (length > console::field_limit)
        fatal_stop();
    if (left_justify) {
        field[0] = c;
        spaces(field, 1, length);
    } else {
        spaces(field, 0, length - 1);
        field[length - 1] = c;
    }
    return length;
}

// The whole string, padded with spaces up to the width.
int32_t string_field(char *field, const char *s, int32_t width, bool left_justify)
{
    uint32_t n = 0;
    while (s[n] != '\0')
        ++n;
    const uint32_t length = width > 0 && static_cast<uint32_t>(width) > n ? width : n;
    if (length > static_cast<uint32_t>(console::field_limit))
        fatal_stop();
    const int32_t start = left_justify ? 0 : length - n;
    spaces(field, 0, start);
    for (uint32_t i = 0; i < n; ++i)
        field[start + i] = s[i];
    spaces(field, start + n, length);
    return length;
}

} // namespace

extern "C" void lp_Print(const char *format, const uint32_t *args)
{
    char field[console::field_limit];
    const char *p = format;

    for (;;) {
        const char *run = p;
        while (*p != '\0' && *p != '%')
            ++p;
        send(run, p - run);
        if (*p == '\0') {
            console_write(0, end_of_format, 1);
            return;
        }

        ++p;
        if (*p == 'l')
            ++p;
        const bool left_justify = *p == '-';
        if (left_justify)
            ++p;
        const char fill = *p == '0' ? '0' : ' ';
        if (fill == '0')
            ++p;
        uint32_t digits = 0; // wraps modulo 2^32, read as signed
        while (is_digit(*p))
            digits = digits * 10 + (*p++ - '0');
        const int32_t width = static_cast<int32_t>(digits);
        if (*p == '.') {
            ++p;
            while (is_digit(*p))
                ++p;
        }

        int32_t length;
        switch (*p) {
        case '\0':
            // A '%' at the end: the next pass sends the empty run before the NUL and ends.
            continue;
        case 'b':
            length = format_number(field, *args++, 2, 0, width, left_justify, fill, 0);
            break;
        case 'd':
        case 'D': {
            const uint32_t word = *args++;
            const uint32_t negative = static_cast<int32_t>(word) < 0;
            length = format_number(field, negative ? 0 - word : word, 10, negative, width, left_justify,
                                   fill, 0);
            break;
        }
        case 'o':
        case 'O':
            length = format_number(field, *args++, 8, 0, width, left_justify, fill, 0);
            break;
        case 'u':
        case 'U':
            length = format_number(field, *args++, 10, 0, width, left_justify, fill, 0);
            break;
        case 'x':
            length = format_number(field, *args++, 16, 0, width, left_justify, fill, 0);
            break;
        case 'X':
            length = format_number(field, *args++, 16, 0, width, left_justify, fill, 1);
            break;
        case 'c':
            length = character_field(field, static_cast<char>(*args++), width, left_justify);
            break;
        case 's':
            length = string_field(field, reinterpret_cast<const char *>(*args++), width, left_justify);
            break;
        default:
            // Flags and width do not apply: the character alone, from the format.
            console_write(0, p++, 1);
            continue;
        }
        send(field, length);
        ++p;
    }
}
