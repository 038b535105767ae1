// Fuzzing the format engine on the simulated board: random formats and argument words go through
// console_printf; every case must return, or make the fatal stop with exactly its message, put on
// the UART what a host model of the format rules predicts, and write nothing outside the call's
// own stack frame.
//
//   fuzz_format [--short] [--cases N] [--seed S] [--replay FILE]
//
// A failing case is saved under the build's fuzz-failures/ folder; --replay runs it again.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/loader_boot.h"
#include "tests/support/fuzz.h"
#include "tests/support/image_build.h"

namespace {

using testing_support::Random;

// The format lies at 0x80100000 and the string arguments from 0x80110000 up to 0x80210000, so
// neither can run into the other.
constexpr uint32_t format_address = 0x80100000; // RAM away from the loader and its stack
constexpr uint32_t format_room = 0x10000;
constexpr uint32_t strings_address = format_address + format_room;
constexpr uint32_t strings_room = 0x100000;
constexpr uint32_t spare_words = 8;             // behind the last argument: words no conversion may take
constexpr uint32_t spare_word = 0xdead0000;     // + index; not a RAM address
constexpr int64_t limit = 256;                  // longest literal run or field
constexpr uint64_t case_budget = 50'000'000;
const std::string fatal_message = "fatal error in lp_Print!";

constexpr unsigned short_cases = 5000;
constexpr unsigned default_cases = 20000;
constexpr uint64_t default_seed = 1;

// One argument word, or a string whose address in RAM is the word.
struct Arg {
    // Left at 0 for a string: the address is only known once Rig::run() has placed the text in
    // RAM.
    uint32_t word = 0;
    bool is_string = false;
    std::string text;
};

// The arguments stand in the order in which the conversions take them, one for each; random_case()
// derives them from the format to keep it so.
struct Case {
    std::string format; // without its NUL; holds no NUL
    std::vector<Arg> args;
};

// --- the model of the format rules -------------------------------------------------------------

struct Conversion {
    bool left = false;
    bool zero = false;
    int32_t width = 0;
    char conversion = 0;
    size_t at = 0; // position of the conversion character
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The conversion that the '%' at position percent opens: flags, width, precision, character.
Conversion parse_conversion(const std::string &f, size_t percent)
{
    // The items are accepted only in this order, and the first character that does not fit becomes
    // the conversion. "%0-5d" thus sets the zero flag, converts '-', and leaves "5d" as plain
    // text.
    Conversion s;
    size_t i = percent + 1;
    // Reading past the end gives NUL, as the terminator does in the board's RAM, so a format that
    // breaks off inside a conversion yields conversion '\0' with at equal to the format's size.
    auto at = [&](size_t k) { return k < f.size() ? f[k] : '\0'; };
    if (at(i) == 'l')
        ++i;
    if (at(i) == '-') {
        s.left = true;
        ++i;
    }
    if (at(i) == '0') {
        s.zero = true;
        ++i;
    }
    // Gathered unsigned so that overflow wraps modulo 2^32, then read as signed: 4294967297
    // becomes 1 and 2147483648 becomes the most negative width.
    uint32_t width = 0;
    while (is_digit(at(i)))
        width = width * 10 + uint32_t(at(i++) - '0');
    s.width = int32_t(width);
    if (at(i) == '.') {
        ++i;
        // The precision is read over and not kept, so "%.3s" still prints the whole string.
        while (is_digit(at(i)))
            ++i;
    }
    s.conversion = at(i);
    s.at = i;
    return s;
}

// Characters not listed here, '%' among them, print themselves and leave the arguments alone.
// predict() and argument_conversions() both rely on this list; if they disagreed, later
// conversions would get the wrong words.
bool takes_argument(char c)
{
    switch (c) {
    case 'b': case 'd': case 'D': case 'o': case 'O': case 'u': case 'U': case 'x': case 'X': case 'c': case 's':
        return true;
    default:
        return false;
    }
}

// The conversion characters that take an argument, in the order they take them.
std::vector<char> argument_conversions(const std::string &f)
{
    // Walks the format with the same parser as predict(), so the list of arguments matches what
    // the model will take.
    std::vector<char> out;
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] != '%') {
            ++i;
            continue;
        }
        const Conversion s = parse_conversion(f, i);
        if (s.conversion == '\0')
            break;
        if (takes_argument(s.conversion))
            out.push_back(s.conversion);
        i = s.at + 1;
    }
    return out;
}

