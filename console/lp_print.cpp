// The format engine: literal runs go to the console straight from the format, each conversion
// is rendered into a field buffer on this frame and sent in one piece.
//
// A conversion, read in this order after '%':
//   'l' (no effect)  '-' (left-justify)  '0' (fill with zeros)  width digits  '.' digits (ignored)
// and then the conversion character, whatever it is. An item out of this order is taken as the
// conversion character; characters that name no conversion are sent as themselves.
#include "console/console.h"

namespace {

constexpr char fatal_message[] = "fatal error in lp_Print!";

// Every format ends with a run of one NUL, which console_write drops.
alignas(4) constexpr char end_of_format[4] = {};

// A run or field longer than the field buffer is never built or sent: the fatal stop instead.
void send(const char *run, int32_t length)
{
    if (length > console::field_limit) {
        console_write(0, fatal_message, sizeof fatal_message - 1);
        for (;;) {
        }
    }
    console_write(0, run, length);
}

// A conversion character that takes an argument word, and how its field is rendered.
struct Conversion {
    char character;
    uint8_t base : 5;       // of a numeric field; 0: a character ('c') or string ('s') field
    uint8_t is_signed : 1;  // the word is a signed number
    uint8_t upper_case : 1; // letter digits in upper case
};
static_assert(sizeof(Conversion) == 2, "two bytes a conversion");

constexpr Conversion conversions[] = {
    {'b', 2, 0, 0}, {'d', 10, 1, 0}, {'D', 10, 1, 0}, {'o', 8, 0, 0}, {'O', 8, 0, 0}, {'u', 10, 0, 0},
    {'U', 10, 0, 0}, {'x', 16, 0, 0}, {'X', 16, 0, 1}, {'c', 0, 0, 0}, {'s', 0, 0, 0}, {'\0', 0, 0, 0},
};

bool is_digit(char c) { return static_cast<uint32_t>(c - '0') < 10; }

// Renders the field of a conversion that takes the word at arg; returns its length. A length
// above the field buffer's size is returned with nothing written.
int32_t render(char *field, const Conversion &conversion, const uint32_t *arg, int32_t width, bool left_justify,
               char fill)
{
    const uint32_t word = *arg;
    if (conversion.base != 0) {
        const bool negative = conversion.is_signed && static_cast<int32_t>(word) < 0;
        return format_number(field, negative ? 0 - word : word, conversion.base, negative, width, left_justify,
                             fill, conversion.upper_case);
    }

    // The text: the word's low byte, which this big-endian word holds last, or the string at the
    // word's address. The field is filled with spaces only.
    static_assert(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, "the low byte of a word is its last");
    const char *text = reinterpret_cast<const char *>(arg + 1) - 1;
    int32_t n = 1;
    if (conversion.character == 's') {
        text = reinterpret_cast<const char *>(word);
        n = 0;
        while (text[n] != '\0')
            ++n;
    }
    const int32_t length = width > n ? width : n;
    if (length <= console::field_limit) {
        // The text's n characters from position first on, spaces around them.
        const int32_t first = left_justify ? 0 : length - n;
        for (int32_t i = 0; i < length; ++i) {
            const uint32_t k = static_cast<uint32_t>(i - first);
            field[i] = k < static_cast<uint32_t>(n) ? text[k] : ' ';
        }
    }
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
        if (*p == '\0')
            break;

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
            do
                ++p;
            while (is_digit(*p));
        }

        const char character = *p;
        if (character == '\0')
            continue; // a '%' at the end: the next pass sends the empty run before the NUL
        const Conversion *conversion = conversions;
        while (conversion->character != '\0' && conversion->character != character)
            ++conversion;
        if (conversion->character != '\0') {
            send(field, render(field, *conversion, args++, width, left_justify, fill));
        } else {
            // Flags and width do not apply: the character alone, from the format.
            send(p, 1);
        }
        ++p;
    }
    console_write(0, end_of_format, 1);
}
