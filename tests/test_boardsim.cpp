// boardsim, the simulated board's command-line program: how it boots a delivered file, how it
// takes its options and its defaults from the build, and how it reports the end of the boot.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/elf_file.h"
#include "tests/support/image_build.h"

namespace ts = testing_support;

namespace {

// Takes the last line that has text. Trailing line ends are dropped first, or the result would be
// the empty piece behind them; when no '\n' is left, rfind gives npos and npos + 1 wraps to 0,
// which keeps the whole text.
std::string last_line(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    t = t.substr(t.rfind('\n') + 1);
    // The loader's console ends its lines with "\n\r", so the '\r' lands at the front of the next
    // line: "done!\n\rboardsim: x\n" gives "boardsim: x".
    return t.substr(t.find_first_not_of('\r'));
}

ts::CommandResult boardsim(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{ts::host_tool("boardsim")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ts::run_command(argv);
}

// A boot and how it must end: the exit status and the start of boardsim's last line.
struct EndCase {
    const char *what;
    std::vector<std::string> args;
    int exit_code;
    std::string end;
};

// Runs the case's boot and checks its end; returns what boardsim printed.
std::string expect_end(const EndCase &c)
{
    // Names the case in failures reported from here; the trace ends when the function returns.
    SCOPED_TRACE(c.what);
    const auto r = boardsim(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    // With start position 0, rfind can match just at the front, so a result of 0 means that the
    // line begins with the expected text.
    EXPECT_EQ(last_line(r.output).rfind(c.end, 0), 0u) << r.output;
    return r.output;
}

// The delivered file with the payload's properties byte replaced.
std::string delivered_with_properties(unsigned char properties)
{
    image::ElfFile linked = image::ElfFile::load(ts::default_linked_elf());
    auto file = ts::read_file(ts::default_delivered_elf());
    // Turns an address into a file offset: the image's first byte is taken to be at 0x1000 in the
    // delivered file, and the symbols give the payload's distance from it. A payload 0x400 behind
    // the image start would be patched at 0x1400. An offset past the end of the file throws.
    file.at(0x1000 + (linked.symbol("_payload_start") - linked.symbol("_image_start"))) = properties;
    // A fresh folder for each call keeps the fixed file name from clashing. No loader-linked.elf
    // lies beside the copy, so boardsim runs it on its own defaults.
    std::string path = ts::temp_dir() + "/loader.elf";
    ts::write_file(path, file);
    return path;
}

TEST(Boardsim, DemoBootEndsInHandOffWithTheArgumentsAndShowsTheKernelsLine)
{
    // Four different values show a swapped register, and all ones and the lone top bit show a
    // value that was cut or sign-extended on its way from the option to the kernel.
    auto r = ts::run_command({ts::host_tool("boardsim"), "--a0", "0x11111111", "--a1", "2", "--a2", "0xffffffff",
                              "--a3", "0x80000000", ts::default_delivered_elf()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Starting kernel at 80060000...\n\r\n\r"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Demo kernel at 80060000: a0=11111111 a1=00000002 a2=ffffffff a3=80000000"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(last_line(r.output).rfind("boardsim: hand-off to the kernel at 0x80060000 with a0=0x11111111 "
                                        "a1=0x00000002 a2=0xffffffff a3=0x80000000; ",
                                        0),
              0u)
        << r.output;
}

TEST(Boardsim, EndsAreToldApartByLineAndExitStatus)
{
    // The exit statuses are 0 for a hand-off, 1 for a halt, 2 for a fault and 3 for a spent
    // budget. The properties byte packs (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224,
    // so 225 is the first value out of range. With 16 MiB the RAM ends at 0x80ffffff, below the
    // link address 0x81800000.
    const EndCase cases[] = {
        {"entered at the link address", {"--entry", "0x81800000", ts::default_delivered_elf()}, 0,
         "boardsim: hand-off to the kernel at 0x80060000"},
        {"properties out of range", {delivered_with_properties(225)}, 1,
         "boardsim: halted after \"Incorrect LZMA stream properties!\""},
        {"budget", {"--budget", "1000", ts::default_delivered_elf()}, 3, "boardsim: instruction budget of 1000 spent"},
        {"RAM too small for the image", {"--ram", "16", ts::default_delivered_elf()}, 2, "boardsim: fault: "},
    };
    for (const EndCase &c : cases)
        expect_end(c);
}

// The delivered file with its entry (e_entry) replaced.
std::string delivered_with_entry(uint32_t entry)
{
    auto file = ts::read_file(ts::default_delivered_elf());
    // In a 32-bit ELF header e_entry is the four bytes at offset 24, written here most significant
    // first: 0x81000000 becomes 81 00 00 00.
    for (int i = 0; i < 4; ++i)
        file.at(24 + i) = static_cast<unsigned char>(entry >> (24 - 8 * i));
    std::string path = ts::temp_dir() + "/loader.elf";
    ts::write_file(path, file);
    return path;
}

TEST(Boardsim, BadUsageIsRefusedWithWhatIsWrong)
{
    // A good file goes with the bad options, so that the option is the one thing wrong in those
    // rows. Several values sit right at a limit: 385 is one above the largest RAM, 0x100000000 is
    // one above 32 bits, and 0x81000000 is the first address behind 16 MiB of RAM. The largest
    // RAM, 384 MiB, ends at physical 0x17ffffff, below the default UART at physical 0x18020000.
    const std::string file = ts::default_delivered_elf();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "boardsim: no file given"},
        {{"--a0", "nonsense", file}, "boardsim: option '--a0' takes a number, not 'nonsense'"},
        {{"--a4", "1", file}, "boardsim: unknown option '--a4'"},
        {{"--foo", file}, "boardsim: unknown option '--foo'"},
        {{"--foo=1", file}, "boardsim: unknown option '--foo'"},
        {{"--ram", "0", file}, "boardsim: option '--ram' takes 1 to 384 (MiB), not 0"},
        {{"--ram=385", file}, "boardsim: option '--ram' takes 1 to 384 (MiB), not 385"},
        {{"--entry=0x100000000", file}, "boardsim: option '--entry' takes a 32-bit value (0 to 0xffffffff)"},
        {{"--budget", "0", file}, "boardsim: option '--budget' takes 1 or more"},
        {{file, "--budget"}, "boardsim: option '--budget' needs a value"},
        {{file, file}, "boardsim: more than one file given"},
        {{ts::temp_dir() + "/missing.elf"}, "missing.elf: cannot open"},
        {{"--entry", "0x90000000", file},
         "boardsim: the entry 0x90000000 is outside RAM: 0x80000000-0x83ffffff or 0xa0000000-0xa3ffffff (64 MiB)"},
        {{"--ram", "16", delivered_with_entry(0x81000000)},
         "boardsim: the entry 0x81000000 is outside RAM: 0x80000000-0x80ffffff or 0xa0000000-0xa0ffffff (16 MiB)"},
        {{"--uart", "0xa0001000", file}, "boardsim: board: the UART at 0xa0001000 (physical 0x00001000-0x00001fff) "
                                         "overlaps RAM"},
    };
    for (const auto &c : cases) {
        const auto r = boardsim(c.args);
        // Status 64 is kept apart from 0 to 3, which tell how a boot ended.
        EXPECT_EQ(r.exit_code, 64) << r.output;
        // Checked on its own because the row for the missing file expects a message without the
        // program's name.
        EXPECT_NE(r.output.find("boardsim: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.message << "\n" << r.output;
    }
}

TEST(Boardsim, HelpDocumentsEveryOptionAndExitsZero)
{
    // The first list names its type because the element type is deduced from it; bare braces give
    // none. The last list shows that help also works behind another option, and none of the three
    // gives a file.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"-h"}, {"--a0", "1", "-h"}}) {
        const auto r = boardsim(args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.rfind("usage: boardsim [options] loader.elf\n", 0), 0u) << r.output;
        for (const char *option : {"--entry ADDR", "--a0 VALUE", "--a3 VALUE", "--status VALUE", "--config VALUE",
                                   "--kernel ADDR", "--uart ADDR", "--ram MIB", "--budget N", "--kernel-budget N",
                                   "-h, --help", "1 to 384 MiB", "loader-linked.elf", "0 hand-off", "64 bad usage"})
            EXPECT_NE(r.output.find(option), std::string::npos) << option;
    }
}

TEST(Boardsim, OptionValueMayFollowAnEqualsSign)
{
    // The RAM, kernel and UART values suit the default build, so the boot must end as it does
    // without them. The budget of 4000000000 is above the largest signed 32-bit number,
    // 2147483647.
    const auto r = boardsim({"--a0=0x11111111", "--a1=2", "--ram=64", "--kernel=0x80060000", "--uart=0xb8020000",
                             "--budget=4000000000", ts::default_delivered_elf()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The registers a2 and a3 were not given and must arrive as zero.
    EXPECT_EQ(last_line(r.output).rfind("boardsim: hand-off to the kernel at 0x80060000 with a0=0x11111111 "
                                        "a1=0x00000002 a2=0x00000000 a3=0x00000000; ",
                                        0),
              0u)
        << r.output;
}

// A build with every layout setting moved: its kernel address, UART and RAM need come from
// loader-linked.elf beside the delivered file; without that file the defaults hold until the
// options say otherwise.
TEST(Boardsim, FollowsTheBuildThroughItsLinkedProgram)
{
    const std::string out = ts::temp_dir();
    // The link address 0x84000000 is exactly 64 MiB above the start of RAM at 0x80000000, so a
    // board with 64 MiB ends one byte short of it, at 0x83ffffff.
    auto build = ts::run_make(out, {"LINK_ADDRESS=0x84000000", "LOAD_ADDRESS=0x80200000",
                                    "KERNEL_LOAD_ADDRESS=0x80100000", "UART_BASE=0xB8030000", "STACK_SIZE=4096"});
    ASSERT_EQ(build.exit_code, 0) << build.output;
    // Copied to a folder of its own, so that boardsim finds no loader-linked.elf beside it.
    const std::string alone = ts::temp_dir() + "/loader.elf";
    std::filesystem::copy_file(out + "/loader.elf", alone);

    const std::string handoff = "boardsim: hand-off to the kernel at 0x80100000 with a0=0x00000000";
    // The cases on the lone copy give 80 MiB, which ends at 0x84ffffff and so holds the link
    // address. The first of them then gets as far as the UART: the loader reads the line status at
    // 0xb8030000 + 0x14, where the default board has nothing.
    const EndCase cases[] = {
        // The workspace behind the link address ends above 64 MiB: the RAM grows to hold it.
        {"with loader-linked.elf", {out + "/loader.elf"}, 0, handoff},
        {"with loader-linked.elf and 64 MiB", {"--ram", "64", out + "/loader.elf"}, 2,
         "boardsim: fault: write to unmapped memory at 0x84000000"},
        {"alone: the UART at 0xb8020000", {"--ram", "80", alone}, 2,
         "boardsim: fault: read of unmapped memory at 0xb8030014"},
        {"alone, with the build's addresses", {"--ram", "80", "--kernel", "0x80100000", "--uart", "0xb8030000", alone},
         0, handoff},
    };
    for (const EndCase &c : cases) {
        const std::string output = expect_end(c);
        // The runs that end in a fault stop before the kernel's line, so there is no such text to
        // look for.
        if (c.exit_code == 0) {
            EXPECT_NE(output.find("Starting kernel at 80100000...\n\r\n\rDemo kernel at 80100000: a0=00000000"),
                      std::string::npos)
                << c.what << "\n" << output;
        }
    }
}

} // namespace
