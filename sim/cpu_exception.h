// MIPS CPU exceptions as Unicorn 2.0.1 reports them, told in MIPS terms.
//
// Unicorn's UC_HOOK_INTR passes QEMU's internal exception number (EXCP_* of target/mips), not
// Cause.ExcCode. Unicorn delivers no exception to the CPU: EPC, Cause and Status stay as they
// were, and the PC it leaves, also inside the hook, is not the faulting instruction's (0, or the
// next instruction after a syscall). CP0 BadVAddr is set for address and TLB errors; uc_reg_read
// cannot read it, a `mfc0` can. The general registers are as they were before the faulting
// instruction. So the faulting instruction is found in the translation block being run: an
// exception raised while translating (reserved instruction, break, syscall, coprocessor
// unusable) ends the block at that instruction; one raised while running (address error, TLB,
// overflow, trap) is the instruction of the block whose operands, from the registers, raise it.
// Where the registers fit more than one of them, every one is named.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// QEMU's numbers that the board tells apart.
namespace excp {
constexpr uint32_t address_error_load = 12;  // AdEL: load or instruction fetch
constexpr uint32_t address_error_store = 13; // AdES
constexpr uint32_t syscall = 17;
constexpr uint32_t breakpoint = 18;
constexpr uint32_t coprocessor_unusable = 19;
constexpr uint32_t reserved_instruction = 20;
constexpr uint32_t overflow = 21;
constexpr uint32_t trap = 22;
constexpr uint32_t tlb_modified = 25;
constexpr uint32_t tlb_load = 26;  // TLBL: load or instruction fetch
constexpr uint32_t tlb_store = 27; // TLBS
} // namespace excp

struct CpuException {
    uint32_t number;                      // Unicorn's (QEMU's) exception number
    uint32_t block;                       // start of the translation block it was raised in
    std::vector<uint32_t> words;          // the block's instructions
    std::array<uint32_t, 32> gpr{};       // the general registers at the exception
    std::optional<uint32_t> bad_vaddr;    // CP0 BadVAddr, where the exception sets it
};

struct ExceptionReport {
    std::string text; // "address error on load at pc 0x80001008, bad address 0x80002002"
    uint32_t pc;      // the faulting instruction; the block's start when it cannot be told
};

// The exception's MIPS name; fetch: an address or TLB error on an instruction fetch.
std::string exception_name(uint32_t number, bool fetch = false);
// Whether the exception sets CP0 BadVAddr.
bool sets_bad_vaddr(uint32_t number);
ExceptionReport describe(const CpuException &e);

} // namespace sim
