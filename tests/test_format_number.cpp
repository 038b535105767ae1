// format_number on the simulated board: the field it renders, the length it returns and the
// bytes of the buffer it leaves alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/loader_boot.h"
#include "tests/support/image_build.h"

namespace {

constexpr uint32_t buffer = 0x80100000; // RAM away from the loader
constexpr uint32_t buffer_size = 256;   // the format engine's field buffer
constexpr uint32_t probe = 320;         // bytes checked from the buffer's start
constexpr uint8_t untouched = 0xa5;
// Far above what any call here needs: a wait or loop that never ends fails quickly.
constexpr sim::Board::Options bounded{.budget = 1'000'000};

struct Case {
    uint32_t value;
    uint32_t base;
    uint32_t negative;
    int32_t width;
    uint32_t left_justify;
    char fill;
    uint32_t upper_case;
    std::string field;
};

class FormatNumber : public ::testing::Test {
protected:
    static void SetUpTestSuite() { elf_ = new image::ElfFile(image::ElfFile::load(testing_support::default_linked_elf())); }
    static void TearDownTestSuite() { delete elf_; }
    void SetUp() override
    {
        sim::load_linked(board_, *elf_);
        board_.fill(buffer, probe, untouched);
    }

    sim::Run start(const Case &c)
    {
        return board_.start_call("format_number", {buffer, c.value, c.base, c.negative, uint32_t(c.width),
                                                   c.left_justify, uint8_t(c.fill), c.upper_case});
    }

    // The probed bytes as they must be: the field, then the untouched fill.
    static std::vector<uint8_t> expected_bytes(const std::string &field)
    {
        std::vector<uint8_t> bytes(field.begin(), field.end());
        bytes.resize(probe, untouched);
        return bytes;
    }

