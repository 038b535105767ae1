// The build's settings as a user sets them on the make command line: each is checked before
// anything is built, takes effect in an output folder that holds an earlier build, and a make
// with nothing changed leaves every file alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "image/elf_file.h"
#include "tests/support/image_build.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

const char *const loader_files[] = {"loader.bin", "loader.elf", "loader-linked.elf", "loader.map"};

// Lines of the output that are not empty.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct Stamp {
    std::vector<unsigned char> bytes;
    struct timespec mtime;
};

Stamp stamp_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {ts::read_file(path), st.st_mtim};
}

TEST(BuildSettings, EachRuleRefusesOnePastItsLimitWithOneLineAndAcceptsTheLimit)
{
    const std::string long_version(247, 'v');
    struct Case {
        std::vector<std::string> settings;
        std::string refusal; // the line's start; "" for a setting that is accepted
    };
    const std::vector<Case> cases{
        // kseg0, and a whole cache line below the segment's end for the state area and the stack.
        {{"LINK_ADDRESS=0x9fffdfe0"}, ""},
        {{"LINK_ADDRESS=0x9fffe000"}, "STACK_SIZE=8192: the state area and the stack behind LINK_ADDRESS=0x9fffe000"},
        {{"LINK_ADDRESS=0xa0000000"}, "LINK_ADDRESS=0xa0000000: must lie in kseg0"},
        {{"LINK_ADDRESS=0x01800000"}, "LINK_ADDRESS=0x01800000: must lie in kseg0"},
        {{"LINK_ADDRESS=0x81800010"}, "LINK_ADDRESS=0x81800010: must be a multiple of CACHE_LINE_SIZE=32"},
        // The load address: page-aligned, in kseg0 below the link address.
        {{"LOAD_ADDRESS=0x817ff000"}, ""},
        {{"LOAD_ADDRESS=0x81800000"}, "LOAD_ADDRESS=0x81800000: must lie in kseg0"},
        {{"LOAD_ADDRESS=0x80000000"}, ""},
        {{"LOAD_ADDRESS=0x7ffff000"}, "LOAD_ADDRESS=0x7ffff000: must lie in kseg0"},
        {{"LOAD_ADDRESS=0x80060800"}, "LOAD_ADDRESS=0x80060800: must be a multiple of LOAD_ALIGN=0x1000"},
        // The kernel's room, LINK_ADDRESS - KERNEL_LOAD_ADDRESS, is positive: no wrap.
        {{"KERNEL_LOAD_ADDRESS=0x817ffffc"}, ""},
        {{"KERNEL_LOAD_ADDRESS=0x81800000"}, "KERNEL_LOAD_ADDRESS=0x81800000: must lie in kseg0"},
        {{"KERNEL_LOAD_ADDRESS=0x82000000"}, "KERNEL_LOAD_ADDRESS=0x82000000: must lie in kseg0"},
        {{"KERNEL_LOAD_ADDRESS=0x81804000"}, "KERNEL_LOAD_ADDRESS=0x81804000: must lie in kseg0"},
        {{"KERNEL_LOAD_ADDRESS=0x80000000"}, ""},
        {{"KERNEL_LOAD_ADDRESS=0x7ffffffc"}, "KERNEL_LOAD_ADDRESS=0x7ffffffc: must lie in kseg0"},
        {{"KERNEL_LOAD_ADDRESS=0x80060002"}, "KERNEL_LOAD_ADDRESS=0x80060002: must be a multiple of 4"},
        // The stack: the loader's need with its margin, in whole cache lines.
        {{"STACK_SIZE=1024"}, ""},
        {{"STACK_SIZE=992"}, "STACK_SIZE=992: must be at least STACK_SIZE_MIN=1024 bytes"},
        {{"STACK_SIZE=0"}, "STACK_SIZE=0: must be at least STACK_SIZE_MIN=1024 bytes"},
        {{"STACK_SIZE=1040"}, "STACK_SIZE=1040: must be a multiple of CACHE_LINE_SIZE=32"},
        // The UART: a word in kseg1 with its registers inside the segment.
        {{"UART_BASE=0xa0000000"}, ""},
        {{"UART_BASE=0x9ffffffc"}, "UART_BASE=0x9ffffffc: must be an uncached address"},
        {{"UART_BASE=0xbfffffe8"}, ""},
        {{"UART_BASE=0xbfffffec"}, "UART_BASE=0xbfffffec: must be an uncached address"},
        {{"UART_BASE=0xb8020002"}, "UART_BASE=0xb8020002: must be a multiple of 4"},
        // Numbers only: nothing else reaches the preprocessor or the shell.
        {{"LINK_ADDRESS=0x8180000g"}, "LINK_ADDRESS=0x8180000g: not a number"},
        {{"LINK_ADDRESS=0x81800000)"}, "LINK_ADDRESS=0x81800000): not a number"},
        {{"STACK_SIZE=1024+32"}, "STACK_SIZE=1024+32: not a number"},
        {{"LINK_ADDRESS=0x181800000"}, "LINK_ADDRESS=0x181800000: more than 32 bits"},
        {{"STACK_SIZE=010000"}, "STACK_SIZE=010000: a leading zero"},
        // The notice "Version <VERSION>\n" is one line of at most 256 characters without '%'.
        {{"VERSION=" + long_version}, ""},
        {{"VERSION=" + long_version + "v"}, "VERSION: 248 characters"},
        {{"VERSION=1.0 \"rc\" \\ ?\?= $(x)"}, ""},
        {{"VERSION=100%"}, "VERSION=100%: holds a '%'"},
        {{"VERSION=1.0\n2.0"}, "VERSION: holds a line end"},
        {{"VERSION=1.0\r"}, "VERSION: holds a line end"},
        {{"PAYLOAD=/nonexistent/k.lzma"}, "PAYLOAD=/nonexistent/k.lzma: no such file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.front());
        const std::string out = ts::temp_dir();
        if (c.refusal.empty()) {
            // Accepted: make gets as far as planning the build (-n runs nothing).
            auto r = ts::run_make(out, c.settings, "-n");
            EXPECT_EQ(r.exit_code, 0) << r.output;
            continue;
        }
        // A refusal also removes what an earlier build left in the folder.
        for (const char *f : loader_files)
            ts::write_file(out + "/" + f, {'o', 'l', 'd'});
        auto r = ts::run_make(out, c.settings);
        EXPECT_NE(r.exit_code, 0);
        const auto lines = lines_of(r.output);
        ASSERT_EQ(lines.size(), 1u) << r.output;
        EXPECT_NE(lines[0].find("*** " + c.refusal), std::string::npos) << r.output;
        for (const char *f : loader_files)
            EXPECT_FALSE(fs::exists(out + "/" + f)) << f;
        EXPECT_FALSE(fs::exists(out + "/target")) << "nothing is compiled";
    }
}

TEST(BuildSettings, SecondBuildIntoTheSameFolderHasTheSecondSettingsAndBoots)
{
    const std::string out = ts::temp_dir();
    auto first = ts::run_make(out, {});
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_NE(first.output.find("linked at 0x81800000"), std::string::npos) << first.output;

    const std::string version = "2.0 \"rc\" \\ ?\?= $(x)";
    auto second = ts::run_make(out, {"LINK_ADDRESS=0x81000000", "LOAD_ADDRESS=0x80200000",
                                     "KERNEL_LOAD_ADDRESS=0x80100000", "STACK_SIZE=4096", "UART_BASE=0xb8030000",
                                     "VERSION=" + version});
    ASSERT_EQ(second.exit_code, 0) << second.output;

    image::ElfFile linked = image::ElfFile::load(out + "/loader-linked.elf");
    EXPECT_EQ(linked.symbol("_image_start"), 0x81000000u);
    EXPECT_EQ(linked.symbol("startup"), 0x81000000u);
    EXPECT_EQ(linked.symbol("_kernel_load_address"), 0x80100000u);
    EXPECT_EQ(linked.symbol("_uart_base"), 0xb8030000u);
    EXPECT_EQ(linked.symbol("_stack_top") - linked.symbol("_state_end"), 4096u);
    image::ElfFile delivered = image::ElfFile::load(out + "/loader.elf");
    EXPECT_EQ(delivered.entry(), 0x80200000u);
    ASSERT_EQ(delivered.segments().size(), 1u);
    EXPECT_EQ(delivered.segments()[0].vaddr, 0x80200000u);

    // The map printed for the second build, with its figures.
    for (const std::string &text : {std::string("linked at 0x81000000"), std::string("4096 bytes"),
                                    std::string("loaded at   0x80200000-"), std::string("UART        0xb8030000"),
                                    std::string("kernel      0x80100000-"),
                                    std::string("room ") + std::to_string(0x81000000 - 0x80100000) + " bytes"})
        EXPECT_NE(second.output.find(text), std::string::npos) << text << "\n" << second.output;

    // The board follows the build from the files alone: load address, kernel address and UART.
    auto boot = ts::run_command({ts::host_tool("boardsim"), out + "/loader.elf"});
    EXPECT_EQ(boot.exit_code, 0) << boot.output;
    EXPECT_NE(boot.output.find("Version " + version + "\n\r"), std::string::npos) << boot.output;
    EXPECT_NE(boot.output.find("Starting kernel at 80100000..."), std::string::npos) << boot.output;
    EXPECT_NE(boot.output.find("Demo kernel at 80100000:"), std::string::npos) << boot.output;
    EXPECT_NE(boot.output.find("boardsim: hand-off to the kernel at 0x80100000"), std::string::npos)
        << boot.output;
}

TEST(BuildSettings, MakeWithNothingChangedPrintsNothingAndRewritesNothing)
{
    const std::string out = ts::temp_dir();
    const std::vector<std::string> settings{"STACK_SIZE=4096", "VERSION=3"};
    auto built = ts::run_make(out, settings);
    ASSERT_EQ(built.exit_code, 0) << built.output;

    std::vector<std::pair<std::string, Stamp>> before;
    for (const char *f : loader_files)
        before.emplace_back(f, stamp_of(out + "/" + f));
    auto again = ts::run_make(out, settings);
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_EQ(again.output, "");
    for (const auto &[name, stamp] : before) {
        SCOPED_TRACE(name);
        Stamp now = stamp_of(out + "/" + name);
        EXPECT_EQ(now.bytes, stamp.bytes);
        EXPECT_EQ(now.mtime.tv_sec, stamp.mtime.tv_sec);
        EXPECT_EQ(now.mtime.tv_nsec, stamp.mtime.tv_nsec);
    }

    // A new payload file is a change even when it is older than the image.
    const std::string payload = out + "/older.lzma";
    fs::copy_file(out + "/demo/kernel.lzma", payload);
    auto payload_bytes = ts::read_file(payload);
    fs::last_write_time(payload, fs::file_time_type::clock::now() - std::chrono::hours(24));
    auto rebuilt = ts::run_make(out, {"STACK_SIZE=4096", "VERSION=3", "PAYLOAD=" + payload});
    EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.output;
    EXPECT_NE(rebuilt.output.find("IMAGE"), std::string::npos) << rebuilt.output;
    EXPECT_EQ(rebuilt.output.find("CXX"), std::string::npos) << "the payload needs no recompiling\n"
                                                               << rebuilt.output;
}

TEST(BuildSettings, LoaderBuiltWithTheSmallestStackBoots)
{
    const std::string out = ts::temp_dir();
    auto built = ts::run_make(out, {"STACK_SIZE=1024"});
    ASSERT_EQ(built.exit_code, 0) << built.output;
    EXPECT_NE(built.output.find("1024 bytes"), std::string::npos) << built.output;
    auto boot = ts::run_command({ts::host_tool("boardsim"), out + "/loader.elf"});
    EXPECT_EQ(boot.exit_code, 0) << boot.output;
    EXPECT_NE(boot.output.find("Demo kernel at 80060000:"), std::string::npos) << boot.output;
}

} // namespace
