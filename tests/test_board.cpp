// The simulated board: its instruction count (branch-likely delay slots, breakpoint stops), its
// record of register jumps, the accesses its UART accepts and where the UART may be, and how it
// reports a CPU exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

constexpr uint32_t code_address = 0x80001000;

// or t9, ra, zero; <branch> a0, a1 to "jr t9"; slot: ori v0, zero, 1; fall-through: ori v1, zero,
// 1 and ori v1, v1, 2; then jr t9; nop. Taken: 5 instructions, v0 = 1, v1 = 0. Not taken: 6,
// v1 = 3, and v0 = 1 unless the branch is a branch-likely, which annuls its slot.
std::vector<uint8_t> branch_program(uint32_t branch)
{
    const uint32_t words[] = {0x03e0c825, branch, 0x34020001, 0x34030001, 0x34630002, 0x03200008, 0x00000000};
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(w >> shift));
    return bytes;
}

// Branch word with rs = a0, rt = a1 (or the REGIMM code), offset 3: to the "jr t9".
constexpr uint32_t two_register(uint32_t op) { return op << 26 | 4u << 21 | 5u << 16 | 3; }
constexpr uint32_t regimm(uint32_t rt) { return 1u << 26 | 4u << 21 | rt << 16 | 3; }
constexpr uint32_t one_register(uint32_t op) { return op << 26 | 4u << 21 | 3; }

struct BranchCase {
    const char *name;
    uint32_t word;
    uint32_t a0, a1;
    bool taken;
    bool likely;
};

void PrintTo(const BranchCase &c, std::ostream *out) { *out << c.name; }

const BranchCase branch_cases[] = {
    {"beql_equal", two_register(0x14), 7, 7, true, true},
    {"beql_different", two_register(0x14), 7, 8, false, true},
    {"bnel_different", two_register(0x15), 7, 8, true, true},
    {"bnel_equal", two_register(0x15), 7, 7, false, true},
    {"blezl_zero", one_register(0x16), 0, 0, true, true},
    {"blezl_most_negative", one_register(0x16), 0x80000000, 0, true, true},
    {"blezl_one", one_register(0x16), 1, 0, false, true},
    {"bgtzl_one", one_register(0x17), 1, 0, true, true},
    {"bgtzl_zero", one_register(0x17), 0, 0, false, true},
    {"bgtzl_all_ones", one_register(0x17), 0xffffffff, 0, false, true},
    {"bltzl_all_ones", regimm(0x02), 0xffffffff, 0, true, true},
    {"bltzl_zero", regimm(0x02), 0, 0, false, true},
    {"bgezl_zero", regimm(0x03), 0, 0, true, true},
    {"bgezl_most_negative", regimm(0x03), 0x80000000, 0, false, true},
    {"bltzall_all_ones", regimm(0x12), 0xffffffff, 0, true, true},
    {"bltzall_largest", regimm(0x12), 0x7fffffff, 0, false, true},
    {"bgezall_largest", regimm(0x13), 0x7fffffff, 0, true, true},
    {"bgezall_all_ones", regimm(0x13), 0xffffffff, 0, false, true},
    // Plain branches run their slot either way: they are not hooked.
    {"beq_different", two_register(0x04), 7, 8, false, false},
    {"bltzal_zero", regimm(0x10), 0, 0, false, false},
};

class BranchCount : public testing::TestWithParam<BranchCase> {};

TEST_P(BranchCount, CountsExactlyTheInstructionsThatRan)
{
    const BranchCase &c = GetParam();
    sim::Board board;
    const auto code = branch_program(c.word);
    board.write(code_address, code);
    board.hook_branch_likely(code_address, code);

    const sim::Run r = board.start_call(code_address, {c.a0, c.a1});
    ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;

    const bool slot_ran = c.taken || !c.likely;
    EXPECT_EQ(board.gpr(2), slot_ran ? 1u : 0u) << "delay slot";
    EXPECT_EQ(board.gpr(3), c.taken ? 0u : 3u) << "fall-through path";
    const uint64_t expected = c.taken ? 5 : (c.likely ? 6 : 7);
    EXPECT_EQ(r.instructions, expected);
    EXPECT_EQ(board.instructions(), expected);
    EXPECT_EQ(board.annulled_slots(), c.likely && !c.taken ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BranchCount, testing::ValuesIn(branch_cases),
                         [](const testing::TestParamInfo<BranchCase> &info) { return info.param.name; });

// A stop counts what ran before the breakpoint, not its whole block; resuming there counts the
// rest, also when the breakpoint is on a branch-likely that then annuls its slot.
TEST(BreakpointCount, StopCountsOnlyWhatRanBeforeAndResumingAddsTheRest)
{
    struct StopCase {
        uint32_t offset;
        uint64_t before;
    };
    for (const StopCase s : {StopCase{4, 1}, StopCase{12, 2}, StopCase{16, 3}}) {
        sim::Board board;
        const auto code = branch_program(two_register(0x14));
        board.write(code_address, code);
        board.hook_branch_likely(code_address, code);
        board.break_at(code_address + s.offset);

        sim::Run first = board.start_call(code_address, {7, 8});
        ASSERT_EQ(first.stop, sim::Stop::breakpoint) << first.fault;
        EXPECT_EQ(first.pc, code_address + s.offset);
        EXPECT_EQ(first.instructions, s.before) << "stop at +" << s.offset;
        EXPECT_EQ(board.instructions(), s.before) << "stop at +" << s.offset;

        sim::Run rest = board.resume();
        ASSERT_EQ(rest.stop, sim::Stop::returned) << rest.fault;
        EXPECT_EQ(board.instructions(), 6u) << "stop at +" << s.offset;
        EXPECT_EQ(board.annulled_slots(), 1u) << "stop at +" << s.offset;
        EXPECT_EQ(board.gpr(2), 0u) << "stop at +" << s.offset;
    }
}

// A cleared breakpoint no longer stops the run.
TEST(BreakpointCount, ClearedBreakpointRunsThrough)
{
    sim::Board board;
    const auto code = branch_program(two_register(0x14));
    board.write(code_address, code);
    board.break_at(code_address + 12);
    board.clear_break(code_address + 12);
    const sim::Run r = board.start_call(code_address, {7, 7});
    EXPECT_EQ(r.stop, sim::Stop::returned) << r.fault;
    EXPECT_EQ(r.instructions, 5u);
}

} // namespace