    static image::ElfFile *elf_;
    sim::Board board_{bounded};
};

image::ElfFile *FormatNumber::elf_ = nullptr;

TEST_F(FormatNumber, RendersFieldAndLeavesTheRestOfTheBufferAlone)
{
    const Case cases[] = {
        // zero in every base, and zero-filled
        {0, 2, 0, 0, 0, ' ', 0, "0"},
        {0, 8, 0, 0, 0, ' ', 0, "0"},
        {0, 10, 0, 0, 0, ' ', 0, "0"},
        {0, 16, 0, 0, 0, ' ', 0, "0"},
        {0, 10, 0, 3, 0, '0', 0, "000"},
        // the all-ones word in every base; base 2 gives the longest number part
        {0xffffffff, 10, 0, 0, 0, ' ', 0, "4294967295"},
        {0xffffffff, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
        {0xffffffff, 8, 0, 0, 0, ' ', 0, "37777777777"},
        {0xffffffff, 16, 0, 0, 0, ' ', 0, "ffffffff"},
        {0xffffffff, 16, 0, 0, 0, ' ', 1, "FFFFFFFF"},
        {0x01234567, 16, 0, 0, 0, ' ', 0, "1234567"},
        {0x89abcdef, 16, 0, 0, 0, ' ', 0, "89abcdef"},
        {0x89abcdef, 16, 0, 0, 0, ' ', 1, "89ABCDEF"},
        // the magnitude of the most negative word
        {0x80000000, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        // a width below the number part changes nothing
        {123, 10, 0, 2, 0, ' ', 0, "123"},
        {123, 10, 1, 2, 0, '0', 0, "-123"},
        // zeros go between the sign and the digits
        {7, 10, 1, 3, 0, '0', 0, "-07"},
        {7, 10, 1, 2, 0, '0', 0, "-7"},
        {7, 10, 1, 1, 0, '0', 0, "-7"},
        {7, 10, 1, 0, 0, '0', 0, "-7"},
        // widths that read as negative set no minimum
        {42, 10, 0, -1, 0, ' ', 0, "42"},
        {42, 10, 1, -5, 0, '0', 0, "-42"},
        {42, 10, 0, INT32_MIN, 1, ' ', 0, "42"},
        // the six layouts
        {42, 10, 0, 5, 0, ' ', 0, "   42"},
        {42, 10, 0, 5, 0, '0', 0, "00042"},
        {42, 10, 0, 5, 1, ' ', 0, "42   "},
        {42, 10, 0, 5, 1, '0', 0, "42   "},
        {42, 10, 1, 5, 0, ' ', 0, "  -42"},
        {42, 10, 1, 5, 0, '0', 0, "-0042"},
        {42, 10, 1, 5, 1, ' ', 0, "-42  "},
        {42, 10, 1, 5, 1, '0', 0, "-42  "},
        {0xbef, 16, 0, 6, 0, '0', 1, "000BEF"},
        {0xbef, 16, 0, 6, 1, '0', 1, "BEF   "},
        // any other fill character is written as it is
        {42, 10, 0, 5, 0, '*', 0, "***42"},
        {42, 10, 1, 5, 0, '*', 0, "**-42"},
        {5, 2, 0, 5, 0, '\xe9', 0, "\xe9\xe9" "101"},
        // flags are words: any non-zero value is set
        {42, 10, 0x100, 5, 0x80000000, '0', 0, "-42  "},
        {0xab, 16, 0, 0, 0, ' ', 0x100, "AB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " base " << c.base << " negative " << c.negative << " width "
                                          << c.width << " left " << c.left_justify << " fill '" << c.fill << "'");
        board_.fill(buffer, probe, untouched);
        sim::Run r = start(c);
        ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
        EXPECT_EQ(int32_t(board_.gpr(2)), int32_t(c.field.size()));
        EXPECT_EQ(board_.read(buffer, probe), expected_bytes(c.field));
    }
}

TEST_F(FormatNumber, Width256FillsTheBufferExactly)
{
    sim::Run r = start({5, 10, 1, 256, 0, '0', 0, ""});
    ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
    EXPECT_EQ(board_.gpr(2), 256u);
    EXPECT_EQ(board_.read(buffer, probe), expected_bytes("-" + std::string(254, '0') + "5"));
}

TEST_F(FormatNumber, WidthAboveTheBufferReturnsItsLengthAndWritesNothingBeyondTheBuffer)
{
    const uint32_t stack_bottom = board_.symbol("_state_end");
    const uint32_t stack_top = board_.symbol("_stack_top");
    for (int32_t width : {257, 258, 4096, INT32_MAX}) {
        for (uint32_t left : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " left " << left);
            board_.fill(buffer, probe, untouched);
            board_.watch().watch({{buffer, buffer + buffer_size}, {stack_bottom, stack_top}});
            sim::Run r = start({0xffffffff, 2, 1, width, left, '0', 0, ""});
            board_.watch().unwatch();
            ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
            EXPECT_EQ(int32_t(board_.gpr(2)), width);
            const std::vector<uint8_t> behind = board_.read(buffer + buffer_size, probe - buffer_size);
            EXPECT_EQ(behind, std::vector<uint8_t>(probe - buffer_size, untouched));
        }
    }
}

TEST_F(FormatNumber, BaseBelowTwoReturnsAndStaysInsideTheBuffer)
{
    const uint32_t stack_bottom = board_.symbol("_state_end");
    const uint32_t stack_top = board_.symbol("_stack_top");
    for (uint32_t base : {0u, 1u}) {
        for (uint32_t value : {0u, 1u, 0xffffffffu}) {
            SCOPED_TRACE(::testing::Message() << "base " << base << " value " << value);
            board_.watch().watch({{buffer, buffer + buffer_size}, {stack_bottom, stack_top}});
            sim::Run r = start({value, base, 1, 40, 0, '0', 0, ""});
            board_.watch().unwatch();
            ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
            EXPECT_GE(int32_t(board_.gpr(2)), 40);
            EXPECT_LE(int32_t(board_.gpr(2)), int32_t(buffer_size));
        }
    }
}

} // namespace
