// uart_put_char and console_write on the simulated board: the words stored to the transmit
// holding register, the line status polls around each store, and the runs that send nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/loader_boot.h"
#include "tests/support/image_build.h"

namespace {

using Words = std::vector<uint32_t>;

constexpr uint32_t scratch = 0x80100000;     // RAM away from the loader
constexpr uint32_t unmapped = 0x84000000;    // beyond the 64 MiB of RAM: any read faults
// Far above what any call here needs: a wait or loop that never ends fails quickly.
constexpr sim::Board::Options bounded{.budget = 1'000'000};

class ConsoleWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { elf_ = new image::ElfFile(image::ElfFile::load(testing_support::default_linked_elf())); }
    static void TearDownTestSuite() { delete elf_; }
    void SetUp() override { sim::load_linked(board_, *elf_); }

    sim::Run write(const std::string &run, uint32_t first = 0)
    {
        board_.write(scratch, std::vector<uint8_t>(run.begin(), run.end()));
        return board_.start_call("console_write", {first, scratch, uint32_t(run.size())});
    }

    static image::ElfFile *elf_;
    sim::Board board_{bounded};
};

image::ElfFile *ConsoleWrite::elf_ = nullptr;

TEST_F(ConsoleWrite, SendsEachCharacterSignExtendedWithCrBehindEveryLf)
{
    using namespace std::string_literals;
    const struct {
        std::string run;
        Words words;
    } cases[] = {
        {"A", {0x41}},
        {"\n", {0x0a, 0x0d}},
        {"\r", {0x0d}},
        {"\r\n", {0x0d, 0x0a, 0x0d}},
        {"\n\nA", {0x0a, 0x0d, 0x0a, 0x0d, 0x41}},
        {"\x80\xe9\xff\x7f", {0xffffff80, 0xffffffe9, 0xffffffff, 0x7f}},
        {"A\0B"s, {0x41, 0x00, 0x42}},
        {"\0\0"s, {0x00, 0x00}},
        {"\x01\x1b", {0x01, 0x1b}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.run));
        sim::Board board(bounded);
        sim::load_linked(board, *elf_);
        board.write(scratch, std::vector<uint8_t>(c.run.begin(), c.run.end()));
        sim::Run r = board.start_call("console_write", {0, scratch, uint32_t(c.run.size())});
        ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
        EXPECT_EQ(board.uart().words(), c.words);
        // One poll before and one after every store, even when the register was just seen empty.
        EXPECT_EQ(board.uart().lsr_reads(), 2 * c.words.size());
        EXPECT_TRUE(board.uart().faults().empty());
    }
}

TEST_F(ConsoleWrite, FirstArgumentHasNoEffect)
{
    for (uint32_t first : {0u, 1u, 0x80000000u, 0xffffffffu, scratch}) {
        SCOPED_TRACE(first);
        sim::Board board(bounded);
        sim::load_linked(board, *elf_);
        board.write_string(scratch, "ok\n");
        board.call("console_write", {first, scratch, 3});
        EXPECT_EQ(board.uart().words(), (Words{'o', 'k', 0x0a, 0x0d}));
    }
}

TEST_F(ConsoleWrite, SingleNulRunTouchesNoUartRegister)
{
    using namespace std::string_literals;
    sim::Run r = write("\0"s);
    ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
    EXPECT_TRUE(board_.uart().words().empty());
    EXPECT_EQ(board_.uart().lsr_reads(), 0u);
}

TEST_F(ConsoleWrite, CountZeroOrNegativeReadsNoCharacterAndSendsNothing)
{
    for (uint32_t count : {0u, 0xffffffffu, 0xfffffffeu, 0x80000001u, 0x80000000u}) {
        SCOPED_TRACE(int32_t(count));
        sim::Board board(bounded);
        sim::load_linked(board, *elf_);
        sim::Run r = board.start_call("console_write", {0, unmapped, count});
        ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
        EXPECT_TRUE(board.uart().words().empty());
        EXPECT_EQ(board.uart().lsr_reads(), 0u);
    }
}

TEST_F(ConsoleWrite, CountCoversExactlyTheRun)
{
    // The byte behind the run is an unmapped page: reading it would fault.
    const uint32_t run = 0x84000000 - 2;
    board_.write(run, std::vector<uint8_t>{'h', 'i'});
    sim::Run r = board_.start_call("console_write", {0, run, 2});
    ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
    EXPECT_EQ(board_.uart().text(), "hi");
}

TEST_F(ConsoleWrite, PutCharStoresTheWordUnchanged)
{
    for (uint32_t word : {0x41u, 0xffffffe9u, 0x0000000du, 0x12345678u}) {
        board_.log().clear();
        board_.call("uart_put_char", {word});
        EXPECT_EQ(board_.uart().words(), Words{word});
    }
}

TEST_F(ConsoleWrite, PutCharWaitsForTheHoldingRegisterBeforeAndAfterTheStore)
{
    // Busy for 3 reads at entry and for 5 reads after the store: 3 + 1 polls before it, 5 + 1 after.
    board_.uart().set_busy(5, 3);
    board_.call("uart_put_char", {0x41});
    EXPECT_EQ(board_.uart().words(), Words{0x41});
    EXPECT_EQ(board_.uart().lsr_reads(), 10u);
}

TEST_F(ConsoleWrite, PutCharStoresNothingWhileTheRegisterStaysBusy)
{
    board_.uart().set_busy(0, 0xffffffff);
    board_.set_budget(100'000);
    sim::Run r = board_.start_call("uart_put_char", {0x41});
    EXPECT_EQ(r.stop, sim::Stop::budget);
    EXPECT_TRUE(board_.uart().words().empty());
    EXPECT_GT(board_.uart().lsr_reads(), 1000u);
}

TEST_F(ConsoleWrite, PutCharDoesNotReturnUntilTheStoreIsTaken)
{
    board_.uart().set_busy(0xffffffff, 0);
    board_.set_budget(100'000);
    sim::Run r = board_.start_call("uart_put_char", {0x41});
    EXPECT_EQ(r.stop, sim::Stop::budget);
    EXPECT_EQ(board_.uart().words(), Words{0x41});
}

} // namespace
