// lp_Print through console_printf on the simulated board: the text of every conversion, the
// console_write calls a format makes, the 256-character limit with its fatal stop, and the
// field buffer's bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "sim/loader_boot.h"
#include "tests/support/fuzz.h"
#include "tests/support/image_build.h"

namespace {

using testing_support::on_the_line;

using namespace std::string_literals;

constexpr uint32_t format_address = 0x80100000; // RAM away from the loader
constexpr uint32_t strings_address = 0x80110000;
constexpr uint32_t field_size = 256;
// Far above what any call here needs: a wait or loop that never ends fails quickly.
constexpr sim::Board::Options bounded{.budget = 1'000'000};
const std::string fatal_message = "fatal error in lp_Print!";

// An argument word, or a string placed in RAM whose address is the word.
struct Arg {
    Arg(uint32_t w) : word(w) {}
    static Arg text(std::string s)
    {
        Arg a(0);
        a.string = std::move(s);
        a.is_string = true;
        return a;
    }
    uint32_t word;
    std::string string;
    bool is_string = false;
};

struct Write {
    uint32_t first;
    uint32_t address;
    int32_t count;
    std::string text; // the run's characters, for a count from 1 to 512
};

struct Printed {
    sim::Run run;
    std::vector<Write> writes;
};

// One board with the loader loaded, and the ways a test prints through it.
struct Session {
    explicit Session(const image::ElfFile &elf) { sim::load_linked(board, elf); }

    // Places the format and string arguments in RAM; returns seven argument words.
    std::vector<uint32_t> place(const std::string &format, const std::vector<Arg> &args)
    {
        board.write_string(format_address, format);
        std::vector<uint32_t> words;
        uint32_t at = strings_address;
        for (const Arg &a : args) {
            if (a.is_string) {
                board.write_string(at, a.string);
                words.push_back(at);
                at += uint32_t(a.string.size()) + 1;
            } else {
                words.push_back(a.word);
            }
        }
        if (words.size() > 7)
            throw std::invalid_argument("at most seven argument words");
        words.resize(7, 0xdead0000);
        return words;
    }

    sim::Run start(const std::string &format, const std::vector<Arg> &args)
    {
        const std::vector<uint32_t> w = place(format, args);
        return board.start_call("console_printf", {format_address, w[0], w[1], w[2], w[3], w[4], w[5], w[6]});
    }

    // Runs console_printf and records each console_write call on its way.
    Printed print(const std::string &format, const std::vector<Arg> &args = {})
    {
        board.break_at(board.symbol("console_write"));
        Printed p{start(format, args), {}};
        while (p.run.stop == sim::Stop::breakpoint) {
            Write w{board.gpr(4), board.gpr(5), int32_t(board.gpr(6)), ""};
            if (w.count > 0 && w.count <= 512) {
                const std::vector<uint8_t> bytes = board.read(w.address, uint32_t(w.count));
                w.text.assign(bytes.begin(), bytes.end());
            }
            p.writes.push_back(w);
            p.run = board.resume();
        }
        return p;
    }

    sim::Board board{bounded};
};

class FormatEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { elf_ = new image::ElfFile(image::ElfFile::load(testing_support::default_linked_elf())); }
    static void TearDownTestSuite() { delete elf_; }

    struct TextCase {
        std::string format;
        std::vector<Arg> args;
        std::string sent; // as console_write receives it
    };

    // Each format returns and puts exactly its text on the serial port.
    static void check_texts(const std::vector<TextCase> &cases)
    {
        for (const TextCase &c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.format.substr(0, 40)));
            Session s(*elf_);
            sim::Run r = s.start(c.format, c.args);
            ASSERT_EQ(r.stop, sim::Stop::returned) << sim::to_string(r.stop) << " " << r.fault;
            EXPECT_EQ(s.board.uart().text(), on_the_line(c.sent));
        }
    }

    static image::ElfFile *elf_;
};

