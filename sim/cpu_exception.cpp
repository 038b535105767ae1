/*
 * Turns a CPU exception into a message and the pc to blame. The exception comes with a block of
 * instruction words and the register values but not with the instruction at fault, so that has to
 * be worked out. Each word is decoded and tested against the registers, and a word is dropped when
 * an earlier one would have raised the exception first. describe() drives this and falls back to
 * less exact answers: the block's last instruction or the candidates, then a failed fetch, then
 * the block as a whole.
 */
#include "sim/cpu_exception.h"

#include "sim/engine.h"

namespace sim {
namespace {

// In these masks bit n stands for register $n. Bit 0 stays clear because $0 cannot change, so
// reg_bit(0) is 0 as well.
constexpr uint32_t every_register = 0xfffffffe; // $1..$31

uint32_t reg_bit(unsigned r) { return r ? 1u << r : 0; }
// The MIPS instruction fields. For 0x8fa20010 (lw $2,16($29)) they give opcode 0x23, rs 29, rt 2
// and immediate 16.
unsigned opcode(uint32_t w) { return w >> 26; }
unsigned rs(uint32_t w) { return (w >> 21) & 31; }
unsigned rt(uint32_t w) { return (w >> 16) & 31; }
unsigned rd(uint32_t w) { return (w >> 11) & 31; }
unsigned funct(uint32_t w) { return w & 0x3f; }
// The cast sign-extends: 0xfff0 becomes -16.
int32_t immediate(uint32_t w) { return int16_t(w & 0xffff); }

// The general registers an instruction may write; every register when the board does not know it.
uint32_t written(uint32_t w)
{
    const unsigned op = opcode(w);
    switch (op) {
    case 0x00: // SPECIAL
        switch (funct(w)) {
        // jr, syscall, break, sync, mthi, mtlo, multiplies, divides and traps. HI and LO have no
        // bit in the mask, so writing them counts as no change.
        case 0x08: case 0x0c: case 0x0d: case 0x0f: case 0x11: case 0x13:
        case 0x18: case 0x19: case 0x1a: case 0x1b:
        case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x36: return 0;
        default: return reg_bit(rd(w));
        }
    case 0x01: return rt(w) >= 0x10 && rt(w) <= 0x13 ? reg_bit(31) : 0; // the linking REGIMM branches
    case 0x02: return 0;
    case 0x03: return reg_bit(31);
    case 0x10: case 0x11: case 0x12: // coprocessor moves to a general register (mfc, cfc, mfhc, di/ei)
        return rs(w) == 0x00 || rs(w) == 0x02 || rs(w) == 0x03 || (op == 0x10 && rs(w) == 0x0b) ? reg_bit(rt(w)) : 0;
    case 0x13: return 0; // COP1X
    case 0x1c: // SPECIAL2
        // mul, clz and clo write rd; the multiply-accumulate group below changes only HI and LO.
        if (funct(w) == 0x02 || funct(w) == 0x20 || funct(w) == 0x21)
            return reg_bit(rd(w));
        return funct(w) <= 0x05 || funct(w) == 0x3f ? 0 : every_register;
    case 0x1f: // SPECIAL3
        // ext, ins and rdhwr put their result in rt, while the seb, seh and wsbh group uses rd.
        if (funct(w) == 0x00 || funct(w) == 0x04 || funct(w) == 0x3b)
            return reg_bit(rt(w));
        return funct(w) == 0x20 ? reg_bit(rd(w)) : every_register;
    default: break;
    }
    if ((op >= 0x04 && op <= 0x07) || (op >= 0x14 && op <= 0x17))
        return 0; // branches
    if ((op >= 0x08 && op <= 0x0f) || (op >= 0x20 && op <= 0x26) || op == 0x30 || op == 0x38)
        return reg_bit(rt(w)); // immediate arithmetic, loads, ll, sc
    // Must follow the test above: ll (0x30) and sc (0x38) lie inside this range but do write rt,
    // sc with its success flag.
    if (op >= 0x28 && op <= 0x3f)
        return 0; // stores, cache, pref, coprocessor loads and stores
    // Claiming every register is the cautious answer: an unknown instruction then keeps later
    // candidates in the list instead of wrongly ruling them out.
    return every_register;
}

struct Access {
    bool store;
    unsigned size;
    bool aligned_any; // lwl, lwr, swl, swr: any address, BadVAddr may be the word's
};

// Gives nothing for instructions that are not loads or stores, and also for cache and pref. The
// coprocessor loads and stores are included, with 8 bytes for the doubleword forms.
std::optional<Access> access_of(uint32_t w)
{
    switch (opcode(w)) {
    case 0x20: case 0x24: return Access{false, 1, false};
    case 0x21: case 0x25: return Access{false, 2, false};
    case 0x22: case 0x26: return Access{false, 4, true};
    case 0x23: case 0x30: case 0x31: case 0x32: return Access{false, 4, false};
    case 0x35: case 0x36: return Access{false, 8, false};
    case 0x28: return Access{true, 1, false};
    case 0x29: return Access{true, 2, false};
    case 0x2a: case 0x2e: return Access{true, 4, true};
    case 0x2b: case 0x38: case 0x39: case 0x3a: return Access{true, 4, false};
    case 0x3d: case 0x3e: return Access{true, 8, false};
    default: return std::nullopt;
    }
}

bool is_memory_exception(uint32_t n)
{
    return n == excp::address_error_load || n == excp::address_error_store || n == excp::tlb_load ||
           n == excp::tlb_store || n == excp::tlb_modified;
}

// kseg0 and kseg1 bypass the TLB; only addresses outside them can raise a TLB exception.
bool mapped(uint32_t address) { return address < kseg0_base || address >= kseg1_end; }

// Whether w, run with the registers, raises the exception: then the registers it raised it from.
std::optional<uint32_t> raising_operands(const CpuException &e, uint32_t w)
{
    // An instruction that raised an exception wrote no result, so its operand registers still hold
    // the values it used.
    const uint32_t s = e.gpr[rs(w)], t = e.gpr[rt(w)];
    const uint32_t sources = reg_bit(rs(w)) | reg_bit(rt(w));
    if (is_memory_exception(e.number)) {
        const std::optional<Access> a = access_of(w);
        const bool store = e.number != excp::address_error_load && e.number != excp::tlb_load;
        if (!a || a->store != store)
            return std::nullopt;
        // Unsigned addition wraps modulo 2^32 as the CPU's does: base 0x80000010 with offset -16
        // gives 0x80000000.
        const uint32_t address = s + uint32_t(immediate(w));
        bool raises;
        // A known bad address decides by comparison; lwl at 0x1003 also matches a reported 0x1000.
        // Without one, an address error needs a misaligned address, such as lw at 0x80000002, and
        // a TLB error needs a mapped one.
        if (e.bad_vaddr)
            raises = address == *e.bad_vaddr || (a->aligned_any && (address & ~3u) == (*e.bad_vaddr & ~3u));
        else if (e.number == excp::address_error_load || e.number == excp::address_error_store)
            raises = !a->aligned_any && address % a->size != 0;
        else
            raises = mapped(address);
        // Only the base register counts, since the value a store writes has no part in its
        // address.
        return raises ? std::optional(reg_bit(rs(w))) : std::nullopt;
    }
    const int64_t ss = int32_t(s), st = int32_t(t), imm = immediate(w);
    // The sums are exact in 64 bits, so overflow shows as a value that 32 bits cannot hold:
    // 0x7fffffff + 1 comes back as -0x80000000.
    auto overflows = [](int64_t v) { return v != int32_t(v); };
    if (e.number == excp::overflow) {
        // addi here, add and sub below. The unsigned forms (addiu, addu, subu) never raise
        // overflow and are not tested.
        if (opcode(w) == 0x08 && overflows(ss + imm))
            return reg_bit(rs(w));
        if (opcode(w) == 0x00 && ((funct(w) == 0x20 && overflows(ss + st)) || (funct(w) == 0x22 && overflows(ss - st))))
            return sources;
        return std::nullopt;
    }
    if (e.number == excp::trap) {
        if (opcode(w) == 0x00) {
            bool traps;
            // tge, tgeu, tlt, tltu, teq and tne: ss and st compare as signed values, s and t as
            // unsigned ones.
            switch (funct(w)) {
            case 0x30: traps = ss >= st; break;
            case 0x31: traps = s >= t; break;
            case 0x32: traps = ss < st; break;
            case 0x33: traps = s < t; break;
            case 0x34: traps = s == t; break;
            case 0x36: traps = s != t; break;
            default: return std::nullopt;
            }
            return traps ? std::optional(sources) : std::nullopt;
        }
        if (opcode(w) == 0x01) {
            // The unsigned immediate traps also sign-extend first, so 0xffff is compared as
            // 0xffffffff.
            const uint32_t ui = uint32_t(immediate(w));
            bool traps;
            switch (rt(w)) {
            case 0x08: traps = ss >= imm; break;
            case 0x09: traps = s >= ui; break;
            case 0x0a: traps = ss < imm; break;
            case 0x0b: traps = s < ui; break;
            case 0x0c: traps = s == ui; break;
            case 0x0e: traps = s != ui; break;
            default: return std::nullopt;
            }
            return traps ? std::optional(reg_bit(rs(w))) : std::nullopt;
        }
    }
    // Other exceptions cannot be checked from the registers; they yield no candidate, and
    // describe() then names the whole block.
    return std::nullopt;
}

// The instructions of the block that can have raised the exception: those that raise it with the
// registers as they are, less those that an earlier one rules out. An earlier instruction that
// raises it too and whose operands nothing between changed would have raised it first.
std::vector<size_t> faulting_candidates(const CpuException &e)
{
    // Each entry holds a word's index and the mask of its operands, in block order; the inner loop
    // below relies on that order to stop early.
    std::vector<std::pair<size_t, uint32_t>> raising;
    for (size_t i = 0; i < e.words.size(); ++i)
        if (std::optional<uint32_t> sources = raising_operands(e, e.words[i]))
            raising.emplace_back(i, *sources);
    std::vector<size_t> out;
    for (const auto &[i, sources] : raising) {
        bool ruled_out = false;
        for (const auto &[j, earlier] : raising) {
            if (j >= i)
                break;
            // Counting starts at j itself: a completed lw $2,0($2) has replaced its own base, so
            // the value there now says nothing about the address it used. But after lw $2,0($4), a
            // later lw $3,0($4) is ruled out while $4 stays unchanged, because the first would
            // have failed already.
            uint32_t changed = 0;
            for (size_t k = j; k < i; ++k)
                changed |= written(e.words[k]);
            ruled_out |= (earlier & changed) == 0;
        }
        if (!ruled_out)
            out.push_back(i);
    }
    return out;
}

// Raised while translating: the block ends at the faulting instruction.
bool ends_block(uint32_t n)
{
    return n == excp::reserved_instruction || n == excp::breakpoint || n == excp::syscall ||
           n == excp::coprocessor_unusable;
}

} // namespace

// fetch changes only the names of the two load errors, which the CPU also raises when fetching an
// instruction.
std::string exception_name(uint32_t number, bool fetch)
{
    switch (number) {
    case 0: return "reset";
    case 1: return "soft reset";
    case 2: return "debug single step";
    case 3: return "debug interrupt";
    case 4: return "debug data break on load";
    case 5: return "debug data break on store";
    case 6: return "non-maskable interrupt";
    case 7: return "machine check";
    case 8: return "interrupt";
    case 9: return "deferred watch";
    case 10: return "debug instruction break";
    case 11: return "watch on instruction fetch";
    case excp::address_error_load: return fetch ? "address error on instruction fetch" : "address error on load";
    case excp::address_error_store: return "address error on store";
    case 14: return "TLB refill on instruction fetch";
    case 15: return "bus error on instruction fetch";
    case 16: return "debug breakpoint";
    case excp::syscall: return "syscall";
    case excp::breakpoint: return "breakpoint (break instruction)";
    case excp::coprocessor_unusable: return "coprocessor unusable";
    case excp::reserved_instruction: return "reserved instruction";
    case excp::overflow: return "integer overflow";
    case excp::trap: return "trap";
    case 23: return "floating-point exception";
    case 24: return "watch on data access";
    case excp::tlb_modified: return "TLB modified on store";
    case excp::tlb_load: return fetch ? "TLB refill or invalid on instruction fetch" : "TLB refill or invalid on load";
    case excp::tlb_store: return "TLB refill or invalid on store";
    case 28: return "bus error on load or store";
    case 29: return "thread exception";
    case 30: return "MDMX unusable";
    case 31: return "coprocessor 2 exception";
    case 32: return "cache error";
    case 33: return "DSP disabled";
    case 34: return "MSA disabled";
    case 35: return "MSA floating-point exception";
    case 36: return "TLB execute-inhibit";
    case 37: return "TLB read-inhibit";
    default: return "unknown CPU exception";
    }
}

// The address and TLB errors, also those of instruction fetch (14) and of the inhibit bits (36, 37).
bool sets_bad_vaddr(uint32_t number)
{
    return is_memory_exception(number) || number == 14 || number == 36 || number == 37;
}

ExceptionReport describe(const CpuException &e)
{
    // One past the block's last byte, at 4 bytes per instruction.
    const uint32_t end = e.block + 4 * uint32_t(e.words.size());
    // The bad address is shown only for exceptions that set it; for others the register may still
    // hold an older value.
    const std::string bad = e.bad_vaddr && sets_bad_vaddr(e.number) ? ", bad address " + hex(*e.bad_vaddr) : "";
    // With no words there is no last instruction, and end - 4 would point before the block.
    if (ends_block(e.number) && !e.words.empty()) {
        const uint32_t pc = end - 4;
        std::string text = exception_name(e.number) + " at pc " + hex(pc);
        if (e.number == excp::reserved_instruction)
            text += " (instruction " + hex(e.words.back()) + ")";
        return {text, pc};
    }
    const std::vector<size_t> found = faulting_candidates(e);
    if (!found.empty()) {
        // The earliest candidate becomes the reported pc; the others are only listed in the text.
        const uint32_t pc = e.block + 4 * uint32_t(found[0]);
        std::string text = exception_name(e.number) + " at pc " + hex(pc);
        // Three candidates A, B and C read "at pc A (or pc B, C in the same block)"; with two, the
        // only pass both opens and closes the bracket.
        for (size_t i = 1; i < found.size(); ++i)
            text += (i == 1 ? " (or pc " : ", ") + hex(e.block + 4 * uint32_t(found[i])) +
                    (i + 1 == found.size() ? " in the same block)" : "");
        return {text + bad, pc};
    }
    // An address or TLB error that no load of the block explains: the fetch of the next block.
    if (e.bad_vaddr && (e.number == excp::address_error_load || e.number == excp::tlb_load))
        return {exception_name(e.number, true) + " at pc " + hex(*e.bad_vaddr) + bad +
                    (e.words.empty() ? "" : " (reached from the block at " + hex(e.block) + ")"),
                *e.bad_vaddr};
    if (e.words.empty())
        return {exception_name(e.number) + " at pc " + hex(e.block) + bad, e.block};
    // Nothing singles out an instruction, so the text gives the block's range and the returned pc
    // is merely its start.
    return {exception_name(e.number) + " in the block at " + hex(e.block) + "-" + hex(end - 1) + bad, e.block};
}

} // namespace sim
