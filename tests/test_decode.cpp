// Decoding the payload with decode_payload, run on the simulated board after the header step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "boot/payload.h"
#include "sim/board.h"
#include "sim/loader_boot.h"
#include "image/linked_image.h"
#include "loader/lzma_alone.h"
#include "tests/support/image_build.h"
#include "tests/support/loader_facts.h"

namespace {

using namespace testing_support::state_area;
using testing_support::layout::header_size;

using testing_support::build_image;
using testing_support::lzma_alone_encode;
using testing_support::read_file;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t probability_limit = 2048; // every cell the decoder writes is below it

constexpr uint32_t result(PayloadResult r) { return static_cast<uint32_t>(r); }

// Real big-endian MIPS code, the kind of data a kernel payload holds.
const char *const mips_libc = "/usr/mips-linux-gnu/lib/libc.so.6";
const char *const mips_libm = "/usr/mips-linux-gnu/lib/libm.so.6";

// length 0: to the file's end.
Bytes slice(const char *path, size_t offset, size_t length)
{
    const Bytes all = read_file(path);
    if (length == 0)
        length = all.size() - offset;
    EXPECT_GE(all.size(), offset + length) << path;
    return Bytes(all.begin() + long(offset), all.begin() + long(std::min(all.size(), offset + length)));
}

std::string build(const Bytes &payload)
{
    const auto built = build_image(payload);
    EXPECT_EQ(built.exit_code, 0) << built.output;
    return built.linked();
}

// lzma_alone writes the all-ones size when it adds an end marker; this puts a known one in.
void patch_declared_size(Bytes &payload, uint32_t size)
{
    image::LzmaHeader header = image::LzmaHeader::parse(payload).value();
    header.uncompressed_size = size;
    const Bytes bytes = header.bytes();
    std::copy(bytes.begin(), bytes.end(), payload.begin());
}

// A fresh board with the image loaded at its link address and its state area zeroed, as startup
// leaves it.
struct Loaded {
    image::LinkedImage linked;
    sim::Board board;
    uint32_t state, workspace, stack_bottom, stack_top, output;

    explicit Loaded(const std::string &path)
        : linked(image::LinkedImage::load(path)), state(linked.state_start), workspace(linked.workspace_start),
          stack_bottom(linked.state_end), stack_top(linked.stack_top), output(linked.kernel_load_address)
    {
        sim::load_linked(board, linked.elf);
        board.fill(state, state_size, 0);
    }
    uint32_t field(uint32_t offset) const { return board.read32(state + offset); }
    // The workspace for the lc and lp the header step stored.
    uint32_t cells() const { return LZMA_WORKSPACE_CELLS(field(lc), field(lp)); }

    // The header step, for payloads whose header the image step refuses: the header bytes in
    // RAM are replaced first.
    void read_header(const Bytes &header = {})
    {
        if (!header.empty())
            board.write(linked.payload_start, header);
        ASSERT_EQ(board.call("read_payload_header"), result(PayloadResult::ok));
    }