image::ElfFile *FormatEngine::elf_ = nullptr;

TEST_F(FormatEngine, NumericConversions)
{
    const std::vector<TextCase> cases = {
        {"%5d|%-5d|%05d|%-05d|%d", {uint32_t(-42), uint32_t(-42), uint32_t(-42), uint32_t(-42), uint32_t(-42)},
         "  -42|-42  |-0042|-42  |-42"},
        {"%x %X %o %b %u", {0xbef, 0xbef, 8, 5, 0xffffffff}, "bef BEF 10 101 4294967295"},
        {"%D %U %O", {uint32_t(-7), 0xffffffff, 8}, "-7 4294967295 10"},
        {"%d|%D|%d|%d|%d", {0x80000000, 0x80000000, 0x7fffffff, 0, 0xffffffff}, "-2147483648|-2147483648|2147483647|0|-1"},
        {"%08x|%08X|%8x", {0x80060000, 0xbef, 0xbef}, "80060000|00000BEF|     bef"},
        {"%032b", {5}, std::string(29, '0') + "101"},
        {"%.3d|%5.2d|%-3.9x|", {7, 9, 0xa}, "7|    9|a  |"},
        {"%l5x|%l04x|%ld|%l-3d|", {255, 0x1f, uint32_t(-3), 1}, "   ff|001f|-3|1  |"},
        {"%d %d %d %d %d %d", {1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6"},
        // width digits wrap modulo 2^32 and are read as signed
        {"%4294967297d|%4294967295d|%04294967299d", {5, 6, 7}, "5|6|007"},
    };
    check_texts(cases);
}

TEST_F(FormatEngine, CharacterAndStringConversions)
{
    const std::vector<TextCase> cases = {
        {"%c|%3c|%-3c", {'x', 'y', 'z'}, "x|  y|z  "},
        {"%05c|%c|%c", {'A', 0x141, 0xffffffe9}, "    A|A|\xe9"},
        // a NUL character alone is dropped; in a wider field it is sent with the spaces
        {"%c%1c%d", {0, 0, 5}, "5"},
        {"%3c|%-2c|", {0, 0}, "  \0|\0 |"s},
        // a width that reads as negative gives one character, as a width of 0 does
        {"%4294967295c|%2147483648c|%4294967296c", {'a', 'b', 'c'}, "a|b|c"},
        {"%s|%8s|%-8s", {Arg::text("abc"), Arg::text("abc"), Arg::text("abc")}, "abc|     abc|abc     "},
        {"%3s|%05s|%.5s", {Arg::text("abcdef"), Arg::text("ab"), Arg::text("abcdefgh")}, "abcdef|   ab|abcdefgh"},
        {"%s%d|%-3s|%4294967295s", {Arg::text(""), 5, Arg::text(""), Arg::text("xy")}, "5|   |xy"},
        {"%s", {Arg::text("a\nb\xe9")}, "a\nb\xe9"},
    };
    check_texts(cases);
}

TEST_F(FormatEngine, UnknownConversionCharactersAreSentAsThemselvesAndTakeNoArgument)
{
    const std::vector<TextCase> cases = {
        {"%%|%5%|%q|%B|%S|%\xe9|%d", {9}, "%|%|q|B|S|\xe9|9"},
        // an item out of order is the conversion character
        {"%08lx|%5ld|%lld|%-l5x|%d", {7}, "lx|ld|ld|l5x|7"},
        {"%0-5d|%d", {42, 43}, "-5d|42"},
        {"%--5d|%..d|%00d|", {1}, "-5d|.d|1|"},
        {"abc%", {}, "abc"},
        {"abc%-05", {}, "abc"},
        {"abc%l-0.7", {}, "abc"},
        {"", {}, ""},
        {"line\n\n", {}, "line\n\n"},
    };
    check_texts(cases);
}

TEST_F(FormatEngine, EachLiteralRunAndFieldIsOneWriteAndTheFormatEndsWithANulRun)
{
    const struct {
        std::string format;
        std::vector<Arg> args;
        std::vector<std::string> runs;
    } cases[] = {
        {"Starting kernel at %08x...\n\n", {0x80060000}, {"Starting kernel at ", "80060000", "...\n\n", "\0"s}},
        {"%d", {5}, {"", "5", "", "\0"s}},
        {"", {}, {"", "\0"s}},
        {"%c", {0}, {"", "\0"s, "", "\0"s}},
        {"a%qb%", {}, {"a", "q", "b", "", "\0"s}},
        {"%s%5s", {Arg::text(""), Arg::text("x")}, {"", "", "", "    x", "", "\0"s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.format));
        Session s(*elf_);
        Printed p = s.print(c.format, c.args);
        ASSERT_EQ(p.run.stop, sim::Stop::returned) << p.run.fault;
        std::vector<std::string> runs;
        for (const Write &w : p.writes) {
            EXPECT_EQ(w.first, 0u);
            runs.push_back(w.count == 0 ? "" : w.text);
        }
        EXPECT_EQ(runs, c.runs);
        std::vector<int32_t> counts;
        for (const Write &w : p.writes)
            counts.push_back(w.count);
        std::vector<int32_t> expected_counts;
        for (const std::string &r : c.runs)
            expected_counts.push_back(int32_t(r.size()));
        EXPECT_EQ(counts, expected_counts);
    }
}

TEST_F(FormatEngine, LiteralTextIsSentFromTheFormatItself)
{
    Session s(*elf_);
    Printed p = s.print("Starting kernel at %08x...\n\n%q", {0x80060000});
    ASSERT_EQ(p.run.stop, sim::Stop::returned) << p.run.fault;
    ASSERT_EQ(p.writes.size(), 6u);
    EXPECT_EQ(p.writes[0].address, format_address);
    EXPECT_EQ(p.writes[2].address, format_address + 23);
    EXPECT_EQ(p.writes[3].address, format_address + 29); // the 'q'
    // The field comes from lp_Print's stack frame, below console_printf's stack pointer.
    EXPECT_LT(p.writes[1].address, s.board.stack_pointer());
    EXPECT_GE(p.writes[1].address, s.board.symbol("_state_end"));
}

TEST_F(FormatEngine, RunsAndFieldsOfUpTo256CharactersAreSent)
{
    const std::string s256(256, 's');
    const std::vector<TextCase> cases = {
        {std::string(256, 'a'), {}, std::string(256, 'a')},
        {"%256d", {5}, std::string(255, ' ') + "5"},
        {"%-256d", {5}, "5" + std::string(255, ' ')},
        {"%0256d", {uint32_t(-5)}, "-" + std::string(254, '0') + "5"},
        {"%256s", {Arg::text("ab")}, std::string(254, ' ') + "ab"},
        {"%-256s", {Arg::text("ab")}, "ab" + std::string(254, ' ')},
        {"%s", {Arg::text(s256)}, s256},
        {"%256c", {'c'}, std::string(255, ' ') + "c"},
        {"%-256c", {'c'}, "c" + std::string(255, ' ')},
        {"%256b", {0xffffffff}, std::string(224, ' ') + std::string(32, '1')},
    };
    check_texts(cases);
}

TEST_F(FormatEngine, LongerRunOrFieldSendsOnlyTheFatalMessageAndHalts)
{
    const struct {
        std::string format;
        std::vector<Arg> args;
        std::string before; // sent before the stop
    } cases[] = {
        {std::string(257, 'a'), {}, ""},
        {"ok %d " + std::string(300, 'b') + "%d", {1, 2}, "ok 1"},
        {"%257d", {5}, ""},
        {"%-257d", {5}, ""},
        {"%0257x", {5}, ""},
        {"%2147483647d", {5}, ""},
        {"%257s", {Arg::text("ab")}, ""},
        {"%s", {Arg::text(std::string(257, 's'))}, ""},
        {"%257c", {'c'}, ""},
        {"%-257c", {'c'}, ""},
        {"xy%257d", {5}, "xy"},
        {"%d|%s|%d", {1, Arg::text(std::string(1000, 's')), 3}, "1|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.format.substr(0, 40)));
        Session s(*elf_);
        Printed p = s.print(c.format, c.args);
        ASSERT_EQ(p.run.stop, sim::Stop::spin) << sim::to_string(p.run.stop) << " " << p.run.fault;
        EXPECT_EQ(s.board.uart().text(), c.before + fatal_message);
        ASSERT_FALSE(p.writes.empty());
        const Write &last = p.writes.back();
        EXPECT_EQ(last.first, 0u);
        EXPECT_EQ(last.count, 24);
        EXPECT_EQ(last.text, fatal_message);
        // Halted for good: running on leaves it in the same loop with nothing more sent.
        const uint32_t halt = p.run.pc;
        s.board.set_budget(10'000);
        sim::Run again = s.board.resume();
        EXPECT_EQ(again.stop, sim::Stop::spin);
        EXPECT_EQ(again.pc, halt);
        EXPECT_EQ(s.board.uart().text(), c.before + fatal_message);
    }
}

TEST_F(FormatEngine, FieldsAreBuiltInsideTheFieldBufferOnly)
{
    // At format_number's entry for the leading "%d", lp_Print's frame is set up and sp is its
    // stack pointer; the field buffer's address is a0. From there on the engine may write the
    // buffer and the stack below it (its outgoing arguments and its callees' frames), nothing else.
    const struct {
        std::string format;
        std::vector<Arg> args;
        sim::Stop stop;
    } cases[] = {
        {"%d%256d", {1, 5}, sim::Stop::returned},
        {"%d%-256d", {1, 5}, sim::Stop::returned},
        {"%d%0256d", {1, uint32_t(-5)}, sim::Stop::returned},
        {"%d%257d", {1, 5}, sim::Stop::spin},
        {"%d%-257d", {1, 5}, sim::Stop::spin},
        {"%d%0257d", {1, uint32_t(-5)}, sim::Stop::spin},
        {"%d%4294967295d", {1, 5}, sim::Stop::returned},
        {"%d%256c|%-256c", {1, 'c', 'c'}, sim::Stop::returned},
        {"%d%257c", {1, 'c'}, sim::Stop::spin},
        {"%d%-257c", {1, 'c'}, sim::Stop::spin},
        {"%d%2147483648c", {1, 'c'}, sim::Stop::returned},
        {"%d%256s|%-256s", {1, Arg::text("ab"), Arg::text("ab")}, sim::Stop::returned},
        {"%d%s", {1, Arg::text(std::string(256, 's'))}, sim::Stop::returned},
        {"%d%s", {1, Arg::text(std::string(257, 's'))}, sim::Stop::spin},
        {"%d%257s", {1, Arg::text("ab")}, sim::Stop::spin},
        {"%d%-257s", {1, Arg::text("ab")}, sim::Stop::spin},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.format));
        Session s(*elf_);
        const uint32_t entry_sp = s.board.stack_pointer();
        s.board.break_at(s.board.symbol("format_number"));
        sim::Run r = s.start(c.format, c.args);
        ASSERT_EQ(r.stop, sim::Stop::breakpoint) << r.fault;
        const uint32_t field = s.board.gpr(4);
        const uint32_t sp = s.board.gpr(29);
        ASSERT_GE(field, sp);
        ASSERT_LE(field + field_size, entry_sp);
        s.board.watch().watch({{s.board.symbol("_state_end"), field + field_size}});
        do
            r = s.board.resume();
        while (r.stop == sim::Stop::breakpoint && s.board.gpr(4) == field);
        s.board.watch().unwatch();
        EXPECT_EQ(r.stop, c.stop) << sim::to_string(r.stop) << " " << r.fault;
    }
}

} // namespace
