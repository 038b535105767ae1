// The simulated board: a big-endian MIPS32 core (24Kc by default) on Unicorn, RAM at physical
// address 0 (served through kseg0 and kseg1), the SoC UART at physical 0x18020000 and a small
// boot-monitor ROM at physical 0x1fc00000.
//
// Addresses taken and returned by the board are the CPU's virtual addresses in kseg0 or kseg1
// unless a name says physical.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/elf_file.h"

struct uc_struct;

namespace sim {

// A Unicorn call failed, or the board was used outside what it models. The message says which.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint32_t physical(uint32_t address) { return address & 0x1fffffff; }

constexpr uint32_t uart_physical = 0x18020000;
constexpr uint32_t monitor_physical = 0x1fc00000; // boot ROM page: monitor stub and sentinel
constexpr uint32_t monitor_base = 0xbfc00000;
constexpr uint32_t sentinel_address = monitor_base + 0xff0; // return address of call()

enum class Stop {
    returned,   // reached the sentinel return address
    spin,       // entered a branch to itself (a halt)
    breakpoint, // reached an address given to break_at()
    budget,     // the instruction budget ran out
    fault,      // a memory fault, a write outside the watched ranges, or a CPU exception
};

const char *to_string(Stop stop);

struct Run {
    Stop stop;
    uint32_t pc;           // where execution stopped
    uint64_t instructions; // executed in this run (see Board::instructions())
    std::string fault;     // what went wrong, for Stop::fault
};

// What the board saw, in the order it happened.
struct Event {
    enum Kind {
        uart_write, // value: the 32-bit word stored to the transmit holding register
        cache,      // op: operation code; address: the effective address
        sync,
        ehb,
        mtc0, // reg, sel: the register; value: the word written
        jump, // a register jump: op 8 jr, 9 jalr; reg: its hint field (0x10: .hb); address: the target
    };
    Kind kind;
    uint32_t pc;
    uint32_t value = 0;
    uint32_t address = 0;
    unsigned op = 0;
    unsigned reg = 0;
    unsigned sel = 0;
};

struct Range {
    uint32_t begin; // virtual address
    uint32_t end;   // exclusive
};

class Board {
public:
    struct Options {
        uint32_t ram_size = 64u << 20;
        int cpu_model = -1; // a UC_CPU_MIPS_* value; -1: the 24Kc
        uint64_t budget = 4'000'000'000ull; // instructions per run()
    };

