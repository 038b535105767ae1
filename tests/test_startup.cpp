// startup on the simulated board, from the boot monitor's jump to boot_main's first instruction:
// the coprocessor 0 writes, the move to the link address with its cache work, the state area,
// the stack pointer and the boot arguments, for entries at and away from the link address.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "tests/support/image_build.h"
#include "tests/support/loader_facts.h"

namespace {

using namespace testing_support::built;
using namespace testing_support::layout;

using Bytes = std::vector<uint8_t>;
using Args = std::array<uint32_t, 4>;

constexpr uint8_t behind_image = 0xc3; // what lies behind the image at its run address
// Far more than any boot here needs: a boot that loops ends the test instead of stalling it.
constexpr sim::Board::Options options{.budget = 100'000'000};

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The events that startup's coprocessor 0 writes, barriers and cache operations leave, as text.
std::vector<std::string> describe(const std::vector<sim::Event> &events)
{
    std::vector<std::string> out;
    for (const sim::Event &e : events) {
        switch (e.kind) {
        case sim::Event::mtc0: out.push_back("mtc0 $" + std::to_string(e.reg) + " " + hex(e.value)); break;
        case sim::Event::ehb: out.push_back("ehb"); break;
        case sim::Event::sync: out.push_back("sync"); break;
        case sim::Event::cache: out.push_back("cache " + hex(e.op) + " " + hex(e.address)); break;
        case sim::Event::uart_write:
        case sim::Event::jump: break;
        }
    }
    return out;
}

// Hit_Writeback_Inv_D then Hit_Invalidate_I on every line from first up to, not including, end.
std::vector<std::string> line_pairs(uint32_t first, uint32_t end)
{
    std::vector<std::string> out;
    for (uint32_t line = first; line != end; line += line_size) {
        out.push_back("cache 0x00000015 " + hex(line));
        out.push_back("cache 0x00000010 " + hex(line));
    }
    return out;
}

// One built loader: the delivered file the board boots and the linked program for its symbols.
struct Loader {
    explicit Loader(const std::string &delivered_path, const std::string &linked_path)
        : delivered(image::ElfFile::load(delivered_path)), linked(image::LinkedImage::load(linked_path)),
          image(delivered.segments().at(0).bytes), image_start(linked.image_start), payload_end(linked.payload_end),
          state_start(linked.state_start), state_end(linked.state_end), stack_top(linked.stack_top),
          boot_main(linked.elf.symbol("boot_main"))
    {
    }

    // What the copy moves when the image lies at run: the image, then the bytes behind it there
    // up to the state area's offset.
    Bytes copy_source() const
    {
        Bytes bytes = image;
        bytes.resize(state_start - image_start, behind_image);
        return bytes;
    }

    // Puts the image at entry with `behind_image` bytes behind it, the way the boot monitor
    // would have loaded it there, records startup's events at the run address and stops at
    // boot_main.
    sim::Run boot(sim::Board &board, uint32_t entry, Args args = {}, std::optional<uint32_t> status = {},
                  std::optional<uint32_t> config = {}) const
    {
        const uint32_t filler = state_start - image_start - uint32_t(image.size());
        if (filler != 0)
            board.fill(entry + uint32_t(image.size()), filler, behind_image);
        board.load(delivered, entry - delivered.entry());
        board.use_symbols(linked.elf);
        const image::ElfFile::Section *text = linked.elf.section(".text");
        board.trace().trace_code(entry, Bytes(image.begin(), image.begin() + text->size));
        board.break_at(boot_main);
        return board.boot(entry, args, status, config);
    }

    image::ElfFile delivered;
    image::LinkedImage linked;
    Bytes image;
    uint32_t image_start, payload_end, state_start, state_end, stack_top, boot_main;
};

class Startup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        loader_ = new Loader(testing_support::default_delivered_elf(), testing_support::default_linked_elf());
    }
    static void TearDownTestSuite() { delete loader_; }

    static const Loader &loader() { return *loader_; }

private:
    static Loader *loader_;
};

Loader *Startup::loader_ = nullptr;

void expect_at_boot_main(const sim::Run &run, const Loader &loader)
{
    ASSERT_EQ(run.stop, sim::Stop::breakpoint) << sim::to_string(run.stop) << " " << run.fault;
    ASSERT_EQ(run.pc, loader.boot_main);
}

TEST_F(Startup, WritesCp0InOrderWithStatusAndConfigFieldsSetOnBothPaths)
{
    // Config of the 24Kc with K0 = 0; its other fields are read-only.
    constexpr uint32_t config_base = 0x80008480;
    const struct {
        const char *name;
        uint32_t status, config;
        uint32_t status_written, config_written;
    } cases[] = {
        {"BEV and ERL set; K0 2", 0x00400004, config_base | 2, 0x10400000, config_base | 3},
        {"BEV, IM7-IM0, upper KSU bit, EXL, IE set; K0 7", 0x0040ff13, config_base | 7, 0x1040ff00,
         config_base | 3},
        {"CU0 already set; K0 3", 0x10400000, config_base | 3, 0x10400000, config_base | 3},
    };
    for (const auto &c : cases) {
        for (uint32_t entry : {load_address, link_address}) {
            SCOPED_TRACE(std::string(c.name) + ", entry " + hex(entry));
            sim::Board board(options);
            sim::Run run = loader().boot(board, entry, {}, c.status, c.config);
            expect_at_boot_main(run, loader());

            std::vector<std::string> events = describe(board.log().all());
            events.resize(std::min<size_t>(events.size(), 9));
            EXPECT_EQ(events, (std::vector<std::string>{
                                  "mtc0 $18 0x00000000", // WatchLo
                                  "mtc0 $19 0x00000000", // WatchHi
                                  "mtc0 $13 0x00000000", // Cause
                                  "mtc0 $12 " + hex(c.status_written),
                                  "ehb",
                                  "mtc0 $16 " + hex(c.config_written),
                                  "mtc0 $9 0x00000000",  // Count
                                  "mtc0 $11 0x00000000", // Compare
                                  "ehb",
                              }));
            EXPECT_EQ(board.log().of(sim::Event::mtc0).size(), 7u);
            EXPECT_EQ(board.log().of(sim::Event::ehb).size(), 2u);
            EXPECT_EQ(hex(board.cp0_status()), hex(c.status_written));
        }
    }
}