std::string digits(uint32_t value, unsigned base, bool upper)
{
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string d;
    // The loop body runs at least once, so 0 gives "0" and not an empty string.
    do {
        d.insert(d.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return d;
}

// An empty result here and in the two functions below means the field is longer than limit, which
// predict() turns into the fatal stop.
std::optional<std::string> number_field(const Conversion &s, uint32_t word)
{
    unsigned base = 10;
    bool negative = false, upper = false;
    uint32_t value = word;
    switch (s.conversion) {
    case 'b': base = 2; break;
    case 'o': case 'O': base = 8; break;
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'd': case 'D':
        negative = int32_t(word) < 0;
        // Negated as unsigned because 0x80000000 has no positive signed counterpart; it stays
        // 2147483648, which is the right magnitude.
        if (negative)
            value = 0u - word;
        break;
    default: break;
    }
    const std::string number = (negative ? "-" : "") + digits(value, base, upper);
    const int64_t n = int64_t(number.size());
    // The width is a minimum: a smaller or negative one never cuts the number.
    const int64_t length = s.width > n ? s.width : n;
    if (length > limit)
        return std::nullopt;
    const size_t pad = size_t(length - n);
    // Left alignment wins over the zero flag: "%-05d" of 42 gives 42 and three spaces.
    if (s.left)
        return number + std::string(pad, ' ');
    // The sign goes ahead of the zeros, so "%05d" of -42 gives -0042; with spaces as padding it
    // stays next to the digits.
    if (negative && s.zero)
        return "-" + std::string(pad, '0') + number.substr(1);
    return std::string(pad, s.zero ? '0' : ' ') + number;
}

// A width that reads as negative gives one character, as a width of 0 does: the loader's choice
// where the rules leave it open.
std::optional<std::string> character_field(const Conversion &s, uint32_t word)
{
    const int64_t length = s.width > 0 ? s.width : 1;
    if (length > limit)
        return std::nullopt;
    const char c = char(word & 0xff);
    // The zero flag has no effect on characters or strings: both are padded with spaces.
    const std::string pad(size_t(length - 1), ' ');
    return s.left ? std::string(1, c) + pad : pad + std::string(1, c);
}

std::optional<std::string> string_field(const Conversion &s, const std::string &text)
{
    const int64_t n = int64_t(text.size());
    // A text of 257 characters exceeds the limit by itself, without any width.
    const int64_t length = s.width > n ? s.width : n;
    if (length > limit)
        return std::nullopt;
    const std::string pad(size_t(length - n), ' ');
    return s.left ? text + pad : pad + text;
}

struct Prediction {
    // Whole words are kept, not characters, so that the upper bits are compared too: a byte 0xe9
    // must arrive as 0xffffffe9.
    std::vector<uint32_t> words; // the UART's transmit words
    bool fatal = false;
};

// console_write: a run of one NUL is dropped; each character goes out sign-extended, CR behind LF.
void send(Prediction &p, const std::string &run)
{
    // Only a run that is a NUL and nothing else vanishes. "%c" of 0 therefore sends no word, while
    // "%3c" of 0 sends two spaces and the NUL.
    if (run.size() == 1 && run[0] == '\0')
        return;
    for (char c : run) {
        p.words.push_back(uint32_t(int32_t(int8_t(c))));
        if (c == '\n')
            p.words.push_back('\r');
    }
}

// Mirrors the engine run by run: each literal run or field is measured before it is sent, so at a
// fatal stop the output holds everything before the offending piece, none of that piece, and then
// the message.
Prediction predict(const Case &c)
{
    Prediction p;
    const std::string &f = c.format;
    size_t next_arg = 0;
    auto arg = [&]() -> const Arg & {
        // Keeps the index in range when a case has fewer arguments than conversions. Generated
        // cases have one for each.
        static const Arg missing{};
        return next_arg < c.args.size() ? c.args[next_arg++] : missing;
    };
    auto fatal = [&] {
        send(p, fatal_message);
        p.fatal = true;
        return p;
    };
    size_t i = 0;
    for (;;) {
        // With no further '%' find() gives npos, and min() turns that into the end of the format.
        const size_t stop = std::min(f.find('%', i), f.size());
        // A run of 256 characters passes and one of 257 is fatal.
        if (int64_t(stop - i) > limit)
            return fatal();
        send(p, f.substr(i, stop - i));
        if (stop == f.size()) {
            // A run of one NUL, which send() drops, so the end of the format adds no word.
            send(p, std::string(1, '\0'));
            return p;
        }
        const Conversion s = parse_conversion(f, stop);
        if (s.conversion == '\0') {
            i = s.at; // the format's end
            continue;
        }
        // A character that takes no argument is sent alone, with flags and width ignored: "%5q"
        // gives just q.
        std::optional<std::string> field;
        if (s.conversion == 'c')
            field = character_field(s, arg().word);
        else if (s.conversion == 's')
            field = string_field(s, arg().text);
        else if (takes_argument(s.conversion))
            field = number_field(s, arg().word);
        else
            field = std::string(1, s.conversion);
        if (!field)
            return fatal();
        send(p, *field);
        i = s.at + 1;
    }
}

// --- random cases ------------------------------------------------------------------------------

const std::string conversions = "bdDoOuUxXcs";

// One character of format text, weighted towards what the engine treats specially.
char format_char(Random &r)
{
    // Running percentages; the last fifth is drawn evenly from 1 to 0x7f. No branch yields NUL,
    // which would end the format early on the board while the model went on.
    const unsigned k = unsigned(r.below(100));
    if (k < 22) return '%';
    if (k < 30) return r.chance(50) ? '-' : '0';
    if (k < 40) return char('0' + r.below(10));
    if (k < 45) return 'l';
    if (k < 50) return '.';
    if (k < 65) return conversions[r.below(conversions.size())];
    if (k < 75) return char(0x80 + r.below(0x80));
    if (k < 80) return r.pick(std::vector<char>{'\n', '\r', '\t'});
    return char(r.between(1, 0x7f));
}

// A character that is no '%' and no NUL.
char plain_char(Random &r)
{
    // Redraws until the character is no '%', so a literal run keeps its drawn length and tests the
    // limit instead of turning into a conversion.
    for (;;) {
        const char c = r.chance(15) ? char(0x80 + r.below(0x80)) : r.chance(5) ? '\n' : char(r.between(1, 0x7f));
        if (c != '%')
            return c;
    }
}

std::string width_text(Random &r)
{
    const unsigned k = unsigned(r.below(100));
    if (k < 25)
        return "";
    if (k < 55)
        return std::to_string(r.below(20));
    if (k < 70)
        return std::to_string(r.between(250, 262)); // around the limit
    if (k < 80)
        return std::to_string(r.below(301));
    // Modulo 2^32, 4294967552 and 8589934848 give 256, which just fits, and 4294967553 gives 257,
    // which is fatal.
    if (k < 90) // wraps modulo 2^32: to a negative width, or to one around the limit
        return r.pick(std::vector<std::string>{"2147483648", "4294967295", "4294967296", "4294967297",
                                                "4294967552", "4294967553", "8589934848", "99999999999"});
    // May begin with 0, which the parser then takes as the zero flag if it stands where the flag
    // is expected.
    std::string d;
    for (uint64_t n = r.between(1, 14); n > 0; --n)
        d.push_back(char('0' + r.below(10)));
    return d;
}

// A conversion: its items mostly in order, sometimes shuffled.
std::string conversion_text(Random &r)
{
    std::vector<std::string> items;
    if (r.chance(20)) items.push_back("l");
    if (r.chance(30)) items.push_back("-");
    if (r.chance(30)) items.push_back("0");
    items.push_back(width_text(r));
    if (r.chance(20)) items.push_back("." + std::to_string(r.below(400)));
    // Shuffled items no longer match the parser's order, so one of them becomes the conversion
    // character and the rest literal text.
    if (r.chance(10))
        std::shuffle(items.begin(), items.end(), r.engine);
    std::string s = "%";
    for (const std::string &i : items)
        s += i;
    // Three quarters are real conversions; the rest are special or unknown characters, bytes from
    // 0x80 up, and in 3 of 100 cases none.
    const unsigned k = unsigned(r.below(100));
    if (k < 75)
        s.push_back(conversions[r.below(conversions.size())]);
    else if (k < 85)
        s.push_back(r.pick(std::vector<char>{'%', 'l', '-', '.', '0', 'B', 'S', 'q'}));
    else if (k < 92)
        s.push_back(char(0x80 + r.below(0x80)));
    else if (k < 97)
        s.push_back(char(r.between(1, 0x7f)));
    // else: nothing, so a following item or the format's end becomes the conversion character
    return s;
}

std::string random_format(Random &r)
{
    std::string f;
    // The pieces are joined without separators, so an unfinished conversion takes its next
    // characters from the piece behind it. At most 10 pieces of at most 300 characters keep the
    // format far below format_room.
    for (uint64_t tokens = r.between(1, 10); tokens > 0; --tokens) {
        const unsigned k = unsigned(r.below(100));
        if (k < 40) {
            for (uint64_t n = r.between(1, 24); n > 0; --n)
                f.push_back(format_char(r));
        } else if (k < 92) {
            f += conversion_text(r);
        } else {
            // a literal run around the limit
            for (uint64_t n = r.chance(70) ? r.between(245, 265) : r.between(0, 300); n > 0; --n)
                f.push_back(plain_char(r));
        }
    }
    return f;
}

uint32_t random_word(Random &r)
{
    const unsigned k = unsigned(r.below(100));
    if (k < 25)
        return uint32_t(r.below(300));
    // Includes values whose low byte matters for %c: 0x100 gives a NUL and 0x141 an 'A', both with
    // higher bits that must be ignored. For %d there are both ends of the signed range.
    if (k < 40)
        return r.pick(std::vector<uint32_t>{0, 1, 9, 10, 0x0a, 0x100, 0x141, 0x80, 0xff, 0x7fffffff, 0x80000000,
                                             0x80000001, 0xfffffffe, 0xffffffff});
    if (k < 50)
        return uint32_t(-int32_t(r.below(1000)));
    return uint32_t(r.engine());
}

std::string random_string(Random &r)
{
    // Four in ten are short, 15 in a hundred lie around the limit, and the others run from 0 to
    // 300 characters.
    const unsigned k = unsigned(r.below(100));
    const uint64_t n = k < 40 ? r.below(11) : k < 55 ? r.between(250, 262) : r.below(301);
    std::string s;
    // A '%' inside an argument must come out as it is, and not be read as a conversion.
    for (uint64_t i = 0; i < n; ++i)
        s.push_back(r.chance(10) ? '%' : plain_char(r));
    return s;
}

Case random_case(uint64_t case_seed)
{
    Random r(case_seed);
    Case c;
    c.format = random_format(r);
    // The format is finished first and the arguments follow from it. With at most 1500 conversions
    // of two or more characters, strings of 301 bytes with their NUL need 451500 bytes, which fits
    // in strings_room.
    for (char conversion : argument_conversions(c.format)) {
        Arg a;
        if (conversion == 's') {
            a.is_string = true;
            a.text = random_string(r);
        } else {
            a.word = random_word(r);
        }
        c.args.push_back(a);
    }
    return c;
}

// --- saved cases -------------------------------------------------------------------------------

std::string to_hex(const std::string &bytes)
{
    std::string out;
    char b[3];
    // Unsigned, since a sign-extended byte would print as eight digits and be cut to "ff" by the
    // three-byte buffer.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string from_hex(const std::string &hex)
{
    std::string out;
    // Reads two digits at a time; a single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lines "format HEX", then one "word HEX32" or "string HEX" per argument.
std::string case_text(const Case &c)
{
    std::ostringstream out;
    out << "format " << to_hex(c.format) << "\n";
    for (const Arg &a : c.args) {
        if (a.is_string) {
            // An empty string leaves nothing behind the keyword; load_case() then reads an empty
            // value and gets the empty string back.
            out << "string " << to_hex(a.text) << "\n";
        } else {
            char w[16];
            std::snprintf(w, sizeof w, "%08" PRIx32, a.word);
            out << "word " << w << "\n";
        }
    }
    return out.str();
}

Case load_case(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    Case c;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, value;
        // Reading by blanks works because the values are pure hex. An empty line leaves kind empty
        // and is passed over, while an unknown keyword is an error.
        fields >> kind >> value;
        if (kind == "format") {
            c.format = from_hex(value);
        } else if (kind == "word") {
            Arg a;
            a.word = uint32_t(std::stoul(value, nullptr, 16));
            c.args.push_back(a);
        } else if (kind == "string") {
            Arg a;
            a.is_string = true;
            a.text = from_hex(value);
            c.args.push_back(a);
        } else if (!kind.empty()) {
            throw std::runtime_error(path + ": unknown line '" + kind + "'");
        }
    }
    return c;
}

std::string printable(const std::string &s, size_t max = 120)
{
    std::string out;
    for (unsigned char c : s.substr(0, max)) {
        // The backslash is escaped too, so that a literal \x41 in the text cannot be mistaken for
        // an escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(char(c));
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    if (s.size() > max)
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

std::string words_text(const std::vector<uint32_t> &words)
{
    std::string s;
    // Drops the upper bits, so two words that differ only there look alike in a report; the index
    // of the first difference still tells them apart.
    for (uint32_t w : words)
        s.push_back(char(w & 0xff));
    return s;
}

// --- the board ---------------------------------------------------------------------------------

struct Outcome {
    sim::Run run;
    std::vector<uint32_t> words;
};

// Calls console_printf directly on one board that is loaded once and used for every case. run()
// therefore sets anew what a call depends on: log, format, arguments, stack pointer, return
// address and budget.
class Rig {
public:
    Rig()
        : elf_(image::ElfFile::load(testing_support::default_linked_elf())),
          printf_(elf_.symbol("console_printf"))
    {
        sim::load_linked(board_, elf_);
        sp_ = board_.stack_pointer();
    }

    // The lowest stack pointer of a set of calls that reach every path of the engine; from it up
    // to the caller's argument area is the frame a call may write.
    uint32_t measure_frame()
    {
        auto w = [](uint32_t word) { return Arg{word, false, ""}; };
        auto s = [](const char *text) { return Arg{0, true, text}; };
        // The first case goes through the ordinary conversions, an unknown character and a format
        // that breaks off after '%'; the other four exceed the limit once each as literal run,
        // number, character and string, to include the fatal path.
        const std::vector<Case> paths = {
            {"a%d|%-5x|%05X|%o|%b|%u|%c|%3c|%s|%-4s|%q|%",
             {w(1), w(2), w(3), w(4), w(5), w(6), w('c'), w(0), s("x"), s("y")}},
            {std::string(257, 'a'), {}},
            {"%257d", {w(1)}},
            {"%257c", {w(1)}},
            {"%257s", {s("z")}},
        };
        // Reset here so that the lowest stack pointer read below belongs to these calls alone.
        board_.reset_lowest_sp();
        for (const Case &c : paths) {
            Outcome o = run(c);
            if (o.run.stop != sim::Stop::returned && o.run.stop != sim::Stop::spin)
                throw std::runtime_error("measuring the frame: " + std::string(sim::to_string(o.run.stop)) + " " +
                                         o.run.fault);
        }
        // Under O32 the 16 bytes from the caller's stack pointer up are the home area for a0 to
        // a3, which the callee may write; the stacked arguments above them are not open to it.
        frame_ = {board_.lowest_sp(), sp_ + 16};
        board_.watch().watch({frame_});
        return frame_.end - frame_.begin;
    }

    Outcome run(const Case &c)
    {
        if (c.format.size() >= format_room)
            throw std::runtime_error("format of " + std::to_string(c.format.size()) + " bytes: too long");
        // The UART's words are read from the log, so clearing it leaves only the output of this
        // call.
        board_.log().clear();
        board_.write_string(format_address, c.format);
        std::vector<uint32_t> words;
        uint32_t at = strings_address;
        for (const Arg &a : c.args) {
            // Strings are packed one behind the other, each with its NUL, and the address of each
            // becomes the argument word.
            if (a.is_string) {
                if (at + a.text.size() + 1 > strings_address + strings_room)
                    throw std::runtime_error("string arguments too long");
                board_.write_string(at, a.text);
                words.push_back(at);
                at += uint32_t(a.text.size()) + 1;
            } else {
                words.push_back(a.word);
            }
        }
        // These also guarantee that the three register arguments exist when the case has none.
        for (uint32_t i = 0; i < spare_words; ++i)
            words.push_back(spare_word + i);
        // O32: the format in a0, the first three words in a1-a3, the rest from sp + 16 on.
        board_.set_gpr(4, format_address);
        for (unsigned i = 0; i < 3; ++i)
            board_.set_gpr(5 + i, words[i]);
        std::vector<uint8_t> stacked;
        // The board is big-endian, so the top byte goes first: 0x12345678 is stored as 12 34 56
        // 78.
        for (size_t i = 3; i < words.size(); ++i)
            for (int shift = 24; shift >= 0; shift -= 8)
                stacked.push_back(uint8_t(words[i] >> shift));
        board_.write(sp_ + 16, stacked);
        board_.set_gpr(29, sp_);
        // console_printf returns to this address, which lets the run end as returned and not
        // wander on.
        board_.set_gpr(31, sim::sentinel_address);
        board_.set_budget(case_budget);
        // The braces matter: their elements are evaluated from left to right, so the call has
        // finished before the words are read.
        Outcome o{board_.run(printf_), board_.uart().words()};
        return o;
    }

    sim::Range frame() const { return frame_; }

private:
    // Must stay ahead of printf_, whose initialiser looks the symbol up in it.
    image::ElfFile elf_;
    sim::Board board_;
    uint32_t printf_;
    uint32_t sp_ = 0;
    sim::Range frame_{};
};

// "" when the case behaved, else what went wrong.
std::string check(const Case &c, const Outcome &o, const Prediction &p)
{
    std::ostringstream why;
    // The fatal stop never returns but loops in place, which the board reports as spin.
    const sim::Stop wanted = p.fatal ? sim::Stop::spin : sim::Stop::returned;
    if (o.run.stop != wanted) {
        why << "ended in " << sim::to_string(o.run.stop) << " at pc 0x" << std::hex << o.run.pc << std::dec
            << ", expected " << sim::to_string(wanted);
        if (!o.run.fault.empty())
            why << ": " << o.run.fault;
        why << "\n";
    }
    // Compared even when the run ended wrongly, so the report shows how far the output got.
    if (o.words != p.words) {
        size_t i = 0;
        while (i < o.words.size() && i < p.words.size() && o.words[i] == p.words[i])
            ++i;
        why << "UART output differs from the model at word " << i << " of " << o.words.size() << " (model "
            << p.words.size() << ")\n";
        auto tail = [&](const std::vector<uint32_t> &w) {
            // The excerpt starts 20 words before the first difference, or at the beginning if
            // there are fewer: a mismatch at word 50 shows the text from word 30.
            const size_t from = i > 20 ? i - 20 : 0;
            return printable(words_text(std::vector<uint32_t>(w.begin() + long(std::min(from, w.size())), w.end())), 80);
        };
        why << "  board: ..." << tail(o.words) << "\n  model: ..." << tail(p.words) << "\n";
    }
    if (!why.str().empty()) {
        why << "  format: " << printable(c.format, 400) << "\n";
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i].is_string)
                why << "  arg " << i << ": string " << printable(c.args[i].text) << "\n";
            else
                why << "  arg " << i << ": 0x" << std::hex << c.args[i].word << std::dec << "\n";
        }
    }
    return why.str();
}

class FormatFuzzer : public testing_support::Fuzzer {
public:
    FormatFuzzer()
    {
        // Must precede the first case: the measuring calls run without a watch, and only
        // afterwards is every write outside the frame a fault.
        const uint32_t frame_bytes = rig_.measure_frame();
        std::printf("fuzz_format: frame of a call: 0x%08x-0x%08x (%u bytes)\n", rig_.frame().begin,
                    rig_.frame().end - 1, frame_bytes);
    }

    std::optional<testing_support::FuzzFailure> run_case(uint64_t case_seed, unsigned) override
    {
        const Case c = random_case(case_seed);
        const Prediction p = predict(c);
        const Outcome o = rig_.run(c);
        const std::string why = check(c, o, p);
        longest_format_ = std::max(longest_format_, c.format.size());
        words_ += o.words.size();
        if (why.empty()) {
            // Counted by the model's prediction, which here equals the real end because check()
            // found no difference.
            ++(p.fatal ? fatal_ : returned_);
            return std::nullopt;
        }
        // The saved text holds the format and all arguments in full, so a replay needs neither the
        // seed nor the generators and still works after these change.
        const std::string text = case_text(c);
        return testing_support::FuzzFailure{why, {text.begin(), text.end()}};
    }

    bool replay(const std::string &path) override
    {
        const Case c = load_case(path);
        const Outcome o = rig_.run(c);
        // The prediction is worked out again, so an old case is judged by the present model.
        const Prediction p = predict(c);
        const std::string why = check(c, o, p);
        std::printf("replay %s: %s, %zu UART words\n%s", path.c_str(), sim::to_string(o.run.stop), o.words.size(),
                    why.empty() ? "as the model predicts\n" : why.c_str());
        return why.empty();
    }

    void summary() override
    {
        std::printf("  %u returned, %u fatal stops; %" PRIu64 " UART words, longest format %zu bytes\n", returned_,
                    fatal_, words_, longest_format_);
    }

private:
    Rig rig_;
    unsigned returned_ = 0, fatal_ = 0;
    uint64_t words_ = 0;
    size_t longest_format_ = 0;
};

} // namespace

// A factory is passed because constructing the fuzzer already loads the board and makes the
// measuring calls.
int main(int argc, char **argv)
{
    return testing_support::fuzz_main(argc, argv,
                                      {"fuzz_format", "format", ".txt", default_cases, short_cases, default_seed},
                                      [] { return std::make_unique<FormatFuzzer>(); });
}
