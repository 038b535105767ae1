// The image step: link layout of the image for a payload, the outputs it writes, and the
// payloads it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "image/linked_image.h"
#include "tests/support/image_build.h"
#include "tests/support/loader_facts.h"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

using namespace testing_support::built;
using namespace testing_support::layout;


std::vector<unsigned char> demo_payload() { return ts::read_file(ts::loader_out() + "/demo/kernel.lzma"); }

// A valid LZMA-alone header (lc 1, lp 2, pb 2, dictionary 8 MiB) declaring size, with filler
// data behind it.
std::vector<unsigned char> header_declaring(uint64_t size, size_t total = 32)
{
    std::vector<unsigned char> p = image::LzmaHeader{0x6d, 8u << 20, size}.bytes();
    p.resize(std::max<size_t>(total, p.size()), 0);
    return p;
}

bool outputs_absent(const std::string &dir)
{
    for (const char *f : {"loader.bin", "loader.elf", "loader-linked.elf", "loader.map"})
        if (fs::exists(dir + "/" + f))
            return false;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".mkimage", 0) == 0)
            return false;
    return true;
}

uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// One past the read-only data.
uint32_t rodata_end(const image::LinkedImage &l)
{
    const auto *rodata = l.elf.section(".rodata");
    return rodata ? rodata->addr + rodata->size : 0;
}

TEST(ImageLayout, SymbolsFollowTheLayoutRulesAndTheImageIsThePayloadBehindTheStrings)
{
    // Payload lengths 234-ish (demo), one not a multiple of 4, and one ending the image on a
    // 32-byte boundary (no filler).
    std::vector<unsigned char> base = demo_payload();
    auto first = ts::build_image(base);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    image::ElfFile first_elf = image::ElfFile::load(first.linked());
    uint32_t payload_start = first_elf.symbol("_payload_start");

    std::vector<std::vector<unsigned char>> payloads{base};
    auto odd = base;
    while (odd.size() % 4 != 3)
        odd.push_back(0x5a); // bytes behind a complete stream
    payloads.push_back(odd);
    auto aligned = base;
    while ((payload_start + aligned.size()) % 32 != 0)
        aligned.push_back(0xa5);
    payloads.push_back(aligned);

    for (const auto &payload : payloads) {
        SCOPED_TRACE("payload of " + std::to_string(payload.size()) + " bytes");
        auto build = ts::build_image(payload);
        ASSERT_EQ(build.exit_code, 0) << build.output;
        const image::LinkedImage s = image::LinkedImage::load(build.linked());
        const image::ElfFile &elf = s.elf;

        EXPECT_EQ(s.image_start, link_address);
        EXPECT_EQ(elf.symbol("startup"), s.image_start);
        EXPECT_EQ(s.payload_start, align_up(rodata_end(s), 4));
        EXPECT_EQ(s.payload_end - s.payload_start, payload.size());
        EXPECT_EQ(s.state_start, align_up(s.payload_end, 32));
        EXPECT_EQ(s.state_end, s.state_start + 32);
        EXPECT_EQ(s.stack_top, s.state_end + 8192);
        EXPECT_EQ(s.workspace_start, s.stack_top);
        EXPECT_EQ(elf.symbol("boot_state"), s.state_start);

        // loader.bin is the linked bytes from the link address to the payload's end, and the
        // payload stands in it unchanged.
        auto image = ts::read_file(build.image());
        ASSERT_EQ(image.size(), s.payload_end - s.image_start);
        EXPECT_EQ(image, elf.read(s.image_start, uint32_t(image.size())));
        std::vector<unsigned char> in_image(image.begin() + (s.payload_start - s.image_start), image.end());
        EXPECT_EQ(in_image, payload);

        // Every string starts on a 4-byte boundary, with zero bytes between strings and before
        // the payload.
        const auto *rodata = elf.section(".rodata");
        ASSERT_NE(rodata, nullptr);
        EXPECT_EQ(rodata->addr % 4, 0u);
        for (uint32_t a = rodata->addr; a < s.payload_start; ++a) {
            unsigned char c = image[a - s.image_start];
            unsigned char before = a == rodata->addr ? 0 : image[a - 1 - s.image_start];
            if (c != 0 && before == 0) {
                EXPECT_EQ(a % 4, 0u) << "a string starts at " << std::hex << a;
            }
        }
        for (uint32_t a = rodata_end(s); a < s.payload_start; ++a)
            EXPECT_EQ(image[a - s.image_start], 0) << std::hex << a;

        // The read-only data stands directly behind the code's last instruction, and the payload
        // directly behind the last string's NUL: only the zero bytes up to a 4-byte boundary
        // between them.
        const auto *text = elf.section(".text");
        ASSERT_NE(text, nullptr);
        uint32_t code_end = text->addr + text->size;
        while (code_end > text->addr && elf.symbol_at(code_end - 4).empty())
            code_end -= 4;
        EXPECT_EQ(rodata->addr, align_up(code_end, 4)) << std::hex << code_end;
        uint32_t strings_end = s.payload_start;
        while (strings_end > rodata->addr && image[strings_end - 1 - s.image_start] == 0)
            --strings_end;
        ++strings_end; // the last string's NUL
        EXPECT_EQ(s.payload_start, align_up(strings_end, 4)) << std::hex << strings_end;
    }
}

