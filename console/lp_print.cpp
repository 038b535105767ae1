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

// The conversion characters that take an argument word, and the base of each numeric one
// (0: character and string fields).
constexpr char conversions[] = "bdDoOuUxXcs";
constexpr uint8_t bases[] = {2, 10, 10, 8, 8, 10, 10, 16, 16, 0, 0};
static_assert(sizeof bases == sizeof conversions - 1, "one base per conversion character");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lays out a character or string field of n characters: as long as the width, or n when that is
// more (a width of zero or less sets no minimum), filled with spaces. Returns the length; *text
// is where the n characters go.
int32_t text_field(char *field, uint32_t n, int32_t width, bool left_justify, char **text)
{
    const uint32_t length = width > 0 && static_cast<uint32_t>(width) > n ? width : n;
    if (length > static_cast<uint32_t>(console::field_limit))
        fatal_stop();
    for (uint32_t i = 0; i < length; ++i)
        field[i] = ' ';
    *text = field + (left_justify ? 0 : length - n);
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

        const char conversion = *p;
        if (conversion == '\0')
            continue; // a '%' at the end: the next pass sends the empty run before the NUL and ends
        uint32_t kind = 0;
        while (conversions[kind] != '\0' && conversions[kind] != conversion)
            ++kind;
        if (conversions[kind] == '\0') {
            // Flags and width do not apply: the character alone, from the format.
            console_write(0, p++, 1);
            continue;
        }

        const uint32_t word = *args++;
        int32_t length;
        if (const uint32_t base = bases[kind]; base != 0) {
            const bool negative = (conversion == 'd' || conversion == 'D') && static_cast<int32_t>(word) < 0;
            length = format_number(field, negative ? 0 - word : word, base, negative, width, left_justify, fill,
                                   conversion == 'X');
        } else if (conversion == 'c') {
            char *text;
            length = text_field(field, 1, width, left_justify, &text);
            *text = static_cast<char>(word);
        } else {
            const char *s = reinterpret_cast<const char *>(word);
            uint32_t n = 0;
            while (s[n] != '\0')
                ++n;
            char *text;
            length = text_field(field, n, width, left_justify, &text);
            for (uint32_t i = 0; i < n; ++i)
                text[i] = s[i];
        }
        send(field, length);
        ++p;
    }
}
