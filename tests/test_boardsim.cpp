// boardsim, the simulated board's command-line program: how it boots a delivered file and how it
// reports the end of the boot.
#include <gtest/gtest.h>

#include "image/elf_file.h"
#include "tests/support/image_build.h"

namespace ts = testing_support;

namespace {

std::string last_line(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    t = t.substr(t.rfind('\n') + 1);
    return t.substr(t.find_first_not_of('\r'));
}

// The delivered file with the payload's properties byte replaced.
std::string delivered_with_properties(unsigned char properties)
{
    image::ElfFile linked = image::ElfFile::load(ts::default_linked_elf());
    auto file = ts::read_file(ts::default_delivered_elf());
    file.at(0x1000 + (linked.symbol("_payload_start") - linked.symbol("_image_start"))) = properties;
    std::string path = ts::temp_dir() + "/loader.elf";
    ts::write_file(path, file);
    return path;
}

TEST(Boardsim, DemoBootEndsInHandOffWithTheArgumentsAndShowsTheKernelsLine)
{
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
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int exit_code;
        std::string end;
    };
    std::vector<Case> cases{
        {"entered at the link address", {"--entry", "0x81800000", ts::default_delivered_elf()}, 0,
         "boardsim: hand-off to the kernel at 0x80060000"},
        {"properties out of range", {delivered_with_properties(225)}, 1,
         "boardsim: halted after \"Incorrect LZMA stream properties!\""},
        {"budget", {"--budget", "1000", ts::default_delivered_elf()}, 3, "boardsim: instruction budget of 1000 spent"},
        {"RAM too small for the image", {"--ram", "16", ts::default_delivered_elf()}, 2, "boardsim: fault: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{ts::host_tool("boardsim")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = ts::run_command(argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        EXPECT_EQ(last_line(r.output).rfind(c.end, 0), 0u) << r.output;
    }
}

TEST(Boardsim, BadUsageIsRefused)
{
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {},
             {"--a0", "nonsense", ts::default_delivered_elf()},
             {"--a4", "1", ts::default_delivered_elf()},
             {ts::temp_dir() + "/missing.elf"},
         }) {
        args.insert(args.begin(), ts::host_tool("boardsim"));
        auto r = ts::run_command(args);
        EXPECT_EQ(r.exit_code, 64) << r.output;
        EXPECT_NE(r.output.find("boardsim: "), std::string::npos) << r.output;
    }
}

} // namespace