    Board();
    explicit Board(Options options);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // --- memory ---
    void write(uint32_t address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
    void write32(uint32_t address, uint32_t value); // big-endian
    uint32_t read32(uint32_t address) const;
    void write_string(uint32_t address, std::string_view text); // with its NUL
    void fill(uint32_t address, uint32_t size, uint8_t value);

    // Loads every PT_LOAD segment at its physical address (offset by shift bytes, modulo 2^32),
    // and makes the file the program whose symbols call() and symbol() use.
    void load(const image::ElfFile &elf, uint32_t shift = 0);
    // Makes elf the program whose symbols are used, without loading it.
    void use_symbols(const image::ElfFile &elf);
    uint32_t symbol(std::string_view name) const;
    const image::ElfFile *program() const { return program_; }

    // --- registers ---
    uint32_t reg(int uc_reg) const;
    void set_reg(int uc_reg, uint32_t value);
    uint32_t gpr(unsigned number) const; // $0..$31
    void set_gpr(unsigned number, uint32_t value);
    uint32_t pc() const;
    uint32_t cp0_status() const;

    // --- running ---
    // Runs from start until one of the Stop reasons; resuming at a breakpoint's address runs on.
    Run run(uint32_t start);
    // Runs the rest of the budget from the current pc.
    Run resume();
    void break_at(uint32_t address);
    // Removes a breakpoint that break_at() set: execution runs on through its address.
    void clear_break(uint32_t address);
    void set_budget(uint64_t instructions) { budget_ = instructions; }
    // Executed since construction, counted from block sizes: a run that stops at a breakpoint
    // leaves out the rest of its last block, and the delay slots that hooked branch-likely
    // instructions annul are left out (hook_branch_likely()). Budget and spin stops count
    // whole blocks.
    uint64_t instructions() const { return total_instructions_; }

    // Hooks the branch-likely instructions (beql, bnel, blezl, bgtzl, bltzl, bgezl, bltzall,
    // bgezall) among the words of code, which runs at vaddr + i. Each time one is not taken,
    // the delay slot that it annuls, which its block's size includes, is taken off the count.
    // The condition is evaluated from the registers before the branch, so the code must not
    // change while it is hooked.
    void hook_branch_likely(uint32_t vaddr, std::span<const uint8_t> code);
    uint64_t annulled_slots() const { return annulled_slots_; } // taken off the count so far

    // Calls a function with O32 arguments: a0-a3, further words at sp + 16 on. The stack pointer
    // is stack_pointer(): the program's _stack_top - 16, or 16 bytes below the top of RAM. The
    // return address is the sentinel. Returns the run; v0 holds the result.
    Run start_call(uint32_t function, std::initializer_list<uint32_t> args);
    Run start_call(std::string_view function, std::initializer_list<uint32_t> args);
    // As start_call, and requires the function to return: throws sim::Error otherwise.
    uint32_t call(std::string_view function, std::initializer_list<uint32_t> args = {});
    uint32_t stack_pointer() const;
    // Lowest sp seen at a block start since reset_lowest_sp(), which also starts the tracking.
    uint32_t lowest_sp() const { return lowest_sp_; }
    void reset_lowest_sp()
    {
        lowest_sp_ = 0xffffffff;
        track_sp_ = true;
    }

    // Boots as the boot monitor does: a0-a3 from args, optional Status and Config presets
    // written by a stub in the monitor ROM, then a jump to entry.
    Run boot(uint32_t entry, std::array<uint32_t, 4> args, std::optional<uint32_t> status = {},
             std::optional<uint32_t> config = {});

    // --- watching ---
    // Records cache, sync, ehb and mtc0 executed at vaddr + i for the words of code.
    void trace_code(uint32_t vaddr, std::span<const uint8_t> code);
    // Records the register jumps (jr, jalr, and their .hb forms) executed in code at vaddr.
    void trace_jumps(uint32_t vaddr, std::span<const uint8_t> code);
    // Any write outside ranges stops the run with Stop::fault. Replaces earlier ranges.
    void watch_writes(std::vector<Range> ranges);
    void unwatch_writes();

    // --- UART ---
    // After each write, the line status register reports busy for this many reads; `now`
    // makes the next reads busy as well.
    void set_uart_busy(unsigned reads_after_write, unsigned now = 0);
    std::vector<uint32_t> uart_words() const;
    std::string uart_text() const; // bits 7..0 of each word
    unsigned lsr_reads() const { return lsr_reads_; }
    const std::vector<std::string> &uart_faults() const { return uart_faults_; }
    // Called with each character as it is written (the command-line program prints it).
    void on_uart(std::function<void(uint8_t)> sink) { uart_sink_ = std::move(sink); }

    const std::vector<Event> &events() const { return events_; }
    std::vector<Event> events(Event::Kind kind) const;
    void clear_events() { events_.clear(); }


private:
    struct Hooks;
    struct Likely;
    void check(int err, const char *call) const;
    void add_code_hook(uint32_t address);
    void on_block(uint32_t address, uint32_t size);
    void on_code(uint32_t address);
    void on_branch_likely(uint32_t address, uint32_t word);
    void uncount(uint64_t instructions);
    void on_write(uint32_t address, int size);
    static uint64_t mmio_read(uc_struct *, uint64_t offset, unsigned size, void *self);
    static void mmio_write(uc_struct *, uint64_t offset, unsigned size, uint64_t value, void *self);

    Options options_;
    uc_struct *uc_ = nullptr;
    const image::ElfFile *program_ = nullptr;
    uint64_t budget_;
    uint64_t run_instructions_ = 0;
    uint64_t total_instructions_ = 0;
    uint32_t last_block_ = 0xffffffff;
    uint32_t block_end_ = 0;         // end of the block last entered
    uint64_t annulled_slots_ = 0;
    std::optional<uint32_t> annulled_at_; // branch-likely whose slot was taken off in this block
    uint32_t lowest_sp_ = 0xffffffff;
    bool track_sp_ = false;
    std::optional<Stop> stop_;
    std::string fault_;
    std::vector<uint32_t> breakpoints_;
    std::optional<uint32_t> skip_breakpoint_;
    std::vector<uint32_t> traced_;
    std::vector<uint32_t> traced_jumps_;
    std::vector<Range> watched_;
    bool watching_ = false;
    std::vector<Event> events_;
    unsigned busy_after_write_ = 0;
    unsigned busy_left_ = 0;
    unsigned lsr_reads_ = 0;
    std::vector<std::string> uart_faults_;
    std::function<void(uint8_t)> uart_sink_;
    std::unique_ptr<Hooks> hooks_;
};

} // namespace sim
