// The simulated board: a big-endian MIPS32 core (24Kc by default) on Unicorn, RAM at physical
// address 0 (served through kseg0 and kseg1), the SoC UART (at kseg1 0xb8020000 unless chosen
// otherwise) and the boot ROM page at physical 0x1fc00000 with the boot monitor's stub.
//
// The board is its parts: the engine (memory, registers, runs, breakpoints, the exact count),
// the UART, the event log with the code tracer, the write watch, O32 calls and the boot monitor.
// It offers the engine's everyday operations itself; the UART, the log, the tracer and the
// write watch are reached by name.
//
// Addresses taken and returned by the board are the CPU's virtual addresses in kseg0 or kseg1
// unless a name says physical.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/elf_file.h"
#include "sim/engine.h"
#include "sim/monitor.h"
#include "sim/trace.h"
#include "sim/uart.h"
#include "sim/write_watch.h"

namespace sim {

class Board {
public:
    struct Options {
        uint32_t ram_size = 64u << 20;
        int cpu_model = -1;                 // a UC_CPU_MIPS32_* value; -1: the 24Kc
        uint64_t budget = 4'000'000'000ull; // instructions per run()
        uint32_t uart_base = Uart::default_base;
    };

    // Throws sim::Error when the RAM size is not whole pages below the boot ROM, or the UART is
    // not in kseg1 or shares a page with RAM or the boot ROM.
    Board();
    explicit Board(Options options);
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // --- parts ---
    Uart &uart() { return uart_; }
    const Uart &uart() const { return uart_; }
    EventLog &log() { return log_; }
    const EventLog &log() const { return log_; }
    CodeTrace &trace() { return trace_; }
    WriteWatch &watch() { return watch_; }

    // Whether the size bytes from address are RAM, through kseg0 or kseg1.
    bool in_ram(uint32_t address, uint32_t size = 1) const;
    // "0x80000000-0x83ffffff or 0xa0000000-0xa3ffffff (64 MiB)"
    std::string ram_range() const;

    // --- memory ---
    void write(uint32_t address, std::span<const uint8_t> bytes) { engine_.write(address, bytes); }
    std::vector<uint8_t> read(uint32_t address, uint32_t size) const { return engine_.read(address, size); }
    void write32(uint32_t address, uint32_t value) { engine_.write32(address, value); } // big-endian
    uint32_t read32(uint32_t address) const { return engine_.read32(address); }
    void write_string(uint32_t address, std::string_view text) { engine_.write_string(address, text); }
    void fill(uint32_t address, uint32_t size, uint8_t value) { engine_.fill(address, size, value); }

    // --- the program ---
    // Loads every PT_LOAD segment at its physical address, offset by shift bytes (modulo 2^32).
    void load(const image::ElfFile &elf, uint32_t shift = 0);
    // Makes the file the program whose symbols calls, symbol() and fault messages use; the board
    // keeps it (shares it) for as long as it uses it.
    void use_symbols(std::shared_ptr<const image::ElfFile> program) { program_ = std::move(program); }
    void use_symbols(image::ElfFile program);
    uint32_t symbol(std::string_view name) const;

    // --- registers ---
    uint32_t gpr(unsigned number) const { return engine_.gpr(number); } // $0..$31
    void set_gpr(unsigned number, uint32_t value) { engine_.set_gpr(number, value); }
    uint32_t cp0_status() const;

    // --- running ---
    // Runs from start until one of the Stop reasons (Stop::returned: at the sentinel return
    // address); resuming at a breakpoint's address runs on. A fault names the program's function
    // it happened in.
    Run run(uint32_t start);
    // Runs the rest of the budget from the current pc.
    Run resume() { return run(engine_.pc()); }
    void break_at(uint32_t address) { engine_.break_at(address); }
    void clear_break(uint32_t address) { engine_.clear_break(address); }
    bool breaks_at(uint32_t address) const { return engine_.breaks_at(address); }
    void set_budget(uint64_t instructions) { engine_.set_budget(instructions); }
    uint64_t budget() const { return engine_.budget(); }
    uint64_t instructions() const { return engine_.instructions(); } // see Engine::instructions()
    void hook_branch_likely(uint32_t vaddr, std::span<const uint8_t> code) { engine_.hook_branch_likely(vaddr, code); }
    uint64_t annulled_slots() const { return engine_.annulled_slots(); }
    uint32_t lowest_sp() const { return engine_.lowest_sp(); }
    void reset_lowest_sp() { engine_.reset_lowest_sp(); }

    // --- calls ---
    // Calls a function with O32 arguments at stack_pointer(); it returns to the sentinel. v0
    // holds the result.
    Run start_call(uint32_t function, std::initializer_list<uint32_t> args);
    Run start_call(std::string_view function, std::initializer_list<uint32_t> args);
    // As start_call, and requires the function to return: throws sim::Error otherwise.
    uint32_t call(std::string_view function, std::initializer_list<uint32_t> args = {});
    // The calls' stack pointer: set_stack_pointer()'s, or 16 bytes below the top of RAM.
    uint32_t stack_pointer() const;
    void set_stack_pointer(uint32_t sp) { stack_pointer_ = sp; }

    // --- the boot monitor ---
    // Boots as the boot monitor does: a0-a3 from args, optional Status and Config presets
    // written by its stub, then a jump to entry.
    Run boot(uint32_t entry, std::array<uint32_t, 4> args, std::optional<uint32_t> status = {},
             std::optional<uint32_t> config = {});

private:
    static Options checked(Options options);

    Options options_;
    Engine engine_;
    EventLog log_;
    Uart uart_;
    CodeTrace trace_;
    WriteWatch watch_;
    std::shared_ptr<const image::ElfFile> program_;
    std::optional<uint32_t> stack_pointer_;
};

} // namespace sim