TEST(ImageLayout, MemoryMapNamesTheFiguresOfThisImage)
{
    auto build = ts::build_image(demo_payload());
    ASSERT_EQ(build.exit_code, 0) << build.output;
    const image::LinkedImage s = image::LinkedImage::load(build.linked());
    char line[200];
    std::snprintf(line, sizeof line, "payload     0x%08x-0x%08x  lc 1 lp 2 pb 2", s.payload_start, s.payload_end - 1);
    EXPECT_NE(build.output.find(line), std::string::npos) << build.output;
    std::snprintf(line, sizeof line, "state area  0x%08x-0x%08x", s.state_start, s.state_end - 1);
    EXPECT_NE(build.output.find(line), std::string::npos) << build.output;
    // lc + lp = 3: 1846 + 768 * 8 cells of 4 bytes.
    std::snprintf(line, sizeof line, "workspace   0x%08x-0x%08x  7990 cells, 31960 bytes", s.workspace_start,
                  s.workspace_start + 31960 - 1);
    EXPECT_NE(build.output.find(line), std::string::npos) << build.output;
    EXPECT_NE(build.output.find("room " + std::to_string(room) + " bytes"), std::string::npos) << build.output;
}

TEST(ImageBuild, TestsOwnBuildHasTheDefaultSettings)
{
    // What every other test reads from the build it judges, pinned here to the defaults.
    const image::LinkedImage &l = ts::test_image();
    EXPECT_EQ(l.image_start, 0x81800000u);
    EXPECT_EQ(l.load_address, 0x80060000u);
    EXPECT_EQ(l.kernel_load_address, 0x80060000u);
    EXPECT_EQ(l.uart_base, 0xb8020000u);
    EXPECT_EQ(l.stack_size(), 8192u);
    EXPECT_EQ(room, 0x017a0000u); // 24,772,608 bytes of kernel below the loader
    EXPECT_EQ(image::ElfFile::load(ts::default_delivered_elf()).entry(), 0x80060000u);
}

TEST(ImageBuild, DeclaredSizeOfExactlyTheRoomIsAccepted)
{
    auto build = ts::build_image(header_declaring(room));
    EXPECT_EQ(build.exit_code, 0) << build.output;
    EXPECT_NE(build.output.find("room " + std::to_string(room) + " bytes, 0 left"), std::string::npos)
        << build.output;
}