TEST_F(Startup, MovesImageToLinkAddressAndSyncsItsLinesUnlessEnteredThere)
{
    const Loader &l = loader();
    // Above the link address, with the copy's source ending at the top of RAM: a read past its
    // end faults.
    const uint32_t top_of_ram = 0x80000000 + options.ram_size - (l.state_start - l.image_start);
    const struct {
        const char *name;
        uint32_t entry;
        bool relocates;
    } cases[] = {
        {"load address", load_address, true},
        {"link address", link_address, false},
        {"kseg1 alias of the link address", 0xa1800000, true},
        {"above the link address", 0x82000000, true},
        {"above the link address, source up to the top of RAM", top_of_ram, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board(options);
        if (sim::physical(c.entry) != sim::physical(link_address))
            board.fill(link_address, l.state_end - l.image_start, 0xa5);
        // startup writes the copy's destination and the state area, nothing else.
        board.watch().watch({c.relocates ? sim::Range{l.image_start, l.state_end}
                                         : sim::Range{l.state_start, l.state_end}});
        sim::Run run = l.boot(board, c.entry);
        expect_at_boot_main(run, l);

        EXPECT_EQ(board.read(l.image_start, l.state_start - l.image_start), l.copy_source());

        std::vector<std::string> expected;
        if (c.relocates) {
            expected = line_pairs(l.image_start & ~(line_size - 1), l.state_start);
            expected.push_back("sync");
        }
        std::vector<std::string> work;
        for (const std::string &e : describe(board.log().all()))
            if (e.rfind("mtc0", 0) != 0 && e != "ehb")
                work.push_back(e);
        EXPECT_EQ(work, expected);
    }
}

TEST_F(Startup, EntersBootMainWithZeroedStateStackPointerAndArgumentsAsPassed)
{
    const Loader &l = loader();
    const struct {
        uint32_t entry;
        Args args;
        uint8_t state_fill;
    } cases[] = {
        {load_address, {0, 0, 0, 0}, 0xff},
        {load_address, {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, 0x5a},
        {link_address, {0x01234567, 0x89abcdef, 0xdeadbeef, 0x80060000}, 0xff},
        {link_address, {0xffffffff, 0, 0xffffffff, 0}, 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.entry) + " state " + std::to_string(c.state_fill));
        sim::Board board(options);
        board.fill(l.state_start, l.state_end - l.state_start, c.state_fill);
        board.fill(l.state_end, l.stack_top - l.state_end, 0x3c);
        sim::Run run = l.boot(board, c.entry, c.args);
        expect_at_boot_main(run, l);

        EXPECT_EQ(board.read(l.state_start, l.state_end - l.state_start), Bytes(l.state_end - l.state_start, 0));
        EXPECT_EQ(board.read(l.state_end, l.stack_top - l.state_end), Bytes(l.stack_top - l.state_end, 0x3c));
        EXPECT_EQ(hex(board.gpr(29)), hex(l.stack_top - 16));
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ(hex(board.gpr(4 + i)), hex(c.args[i])) << "a" << i;
    }
}

// The demo payload with bytes behind its stream, so that the image's end falls where wanted.
Bytes payload_ending_at(uint32_t payload_start, uint32_t end_mod_32)
{
    Bytes payload = testing_support::read_file(testing_support::loader_out() + "/demo/kernel.lzma");
    while ((payload_start + payload.size()) % 32 != end_mod_32)
        payload.push_back(0xee);
    return payload;
}

TEST_F(Startup, CopyEndsAtStateAreaForImageEndsOnAndOffWordBoundaries)
{
    const uint32_t payload_start = loader().linked.payload_start;
    const struct {
        const char *name;
        uint32_t end_mod_32;
    } cases[] = {
        {"image ends on a 32-byte boundary: no filler", 0},
        {"image ends one byte past a word boundary", 1},
        {"image ends three bytes before a line boundary", 29},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ImageBuild build =
            testing_support::build_image(payload_ending_at(payload_start, c.end_mod_32));
        ASSERT_EQ(build.exit_code, 0) << build.output;
        Loader l(build.delivered(), build.linked());
        ASSERT_EQ(l.payload_end % 32, c.end_mod_32);
        EXPECT_EQ(l.state_start, (l.payload_end + 31) & ~31u);

        sim::Board board(options);
        board.fill(link_address, l.state_end - l.image_start, 0xa5);
        board.watch().watch({{l.image_start, l.state_end}});
        sim::Run run = l.boot(board, load_address);
        expect_at_boot_main(run, l);
        EXPECT_EQ(board.read(l.image_start, l.state_start - l.image_start), l.copy_source());
        EXPECT_EQ(board.log().of(sim::Event::cache).size(), 2 * (l.state_start - l.image_start) / line_size);
        EXPECT_EQ(board.log().of(sim::Event::sync).size(), 1u);

        // The moved image boots on into the kernel.
        board.watch().unwatch();
        run = board.resume();
        EXPECT_EQ(run.stop, sim::Stop::spin) << run.fault;
        EXPECT_NE(board.uart().text().find("\n\rDemo kernel at 80060000: a0=00000000 "), std::string::npos)
            << board.uart().text();
    }
}

} // namespace
