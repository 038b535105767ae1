// The payload reader and the LZMA-alone header step, run on the simulated board.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "boot/payload.h"
#include "sim/board.h"
#include "sim/loader_boot.h"
#include "image/linked_image.h"
#include "tests/support/image_build.h"
#include "tests/support/loader_facts.h"

namespace {

using namespace testing_support::state_area;
using testing_support::layout::header_size;

using testing_support::build_image;


constexpr uint32_t result(PayloadResult r) { return static_cast<uint32_t>(r); }

using Header = std::array<uint8_t, header_size>;

// A fresh board with an image loaded at its link address and its state area zeroed, as startup
// leaves it.
struct Loaded {
    image::LinkedImage linked;
    sim::Board board;
    uint32_t state, payload_start, payload_end;

    explicit Loaded(const std::string &path)
        : linked(image::LinkedImage::load(path)), state(linked.state_start), payload_start(linked.payload_start),
          payload_end(linked.payload_end)
    {
        sim::load_linked(board, linked.elf);
        board.fill(state, state_size, 0);
    }
    uint32_t field(uint32_t offset) const { return board.read32(state + offset); }

    // Runs read_payload_header with writes allowed only to the stack and to the given words of
    // the state area.
    uint32_t read_header(const std::vector<uint32_t> &writable_fields)
    {
        std::vector<sim::Range> allowed{{linked.state_end, linked.stack_top}};
        for (uint32_t offset : writable_fields)
            allowed.push_back({state + offset, state + offset + 4});
        board.watch().watch(allowed);
        const uint32_t r = board.call("read_payload_header");
        board.watch().unwatch();
        return r;
    }
};

// An image whose payload is a real stream of the given length; the header tests patch its first
// 13 bytes in RAM, since the image step refuses some of the headers they need.
std::string image_with_payload_length(size_t length)
{
    std::vector<unsigned char> payload =
        testing_support::lzma_alone_encode(std::vector<unsigned char>(4096, 'x'), {"-lc1", "-lp2", "-pb2"});
    EXPECT_GE(payload.size(), header_size);
    payload.resize(length, 0);
    const auto built = build_image(payload);
    EXPECT_EQ(built.exit_code, 0) << built.output;
    return built.linked();
}

const std::string &shared_image()
{
    static const std::string linked = image_with_payload_length(64);
    return linked;
}

struct HeaderCase {
    const char *name;
    Header header;
    bool passes;
    uint32_t lc, lp, pb;
    uint32_t decoded_size;
};

void PrintTo(const HeaderCase &c, std::ostream *out) { *out << c.name; }

const HeaderCase header_cases[] = {
    {"properties_0", {0x00, 0x00, 0x00, 0x80, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0}, true, 0, 0, 0, 16},
    {"properties_0x5d", {0x5d, 0x00, 0x00, 0x10, 0x00, 0x0d, 0, 0, 0, 0, 0, 0, 0}, true, 3, 0, 2, 13},
    {"delivered_image_header",
     {0x6d, 0x00, 0x00, 0x80, 0x00, 0xcd, 0x1e, 0x36, 0x01, 0, 0, 0, 0},
     true,
     1,
     2,
     2,
     20'324'045},
    {"properties_224_largest", {0xe0, 0x00, 0x00, 0x80, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0}, true, 8, 4, 4, 16},
    {"properties_225_refused", {0xe1, 0x00, 0x00, 0x80, 0x00, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}, false, 0, 0,
     0, 0x12345678},
    {"properties_255_refused_as_unsigned",
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     false,
     0,
     0,
     0,
     0xffffffff},
    {"size_bytes_little_endian", {0x5d, 0xff, 0xff, 0xff, 0xff, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}, true, 3, 0, 2,
     0x04030201},
    {"high_size_half_ignored", {0x5d, 0x00, 0x00, 0x10, 0x00, 0x10, 0, 0, 0, 0x01, 0, 0, 0}, true, 3, 0, 2, 16},
    {"all_ones_size_passes",
     {0x5d, 0x00, 0x00, 0x10, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
     true,
     3,
     0,
     2,
     0xffffffff},
    {"zero_size_and_dictionary_pass", {0x5d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 3, 0, 2, 0},
};

class HeaderStep : public testing::TestWithParam<HeaderCase> {};

// Whatever the properties byte, the whole header is taken and the size stored; lc, lp and pb
// are written only when the byte passes.
TEST_P(HeaderStep, TakesWholeHeaderAndSplitsOnlyValidProperties)
{
    const HeaderCase &c = GetParam();
    Loaded image(shared_image());
    image.board.write(image.payload_start, c.header);

    std::vector<uint32_t> writable{payload_remaining, payload_cursor, decoded_size};
    if (c.passes)
        writable.insert(writable.end(), {lc, lp, pb});
    const uint32_t r = image.read_header(writable);

    EXPECT_EQ(r, result(c.passes ? PayloadResult::ok : PayloadResult::bad_properties));
    EXPECT_EQ(image.field(payload_cursor), image.payload_start + header_size);
    EXPECT_EQ(image.field(payload_remaining), image.payload_end - image.payload_start - header_size);
    EXPECT_EQ(image.field(decoded_size), c.decoded_size);
    EXPECT_EQ(image.field(lc), c.lc);
    EXPECT_EQ(image.field(lp), c.lp);
    EXPECT_EQ(image.field(pb), c.pb);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderStep, testing::ValuesIn(header_cases),
                         [](const testing::TestParamInfo<HeaderCase> &info) { return info.param.name; });

// Every properties byte: below 225 it splits as lc = d mod 9, lp = (d div 9) mod 5,
// pb = d div 45; from 225 on it is refused.
TEST(HeaderStepProperties, EveryByteSplitsByTheFormatsRuleOrIsRefused)
{
    Loaded image(shared_image());
    for (uint32_t d = 0; d < 256; ++d) {
        SCOPED_TRACE("properties byte " + std::to_string(d));
        image.board.fill(image.state, state_size, 0);
        image.board.fill(image.payload_start, 1, uint8_t(d));
        const uint32_t r = image.board.call("read_payload_header");
        const bool passes = d < 225;
        EXPECT_EQ(r, result(passes ? PayloadResult::ok : PayloadResult::bad_properties));
        EXPECT_EQ(image.field(lc), passes ? d % 9 : 0);
        EXPECT_EQ(image.field(lp), passes ? d / 9 % 5 : 0);
        EXPECT_EQ(image.field(pb), passes ? d / 45 : 0);
    }
}

TEST(HeaderStepLength, PayloadOfOnlyItsHeaderIsReadToItsEnd)
{
    Loaded image(image_with_payload_length(header_size));
    ASSERT_EQ(image.payload_end - image.payload_start, header_size);

    EXPECT_EQ(image.read_header({payload_remaining, payload_cursor, decoded_size, lc, lp, pb}),
              result(PayloadResult::ok));
    EXPECT_EQ(image.field(payload_remaining), 0u);
    EXPECT_EQ(image.field(payload_cursor), image.payload_end);
    EXPECT_EQ(image.field(decoded_size), 4096u);
}

TEST(PayloadReader, ReturnsByteAtCursorZeroExtendedAndMovesOneUnit)
{
    Loaded image(shared_image());
    const uint32_t at = image.payload_start + 20;
    image.board.fill(at, 1, 0xff);
    image.board.write32(image.state + payload_cursor, at);
    image.board.write32(image.state + payload_remaining, 7);

    EXPECT_EQ(image.board.call("payload_next_byte"), 0xffu);
    EXPECT_EQ(image.field(payload_cursor), at + 1);
    EXPECT_EQ(image.field(payload_remaining), 6u);
}

} // namespace