TEST(ImageBuild, RefusedPayloadsNameTheFiguresAndLeaveNoOutputs)
{
    std::string dir = ts::temp_dir();
    auto xz_made = [&] {
        // xz writes the all-ones "unknown size".
        ts::write_file(dir + "/plain", std::vector<unsigned char>(100, 'x'));
        auto r = ts::run_command({"xz", "--format=lzma", "-k", "-f", dir + "/plain"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return ts::read_file(dir + "/plain.lzma");
    };
    auto properties = [](unsigned char value) {
        auto p = header_declaring(100);
        p[0] = value;
        return p;
    };
    struct Case {
        const char *what;
        std::vector<unsigned char> payload;
        std::vector<std::string> expected; // parts of the message
    };
    std::vector<Case> cases{
        {"empty file", {}, {"0 bytes", "13-byte"}},
        {"12 bytes", std::vector<unsigned char>(12, 0x5d), {"12 bytes", "13-byte"}},
        {"properties 225", properties(225), {"225"}},
        {"properties 255", properties(255), {"255"}},
        {"declared size 0", header_declaring(0), {"size of 0"}},
        {"declared size room + 1", header_declaring(room + 1), {std::to_string(room + 1), std::to_string(room)}},
        {"high half of the size not zero", header_declaring((1ull << 32) + 16), {"4294967312", std::to_string(room)}},
        {"all-ones size from xz", xz_made(), {"unknown", "lzma_alone"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string payload = dir + "/payload";
        ts::write_file(payload, c.payload);
        // Outputs of an earlier good build in the same folder do not survive a refusal.
        std::string out = ts::temp_dir();
        auto good = ts::run_image_step(out, ts::loader_out() + "/demo/kernel.lzma");
        ASSERT_EQ(good.exit_code, 0) << good.output;
        auto refused = ts::run_image_step(out, payload);
        EXPECT_NE(refused.exit_code, 0);
        for (const std::string &part : c.expected)
            EXPECT_NE(refused.output.find(part), std::string::npos) << refused.output;
        // The message names the user's file, never the step's own copy of it.
        EXPECT_NE(refused.output.find("payload '" + payload + "'"), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find(".mkimage"), std::string::npos) << refused.output;
        EXPECT_TRUE(outputs_absent(out)) << out;
    }
}

TEST(ImageBuild, ImageReachingTheLinkAddressFromTheLoadAddressIsRefused)
{
    // A payload so long that the image at 0x80060000 would run into 0x81800000: the start-up
    // copy would overwrite its own source. The declared size itself fits.
    auto payload = header_declaring(1000, room);
    auto build = ts::build_image(payload);
    EXPECT_NE(build.exit_code, 0);
    EXPECT_NE(build.output.find("above LINK_ADDRESS 0x81800000"), std::string::npos) << build.output;
    EXPECT_TRUE(outputs_absent(build.dir));
}

TEST(ImageBuild, ImageEndingExactlyAtTheLinkAddressFromTheLoadAddressBootsAndOneWordMoreIsRefused)
{
    // The loader linked 0x3000 bytes above its load address: the copy's source, the image and its
    // filler at the load address, may take all of them.
    const std::string loader = ts::temp_dir();
    auto made = ts::run_make(loader, {"LOAD_ADDRESS=0x80060000", "LINK_ADDRESS=0x80063000"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const uint32_t limit = 0x3000;
    const uint32_t head = image::ElfFile::load(loader + "/loader-linked.elf").symbol("_payload_start") - 0x80063000;

    auto payload = demo_payload();
    payload.resize(limit - head, 0x5a); // bytes behind a complete stream
    const std::string dir = ts::temp_dir();
    const std::string path = dir + "/payload.lzma";
    ts::write_file(path, payload);
    auto fits = ts::run_image_step(dir, path, loader);
    ASSERT_EQ(fits.exit_code, 0) << fits.output;
    image::ElfFile linked = image::ElfFile::load(dir + "/loader-linked.elf");
    EXPECT_EQ(linked.symbol("_state_start") - linked.symbol("_image_start"), limit);
    auto boot = ts::run_command({ts::host_tool("boardsim"), dir + "/loader.elf"});
    EXPECT_EQ(boot.exit_code, 0) << boot.output;

    payload.resize(payload.size() + 4, 0x5a);
    ts::write_file(path, payload);
    auto refused = ts::run_image_step(dir, path, loader);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.output.find("payload '" + path + "'"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("end at 0x80063020, above LINK_ADDRESS 0x80063000"), std::string::npos)
        << refused.output;
    EXPECT_TRUE(outputs_absent(dir));
}

TEST(ImageBuild, MissingOrUnreadablePayloadIsRefused)
{
    std::string dir = ts::temp_dir();
    for (const std::string &path : {dir + "/does-not-exist", dir}) {
        SCOPED_TRACE(path);
        auto build = ts::build_image(path);
        EXPECT_NE(build.exit_code, 0);
        EXPECT_NE(build.output.find(path), std::string::npos) << build.output;
        EXPECT_TRUE(outputs_absent(build.dir));
    }
}

} // namespace
