// The boot flow on the simulated board, from the boot monitor's jump to the kernel's first
// instruction or the halt: the console bytes, the cache maintenance over the decoded image as its
// header declares it, the boot arguments at the hand-off, and the ends after a bad header or a
// data error.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "loader/lzma_alone.h"
#include "sim/board.h"
#include "sim/loader_boot.h"
#include "tests/support/image_build.h"
#include "tests/support/loader_facts.h"

namespace {

using namespace testing_support::built;
using namespace testing_support::layout;

using Bytes = std::vector<uint8_t>;
using Args = std::array<uint32_t, 4>;

// Far more than any boot here needs: a boot that loops ends the test instead of stalling it.
constexpr sim::Board::Options options{.budget = 100'000'000};

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The loader's version as the build wrote it for the notice.
std::string loader_version()
{
    std::ifstream in(testing_support::loader_out() + "/generated/loader/version.h");
    std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = header.find('"'), close = header.rfind('"');
    return open == std::string::npos || close == open ? "" : header.substr(open + 1, close - open - 1);
}

std::string banner()
{
    return "\n\r\n\rVarnhol kernel loader for AR7XXX/AR9XXX\n\r"
           "Version " +
           loader_version() + "\n\r";
}

const std::string handoff = "Starting kernel at " + hex(kernel_load_address) + "...\n\r\n\r";
const std::string halt_line = "\n\rSystem halted!\n\r";

// The uncompressed-size field of the payload header, at LZMA_SIZE_OFFSET.
Bytes size_field(uint64_t size)
{
    const Bytes header = image::LzmaHeader{0, 0, size}.bytes();
    return Bytes(header.begin() + LZMA_SIZE_OFFSET, header.end());
}

struct Patch {
    uint32_t offset; // into the payload
    Bytes bytes;
};

struct Loader {
    Loader(const std::string &delivered_path, const std::string &linked_path)
        : files(sim::LoaderFiles::load(delivered_path, linked_path)), linked(*files.linked),
          image(files.delivered.segments().at(0).bytes), payload_offset(linked.payload_start - linked.image_start)
    {
    }

    // Boots the delivered file as the boot monitor does, with the payload patched, and records
    // the cache operations and barriers that the code at the link address makes, up to the
    // kernel's first instruction or the end of the boot.
    sim::BootEnd boot(sim::Board &board, Args args = {}, const Patch &patch = {}) const
    {
        sim::BootHooks hooks;
        hooks.loaded = [&](sim::Board &b) {
            b.write(load_address + payload_offset + patch.offset, patch.bytes);
            const image::ElfFile::Section *text = linked.elf.section(".text");
            b.trace().trace_code(text->addr, linked.elf.read(text->addr, text->size));
            b.trace().trace_jumps(text->addr, linked.elf.read(text->addr, text->size));
        };
        return sim::boot_loader(board, files, {.args = args, .budget = options.budget}, hooks);
    }