namespace {

// Register jumps are recorded with their form and target: jr a0 / jalr a0, plain and .hb.
TEST(BoardJumps, RegisterJumpsAreRecordedWithFormAndTarget)
{
    const struct {
        const char *name;
        uint32_t word;
        unsigned op, hint;
    } cases[] = {
        {"jr a0", 0x00800008, 8, 0},
        {"jr.hb a0", 0x00800408, 8, 0x10},
        {"jalr a0", 0x0080f809, 9, 0},
        {"jalr.hb a0", 0x0080fc09, 9, 0x10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        const uint8_t code[] = {uint8_t(c.word >> 24), uint8_t(c.word >> 16), uint8_t(c.word >> 8), uint8_t(c.word),
                                0, 0, 0, 0};
        board.write(code_address, code);
        board.trace().trace_jumps(code_address, code);
        const sim::Run r = board.start_call(code_address, {sim::sentinel_address});
        ASSERT_EQ(r.stop, sim::Stop::returned) << r.fault;
        const std::vector<sim::Event> jumps = board.log().of(sim::Event::jump);
        ASSERT_EQ(jumps.size(), 1u);
        EXPECT_EQ(jumps[0].pc, code_address);
        EXPECT_EQ(jumps[0].op, c.op);
        EXPECT_EQ(jumps[0].reg, c.hint);
        EXPECT_EQ(jumps[0].address, sim::sentinel_address);
    }
}

} // namespace

namespace {

// The UART takes 32-bit stores to its transmit holding register and 32-bit loads of its line
// status register; any other access is a fault that ends the run.
TEST(BoardUart, OnlyWordAccessesToTheTwoRegistersAreAccepted)
{
    const struct {
        const char *name;
        uint32_t access; // with t1 = 0xb8020000 and t0 = 0x41
        bool accepted;
    } cases[] = {
        {"sw to THR", 0xad280000, true},
        {"lw of LSR", 0x8d280014, true},
        {"sb to THR", 0xa1280000, false},
        {"lhu of LSR", 0x95280014, false},
        {"lw of the receive register", 0x8d280000, false},
        {"sw to the line control register", 0xad28000c, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        const uint32_t words[] = {0x3c09b802, 0x24080041, c.access, 0x03e00008, 0x00000000};
        for (uint32_t i = 0; i < 5; ++i)
            board.write32(code_address + 4 * i, words[i]);
        const sim::Run r = board.start_call(code_address, {});
        EXPECT_EQ(r.stop, c.accepted ? sim::Stop::returned : sim::Stop::fault) << r.fault;
        EXPECT_EQ(board.uart().faults().empty(), c.accepted);
    }
}

} // namespace

namespace {

void write_words(sim::Board &board, uint32_t address, const std::vector<uint32_t> &words)
{
    for (size_t i = 0; i < words.size(); ++i)
        board.write32(address + 4 * uint32_t(i), words[i]);
}

// A UART at any word-aligned kseg1 base has its registers there, also off a page boundary; the
// rest of its page is no register, and the default base is then nothing.
TEST(BoardUart, RegistersAreAtTheChosenBase)
{
    const struct {
        const char *name;
        uint32_t base;    // of the board's UART
        uint32_t written; // t1: the code stores to t1 + 0 and loads t1 + 0x14
        bool accepted;
    } cases[] = {
        {"default base", 0xb8020000, 0xb8020000, true},
        {"base off a page boundary", 0xb8030100, 0xb8030100, true},
        {"below the base in its page", 0xb8030100, 0xb80300f0, false},
        {"the default base on a board with another", 0xb8030100, 0xb8020000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board(sim::Board::Options{.uart_base = c.base});
        write_words(board, code_address,
                    {0x3c090000 | (c.written >> 16), 0x35290000 | (c.written & 0xffff), // t1 = written
                     0x24080041, 0xad280000, 0x8d2a0014, // t0 = 0x41; sw t0, 0(t1); lw t2, 0x14(t1)
                     0x03e00008, 0x00000000});
        const sim::Run r = board.start_call(code_address, {});
        EXPECT_EQ(r.stop, c.accepted ? sim::Stop::returned : sim::Stop::fault) << r.fault;
        EXPECT_EQ(board.uart().words(), c.accepted ? std::vector<uint32_t>{0x41} : std::vector<uint32_t>{});
        EXPECT_EQ(board.uart().lsr_reads(), c.accepted ? 1u : 0u);
        EXPECT_EQ(board.gpr(10), c.accepted ? 0x20u : 0u) << "LSR: THRE";
    }
}

TEST(BoardUart, BaseThatIsNotAnUncachedAddressOfItsOwnIsRefused)
{
    const struct {
        const char *name;
        uint32_t ram_size, base;
        std::string message;
    } cases[] = {
        {"in RAM", 64u << 20, 0xa0001000, "the UART at 0xa0001000 (physical 0x00001000-0x00001fff) overlaps RAM "
                                          "(physical 0x00000000-0x03ffffff)"},
        {"RAM grown over the default UART", 0x18100000, 0xb8020000, "overlaps RAM (physical 0x00000000-0x180fffff)"},
        {"the boot ROM's page", 64u << 20, 0xbfc00000, "overlaps the boot ROM's page"},
        {"registers running into the boot ROM's page", 64u << 20, 0xbfbffff0, "overlaps the boot ROM's page"},
        {"kseg0", 64u << 20, 0x98020000, "0x98020000 is not a word-aligned kseg1 address"},
        {"not word-aligned", 64u << 20, 0xb8020002, "0xb8020002 is not a word-aligned kseg1 address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            sim::Board board(sim::Board::Options{.ram_size = c.ram_size, .uart_base = c.base});
            ADD_FAILURE() << "accepted";
        } catch (const sim::Error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A CPU exception is told by its MIPS name, with the faulting instruction's address, also in the
// middle of a block, and the bad address where the exception has one.
TEST(BoardException, IsNamedWithTheFaultingPcAndTheBadAddress)
{
    const struct {
        const char *name;
        std::vector<uint32_t> code; // at code_address, entered with a0 and a1
        uint32_t a0, a1;
        uint32_t pc;
        std::string text;
        std::optional<uint32_t> bad_address;
    } cases[] = {
        {"unaligned lw behind an aligned one", {0x24020005, 0x8ca90000, 0x8c880002}, 0x80002000, 0x80002000,
         0x80001008, "address error on load", 0x80002002},
        {"the first of two unaligned loads through one register", {0x8c880002, 0x8c890002}, 0x80002000, 0,
         0x80001000, "address error on load", 0x80002002},
        {"unaligned sw", {0x00000000, 0x00000000, 0xac850001}, 0x80002000, 0x12345678, 0x80001008,
         "address error on store", 0x80002001},
        {"reserved instruction", {0x00000000, 0xfc000000}, 0, 0, 0x80001004, "reserved instruction", {}},
        {"break", {0x00000000, 0x00000000, 0x0000000d}, 0, 0, 0x80001008, "breakpoint (break instruction)", {}},
        {"syscall", {0x0000000c}, 0, 0, 0x80001000, "syscall", {}},
        {"tne a0, zero", {0x00000000, 0x00800036}, 1, 0, 0x80001004, "trap", {}},
        {"add v0, a0, a0", {0x00000000, 0x00841020}, 0x7fffffff, 0, 0x80001004, "integer overflow", {}},
        {"mfc1 with CU1 clear", {0x44024000}, 0, 0, 0x80001000, "coprocessor unusable", {}},
        {"jr to an unaligned address", {0x00800008, 0x00000000}, 0x80001002, 0, 0x80001002,
         "address error on instruction fetch", 0x80001002},
        {"lw from kuseg with ERL clear", {0x40806000, 0x000000c0, 0x8c880000}, 0x00001000, 0, 0x80001008,
         "TLB refill or invalid on load", 0x00001000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Board board;
        std::vector<uint32_t> code = c.code;
        code.insert(code.end(), {0x03e00008, 0x00000000});
        write_words(board, code_address, code);
        const sim::Run r = board.start_call(code_address, {c.a0, c.a1});
        ASSERT_EQ(r.stop, sim::Stop::fault) << sim::to_string(r.stop);
        EXPECT_EQ(sim::hex(r.pc), sim::hex(c.pc));
        EXPECT_EQ(r.fault.rfind(c.text + " at pc " + sim::hex(c.pc), 0), 0u) << r.fault;
        if (c.bad_address)
            EXPECT_NE(r.fault.find(", bad address " + sim::hex(*c.bad_address)), std::string::npos) << r.fault;
        else
            EXPECT_EQ(r.fault.find("bad address"), std::string::npos) << r.fault;
        EXPECT_EQ(r.fault.find("or pc"), std::string::npos) << r.fault;
    }
}

} // namespace