    // decode_payload with writes allowed only to the first output_bytes of the output, the
    // workspace's cells, the stack and the state area's decoder_workspace word: a write anywhere
    // else stops the run, and the call throws. So every other state word is kept as it was.
    // Afterwards decoder_workspace holds the workspace's address, whatever the result.
    uint32_t decode(uint32_t output_bytes)
    {
        board.watch().watch({{output, output + output_bytes},
                             {workspace, workspace + 4 * cells()},
                             {stack_bottom, stack_top},
                             {state + decoder_workspace, state + decoder_workspace + 4}});
        const uint32_t r = board.call("decode_payload");
        board.watch().unwatch();
        EXPECT_EQ(field(decoder_workspace), workspace);
        return r;
    }
};

// XZ Utils' decoder, an independent one: what it writes, also when it rejects the stream.
Bytes xz_decode(const Bytes &payload, bool must_accept)
{
    const std::string dir = testing_support::temp_dir();
    testing_support::write_file(dir + "/stream.lzma", payload);
    const auto r = testing_support::run_command(
        {"sh", "-c", "xz --format=lzma -dc \"$0\" >\"$1\"", dir + "/stream.lzma", dir + "/stream"});
    if (must_accept) {
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    return read_file(dir + "/stream");
}

struct StreamCase {
    const char *name;
    const char *path;
    size_t offset, length;
    std::vector<std::string> switches;
    uint32_t cells; // the workspace the properties call for
    bool compare_with_xz;
};

void PrintTo(const StreamCase &c, std::ostream *out) { *out << c.name; }

const StreamCase stream_cases[] = {
    {"lc1_lp2_pb2_libc", mips_libc, 0, 0, {"-lc1", "-lp2", "-pb2"}, 7'990, true},
    {"lc3_lp0_pb2", mips_libm, 0, 200'000, {"-lc3", "-lp0", "-pb2"}, 7'990, false},
    {"lc0_lp0_pb0", mips_libm, 100'000, 150'000, {"-lc0", "-lp0", "-pb0"}, 2'614, false},
    {"lc8_lp4_pb4", mips_libc, 500'000, 150'000, {"-lc8", "-lp4", "-pb4"}, 3'147'574, false},
};

class DecodeStream : public testing::TestWithParam<StreamCase> {};

// The output equals the encoder's input, and the decoder writes nothing but the declared output,
// its own cells (each of them), the stack and its workspace address.
TEST_P(DecodeStream, DecodesToOriginalWithinOutputAndWorkspace)
{
    const StreamCase &c = GetParam();
    const Bytes original = slice(c.path, c.offset, c.length);
    const Bytes payload = lzma_alone_encode(original, c.switches);
    Loaded image(build(payload));
    image.read_header();
    ASSERT_EQ(image.cells(), c.cells);
    image.board.fill(image.workspace, 4 * c.cells, 0);

    image.board.reset_lowest_sp();
    const uint64_t start = image.board.instructions();
    EXPECT_EQ(image.decode(uint32_t(original.size())), result(PayloadResult::ok));
    const uint64_t spent = image.board.instructions() - start;

    const Bytes output = image.board.read(image.output, uint32_t(original.size()));
    EXPECT_TRUE(output == original) << "decoded bytes differ from the encoder's input";
    if (c.compare_with_xz) {
        EXPECT_TRUE(output == xz_decode(payload, true)) << "decoded bytes differ from xz's";
    }

    const Bytes cells = image.board.read(image.workspace, 4 * c.cells);
    for (uint32_t i = 0; i < c.cells; ++i) {
        const uint32_t cell = uint32_t(cells[4 * i]) << 24 | uint32_t(cells[4 * i + 1]) << 16 |
                              uint32_t(cells[4 * i + 2]) << 8 | cells[4 * i + 3];
        ASSERT_TRUE(cell != 0 && cell < probability_limit) << "cell " << i << " not written by the decoder";
    }

    const uint32_t stack_used = image.board.stack_pointer() - image.board.lowest_sp();
    EXPECT_LT(stack_used, 1024u);
    std::printf("%s: %zu bytes, %.2f instructions per byte, %u bytes of stack\n", c.name, original.size(),
                double(spent) / double(original.size()), stack_used);
}

INSTANTIATE_TEST_SUITE_P(Properties, DecodeStream, testing::ValuesIn(stream_cases),
                         [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

TEST(DecodeWorkspace, ArbitraryContentsGiveTheSameOutput)
{
    const Bytes original = slice(mips_libc, 300'000, 60'000);
    const std::string linked = build(lzma_alone_encode(original, {"-lc1", "-lp2", "-pb2"}));
    std::mt19937 random(7);
    for (const char *fill : {"zeros", "ones", "random"}) {
        SCOPED_TRACE(fill);
        Loaded image(linked);
        image.read_header();
        Bytes contents(4 * image.cells());
        for (auto &byte : contents)
            byte = fill[0] == 'z' ? 0 : fill[0] == 'o' ? 0xff : uint8_t(random());
        image.board.write(image.workspace, contents);

        EXPECT_EQ(image.decode(uint32_t(original.size())), result(PayloadResult::ok));
        EXPECT_TRUE(image.board.read(image.output, uint32_t(original.size())) == original);
    }
}

TEST(DecodeEndMarker, EndBeforeDeclaredSizeSucceedsAndLeavesRestOfOutput)
{
    const Bytes original = slice(mips_libm, 40'000, 3'368);
    Bytes payload = lzma_alone_encode(original, {"-lc1", "-lp2", "-pb2", "-eos"});
    patch_declared_size(payload, 4'368);
    Loaded image(build(payload));
    image.read_header();
    ASSERT_EQ(image.field(decoded_size), 4'368u);
    image.board.fill(image.output, 4'368 + 64, 0xc3);

    EXPECT_EQ(image.decode(4'368), result(PayloadResult::ok));
    EXPECT_TRUE(image.board.read(image.output, 3'368) == original);
    EXPECT_TRUE(image.board.read(image.output + 3'368, 1'000 + 64) == Bytes(1'064, 0xc3));
}

// Bytes behind a complete stream are never decoded: neither behind one that fills its declared
// output nor behind one whose end marker comes first.
TEST(DecodeTrailingBytes, BytesBehindCompleteStreamChangeNothing)
{
    const Bytes original = slice(mips_libc, 800'000, 30'000);
    std::mt19937 random(11);
    Bytes junk(5'000);
    for (auto &byte : junk)
        byte = uint8_t(random());
    for (bool end_marker : {false, true}) {
        SCOPED_TRACE(end_marker ? "with end marker" : "without end marker");
        std::vector<std::string> switches{"-lc1", "-lp2", "-pb2"};
        if (end_marker)
            switches.push_back("-eos");
        const uint32_t declared = uint32_t(original.size()) + (end_marker ? 1'000 : 0);
        Bytes payload = lzma_alone_encode(original, switches);
        patch_declared_size(payload, declared);
        payload.insert(payload.end(), junk.begin(), junk.end());
        Loaded image(build(payload));
        image.read_header();
        const uint32_t behind = image.output + uint32_t(original.size());
        image.board.fill(behind, 1'256, 0x5a);

        EXPECT_EQ(image.decode(declared), result(PayloadResult::ok));
        EXPECT_TRUE(image.board.read(image.output, uint32_t(original.size())) == original);
        EXPECT_TRUE(image.board.read(behind, 1'256) == Bytes(1'256, 0x5a));
    }
}

struct CutCase {
    const char *name;
    size_t data_bytes; // range-coded bytes kept behind the header; SIZE_MAX: half of them
    bool decodes_some; // false: too short to start the range decoder, nothing is written
};

void PrintTo(const CutCase &c, std::ostream *out) { *out << c.name; }

const CutCase cut_cases[] = {
    {"header_only", 0, false},
    {"four_data_bytes", 4, false},
    {"cut_in_the_middle", SIZE_MAX, true},
};

class DecodeCutStream : public testing::TestWithParam<CutCase> {};

// Input that ends before the stream does is a data error. What was decoded up to there is a
// correct prefix of the original; the output area behind it keeps what it held.
TEST_P(DecodeCutStream, InputEndingFirstIsDataError)
{
    const Bytes original = slice(mips_libc, 1'200'000, 40'000);
    Bytes payload = lzma_alone_encode(original, {"-lc1", "-lp2", "-pb2"});
    const size_t keep = GetParam().data_bytes == SIZE_MAX ? (payload.size() - header_size) / 2 : GetParam().data_bytes;
    payload.resize(header_size + keep);
    Loaded image(build(payload));
    image.read_header();
    const uint8_t fill = 0xe7;
    image.board.fill(image.output, uint32_t(original.size()), fill);

    EXPECT_EQ(image.decode(uint32_t(original.size())), result(PayloadResult::data_error));

    const Bytes output = image.board.read(image.output, uint32_t(original.size()));
    const size_t prefix = size_t(std::mismatch(output.begin(), output.end(), original.begin()).first - output.begin());
    EXPECT_TRUE(std::all_of(output.begin() + long(prefix), output.end(), [&](uint8_t b) { return b == fill; }))
        << "bytes behind the correct prefix of " << prefix << " were written";
    if (GetParam().decodes_some) {
        EXPECT_GT(prefix, original.size() / 4);
        EXPECT_LT(prefix, original.size());
    } else {
        EXPECT_TRUE(output == Bytes(original.size(), fill)) << "nothing may be decoded";
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, DecodeCutStream, testing::ValuesIn(cut_cases),
                         [](const testing::TestParamInfo<CutCase> &info) { return info.param.name; });

// Damaged range-coded data, declared sizes shorter and longer than the stream's: the result is
// one of the two, and every write stays inside the first decoded_size bytes of output (decode()
// throws on any other write).
TEST(DecodeCorruptedStream, WritesStayInsideDeclaredOutput)
{
    const Bytes original = slice(mips_libc, 1'500'000, 20'000);
    const Bytes clean = lzma_alone_encode(original, {"-lc3", "-lp0", "-pb2"});
    Loaded image(build(clean));
    const uint32_t data_start = image.linked.payload_start + header_size;
    std::mt19937 random(23);
    unsigned errors = 0;
    for (unsigned round = 0; round < 48; ++round) {
        Bytes header(clean.begin(), clean.begin() + header_size);
        const uint32_t size = round % 3 == 0 ? uint32_t(original.size())
                              : round % 3 == 1 ? uint32_t(random() % original.size())
                                               : uint32_t(original.size() + random() % 100'000);
        patch_declared_size(header, size);
        Bytes data(clean.begin() + header_size, clean.end());
        for (unsigned flips = 1 + random() % 4; flips != 0; --flips)
            data[1 + random() % (data.size() - 1)] ^= uint8_t(1 + random() % 255);
        SCOPED_TRACE("round " + std::to_string(round) + ", declared size " + std::to_string(size));

        image.board.fill(image.state, state_size, 0);
        image.board.write(data_start, data);
        image.read_header(header);
        const uint32_t r = image.decode(size);
        EXPECT_TRUE(r == result(PayloadResult::ok) || r == result(PayloadResult::data_error)) << r;
        errors += r == result(PayloadResult::data_error);
    }
    EXPECT_GT(errors, 0u) << "no damage was detected: the corruption does not reach the decoder";
}

// The XZ Utils vectors. The all-ones sizes are refused by the image step and by the boot flow;
// decode_payload is run on them by patching their header into an image of the same length.
struct VectorCase {
    const char *file;
    const char *built_as; // the vector the image is built with, when the image step refuses this one
    uint32_t result;
    const char *decoded; // the bytes written to the output; nothing is written behind them
};

void PrintTo(const VectorCase &c, std::ostream *out) { *out << c.file; }

const VectorCase vector_cases[] = {
    {"good-known_size-without_eopm", nullptr, result(PayloadResult::ok), "Hello\nWorld!\n"},
    {"good-known_size-with_eopm", nullptr, result(PayloadResult::ok), "Hello\nWorld!\n"},
    {"bad-too_big_size-with_eopm", nullptr, result(PayloadResult::ok), "Hello\nWorld!\n"},
    {"bad-too_small_size-without_eopm-1", nullptr, result(PayloadResult::ok), "Hello\nWorld!"},
    {"bad-too_small_size-without_eopm-2", nullptr, result(PayloadResult::ok), "Hel"},
    {"bad-too_small_size-without_eopm-3", nullptr, result(PayloadResult::ok), "Hello\nYel"},
    {"good-unknown_size-with_eopm", "good-known_size-with_eopm", result(PayloadResult::ok), "Hello\nWorld!\n"},
    {"bad-unknown_size-without_eopm", "good-known_size-without_eopm", result(PayloadResult::data_error),
     "Hello\nWorld!\n"},
};

class DecodeVector : public testing::TestWithParam<VectorCase> {};

TEST_P(DecodeVector, DecodesAsTheVectorsReadmeSays)
{
    const VectorCase &c = GetParam();
    const std::string dir = testing_support::source_dir() + "/tests/data/lzma-alone/";
    const Bytes vector = read_file(dir + c.file + ".lzma");
    const Bytes built_with = c.built_as ? read_file(dir + c.built_as + ".lzma") : vector;
    ASSERT_EQ(built_with.size(), vector.size());
    const auto built = build_image(dir + (c.built_as ? c.built_as : c.file) + ".lzma");
    ASSERT_EQ(built.exit_code, 0) << built.output;

    Loaded image(built.linked());
    image.board.write(image.linked.payload_start, vector);
    image.read_header();
    const uint8_t fill = 0x99;
    image.board.fill(image.output, 64, fill);

    const std::string decoded = c.decoded;
    EXPECT_EQ(image.decode(uint32_t(decoded.size())), c.result);
    const Bytes output = image.board.read(image.output, 64);
    EXPECT_EQ(std::string(output.begin(), output.begin() + long(decoded.size())), decoded);
    EXPECT_TRUE(std::all_of(output.begin() + long(decoded.size()), output.end(), [&](uint8_t b) { return b == fill; }));
    const Bytes oracle = xz_decode(vector, false);
    EXPECT_EQ(std::string(oracle.begin(), oracle.end()), decoded) << "xz decodes it otherwise";
}

INSTANTIATE_TEST_SUITE_P(XzUtils, DecodeVector, testing::ValuesIn(vector_cases),
                         [](const testing::TestParamInfo<VectorCase> &info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