    sim::LoaderFiles files;
    const image::LinkedImage &linked;
    Bytes image;
    uint32_t payload_offset;
};

void expect_handoff(const sim::BootEnd &end)
{
    ASSERT_EQ(end.kind, sim::BootEnd::handoff) << sim::to_string(end.kind) << " " << end.message;
    ASSERT_EQ(hex(end.pc), hex(kernel_load_address));
}

// The console text and the cache operations and barriers, in the order they happened: each run
// of UART characters as one entry.
std::vector<std::string> timeline(const sim::Board &board)
{
    std::vector<std::string> out;
    bool in_text = false;
    for (const sim::Event &e : board.log().all()) {
        if (e.kind == sim::Event::jump)
            continue;
        if (e.kind == sim::Event::uart_write) {
            if (!in_text)
                out.push_back("");
            out.back().push_back(char(e.value & 0xff));
            in_text = true;
            continue;
        }
        in_text = false;
        switch (e.kind) {
        case sim::Event::cache: out.push_back("cache " + std::to_string(e.op) + " " + hex(e.address)); break;
        case sim::Event::sync: out.push_back("sync"); break;
        case sim::Event::ehb: out.push_back("ehb"); break;
        case sim::Event::mtc0: out.push_back("mtc0 $" + std::to_string(e.reg)); break;
        case sim::Event::uart_write:
        case sim::Event::jump: break;
        }
    }
    return out;
}

class BootFlow : public ::testing::Test {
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

Loader *BootFlow::loader_ = nullptr;

TEST_F(BootFlow, GoodBootPrintsMessagesAroundLinePairsAndHandsArgumentsToKernel)
{
    const Loader &l = loader();
    const uint32_t kernel_size =
        uint32_t(testing_support::read_file(testing_support::loader_out() + "/demo/kernel.bin").size());
    std::vector<std::string> expected{banner() + "Decompressing kernel... done!\n\r"};
    for (uint32_t line = kernel_load_address; line < kernel_load_address + kernel_size; line += 32) {
        expected.push_back("cache 21 " + hex(line));
        expected.push_back("cache 16 " + hex(line));
    }
    expected.push_back(handoff);

    const Args cases[] = {
        {0, 0, 0, 0},
        {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
        {0x01234567, 0x89abcdef, 0xdeadbeef, 0x80060000},
    };
    for (const Args &args : cases) {
        SCOPED_TRACE(hex(args[0]) + " " + hex(args[1]) + " " + hex(args[2]) + " " + hex(args[3]));
        sim::Board board(options);
        const sim::BootEnd end = l.boot(board, args);
        expect_handoff(end);
        EXPECT_EQ(timeline(board), expected);
        for (unsigned i = 0; i < 4; ++i) {
            EXPECT_EQ(hex(board.gpr(4 + i)), hex(args[i])) << "a" << i;
            EXPECT_EQ(hex(end.args[i]), hex(args[i])) << "a" << i;
        }
        const uint32_t status = board.cp0_status();
        EXPECT_EQ(hex(status & 0x1000001f), hex(0x10000000)) << "CU0 set; KSU, ERL, EXL, IE clear";
        // The kernel is entered by a plain register jump from boot_main: not a call, and not
        // the hazard-barrier form.
        const std::vector<sim::Event> jumps = board.log().of(sim::Event::jump);
        ASSERT_FALSE(jumps.empty());
        EXPECT_EQ(l.linked.elf.symbol_at(jumps.back().pc), "boot_main");
        EXPECT_EQ(jumps.back().op, 8u) << "jr, not jalr";
        EXPECT_EQ(jumps.back().reg, 0u) << "no .hb";
        EXPECT_EQ(hex(jumps.back().address), hex(kernel_load_address));

        // The decoded kernel runs and reports what it was entered with.
        board.log().clear();
        const sim::Run kernel = board.resume();
        EXPECT_EQ(kernel.stop, sim::Stop::spin) << kernel.fault;
        EXPECT_EQ(board.uart().text(), "Demo kernel at 80060000: a0=" + hex(args[0]) + " a1=" + hex(args[1]) +
                                           " a2=" + hex(args[2]) + " a3=" + hex(args[3]) + " status=" + hex(status) +
                                           " config=80008483\n\r");
    }
}

TEST_F(BootFlow, BadHeaderOrDataEndsInItsMessageAndHaltWithoutCacheWork)
{
    const Loader &l = loader();
    const struct {
        const char *name;
        Patch patch;
        std::string message;
        bool decodes; // whether the decoder ran and may have written the kernel's area
    } cases[] = {
        {"properties byte 225", {0, {0xe1}}, "Incorrect LZMA stream properties!\n\r", false},
        {"properties byte 255", {0, {0xff}}, "Incorrect LZMA stream properties!\n\r", false},
        {"range coder's first byte not zero", {13, {0xff}}, "Decompressing kernel... failed, data error!\n\r", true},
        {"declared size 0", {LZMA_SIZE_OFFSET, size_field(0)}, "Incorrect kernel size!\n\r", false},
        {"declared size one above the room", {LZMA_SIZE_OFFSET, size_field(room + 1)}, "Incorrect kernel size!\n\r", false},
        {"declared size unknown (all ones)", {LZMA_SIZE_OFFSET, size_field(~0ull)}, "Incorrect kernel size!\n\r", false},
        {"declared size 2^32: low half 0", {LZMA_SIZE_OFFSET, size_field(1ull << 32)}, "Incorrect kernel size!\n\r", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board(options);
        const sim::BootEnd end = l.boot(board, {0x11111111, 0x22222222, 0x33333333, 0x44444444}, c.patch);
        ASSERT_EQ(end.kind, sim::BootEnd::halt) << sim::to_string(end.kind) << " " << end.message;
        EXPECT_EQ(l.linked.elf.symbol_at(end.pc), "boot_halt");
        EXPECT_EQ(end.message + "\n\r", c.message) << "the message the loader halted on";
        EXPECT_EQ(timeline(board), std::vector<std::string>{banner() + c.message + halt_line});
        if (!c.decodes) {
            Bytes image = l.image;
            std::copy(c.patch.bytes.begin(), c.patch.bytes.end(), image.begin() + l.payload_offset + c.patch.offset);
            EXPECT_EQ(board.read(load_address, uint32_t(image.size())), image) << "the load area was written";
        }
    }
}

TEST_F(BootFlow, MaintainsEveryLineOfDeclaredSizeAndNoneAtOrAboveLinkAddress)
{
    const struct {
        uint32_t data_size;
        uint32_t declared;
        bool end_marker;
        uint32_t pairs;
        uint32_t last_line;
    } cases[] = {
        {1, 1, false, 1, 0x80060000},
        {31, 31, false, 1, 0x80060000},
        {32, 32, false, 1, 0x80060000},
        {33, 33, false, 2, 0x80060020},
        {64, 64, false, 2, 0x80060020},
        {65, 65, false, 3, 0x80060040},
        // An end marker before the declared size: the maintenance still runs to the declared end.
        {130, 630, true, 20, 0x80060260},
        {130, room, true, 774144, 0x817fffe0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("decoded " + std::to_string(c.data_size) + ", declared " + std::to_string(c.declared));
        Bytes data(c.data_size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(0x80 + i * 13);
        std::vector<std::string> switches{"-lc1", "-lp2", "-pb2"};
        if (c.end_marker)
            switches.push_back("-eos");
        Bytes payload = testing_support::lzma_alone_encode(data, switches);
        const Bytes declared = size_field(c.declared);
        std::copy(declared.begin(), declared.end(), payload.begin() + LZMA_SIZE_OFFSET);
        testing_support::ImageBuild build = testing_support::build_image(payload);
        ASSERT_EQ(build.exit_code, 0) << build.output;
        Loader l(build.delivered(), build.linked());

        sim::Board board(options);
        expect_handoff(l.boot(board));
        EXPECT_NE(board.uart().text().find("done!\n\r" + handoff), std::string::npos) << board.uart().text();
        EXPECT_EQ(board.read(kernel_load_address, c.data_size), data);
        if (c.end_marker) {
            // Behind the last decoded byte the load area keeps the image the boot monitor put there.
            const uint32_t end = std::min<uint32_t>(c.declared, uint32_t(l.image.size()));
            EXPECT_EQ(board.read(kernel_load_address + c.data_size, end - c.data_size),
                      Bytes(l.image.begin() + c.data_size, l.image.begin() + end));
        }

        const std::vector<sim::Event> ops = board.log().of(sim::Event::cache);
        ASSERT_EQ(ops.size(), 2 * size_t(c.pairs));
        for (uint32_t i = 0; i < c.pairs; ++i) {
            const sim::Event &d = ops[2 * i], &in = ops[2 * i + 1];
            const uint32_t line = kernel_load_address + 32 * i;
            if (d.op != hit_writeback_inv_d || in.op != hit_invalidate_i || d.address != line || in.address != line) {
                ADD_FAILURE() << "pair " << i << ": " << d.op << " " << hex(d.address) << ", " << in.op << " "
                              << hex(in.address) << "; expected line " << hex(line);
                break;
            }
        }
        EXPECT_EQ(hex(ops.back().address), hex(c.last_line));
        EXPECT_LT(ops.back().address, link_address);
        EXPECT_TRUE(board.log().of(sim::Event::sync).empty());
    }
}

} // namespace
