/*
 * Builds the simulated board from its parts and gives tests one way to run code on it. Options are
 * checked before any part is constructed, and then RAM and the boot monitor's page are mapped into
 * the engine. load() only copies bytes, while use_symbols() supplies the names that calls by name
 * need and fault messages use. Calls and boots both end in run(): a call first sets up O32
 * arguments and stack, a boot first has the monitor's jump prepared.
 */
#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "sim/o32.h"

namespace sim {
namespace {

constexpr uint32_t page_size = 0x1000;
// RAM is mapped in chunks: changing the protection of part of a region copies the whole region,
// so small regions keep write watching cheap.
constexpr uint32_t ram_chunk = 0x100000;

bool overlaps(uint32_t begin, uint32_t end, uint32_t other_begin, uint32_t other_end)
{
    // Both ranges exclude their end, so ranges that merely touch do not overlap: 0-0x1000 and
    // 0x1000-0x2000 give false.
    return begin < other_end && other_begin < end;
}

std::string physical_range(uint32_t begin, uint32_t end) { return "physical " + hex(begin) + "-" + hex(end - 1); }

} // namespace

Board::Options Board::checked(Options options)
{
    // RAM starts at physical 0, so its size is also its end, and this limit keeps it below the
    // boot ROM's page.
    if (options.ram_size == 0 || options.ram_size % page_size || options.ram_size > monitor_physical)
        throw Error("board: the RAM size " + hex(options.ram_size) + " is not a multiple of 4 KiB from 4 KiB up to " +
                    hex(monitor_physical) + " (the boot ROM's page)");
    // Only a kseg1 base is compared here; another value goes on unchanged to the Uart constructor.
    if (options.uart_base >= kseg1_base && options.uart_base < kseg1_end) {
        const uint32_t start = Uart::mapping_start(options.uart_base), end = Uart::mapping_end(options.uart_base);
        const std::string uart =
            "board: the UART at " + hex(options.uart_base) + " (" + physical_range(start, end) + ")";
        if (overlaps(start, end, 0, options.ram_size))
            throw Error(uart + " overlaps RAM (" + physical_range(0, options.ram_size) + ")");
        if (overlaps(start, end, monitor_physical, monitor_physical + monitor_size))
            throw Error(uart + " overlaps the boot ROM's page (" +
                        physical_range(monitor_physical, monitor_physical + monitor_size) + ")");
    }
    if (options.cpu_model < 0)
        options.cpu_model = UC_CPU_MIPS32_24KC;
    return options;
}

Board::Board() : Board(Options{}) {}

// Members are built in the order the class declares them: options_ must come first because the
// others read it, and log_ before uart_ and trace_, which take it.
Board::Board(Options options)
    : options_(checked(options)), engine_(options_.cpu_model), uart_(engine_, log_, options_.uart_base),
      trace_(engine_, log_), watch_(engine_, options_.ram_size)
{
    engine_.set_budget(options_.budget);
    // The last chunk may be shorter: 0x180000 bytes of RAM become chunks of 0x100000 and 0x80000.
    for (uint32_t chunk = 0; chunk < options_.ram_size; chunk += ram_chunk)
        engine_.map_memory(chunk, std::min(ram_chunk, options_.ram_size - chunk));
    engine_.map_memory(monitor_physical, monitor_size);
    engine_.set_probe_area(probe_address);
}

bool Board::in_ram(uint32_t address, uint32_t size) const
{
    // The 64-bit sum cannot wrap for a large size. A kseg1 address never passes as kseg0, since
    // its offset there is at least 0x20000000, beyond the largest RAM.
    for (uint32_t segment : {kseg0_base, kseg1_base})
        if (address >= segment && uint64_t(address - segment) + size <= options_.ram_size)
            return true;
    return false;
}

std::string Board::ram_range() const
{
    return hex(kseg0_base) + "-" + hex(kseg0_base + options_.ram_size - 1) + " or " + hex(kseg1_base) + "-" +
           hex(kseg1_base + options_.ram_size - 1) + " (" + std::to_string(options_.ram_size >> 20) + " MiB)";
}

void Board::load(const image::ElfFile &elf, uint32_t shift)
{
    for (const image::ElfFile::Segment &s : elf.segments()) {
        write(s.vaddr + shift, s.bytes);
        // Memory beyond the segment's file bytes (.bss) must read as zero, even where an earlier
        // load left data.
        if (s.memsz > s.bytes.size())
            fill(s.vaddr + shift + uint32_t(s.bytes.size()), s.memsz - uint32_t(s.bytes.size()), 0);
    }
}

void Board::use_symbols(image::ElfFile program)
{
    program_ = std::make_shared<const image::ElfFile>(std::move(program));
}

uint32_t Board::symbol(std::string_view name) const
{
    if (!program_)
        throw Error("board: no program to take symbols from");
    return program_->symbol(name);
}

uint32_t Board::cp0_status() const { return engine_.reg(UC_MIPS_REG_CP0_STATUS); }

Run Board::run(uint32_t start)
{
    Run r = engine_.run(start, sentinel_address);
    if (r.stop == Stop::fault && program_) {
        const std::string where = program_->symbol_at(r.pc);
        if (!where.empty())
            r.fault += " in " + where;
    }
    return r;
}

// With 64 MiB of RAM the default is 0x83fffff0.
uint32_t Board::stack_pointer() const { return stack_pointer_.value_or(kseg0_base + options_.ram_size - 16); }

Run Board::start_call(uint32_t function, std::initializer_list<uint32_t> args)
{
    set_up_o32_call(engine_, stack_pointer(), sentinel_address, args);
    return run(function);
}

Run Board::start_call(std::string_view function, std::initializer_list<uint32_t> args)
{
    return start_call(symbol(function), args);
}

uint32_t Board::call(std::string_view function, std::initializer_list<uint32_t> args)
{
    const Run r = start_call(function, args);
    // Any other stop, a breakpoint included, throws, because v0 holds no result until the function
    // has returned.
    if (r.stop != Stop::returned)
        throw Error(std::string(function) + " did not return: " + to_string(r.stop) + " at " + hex(r.pc) +
                    (r.fault.empty() ? "" : ": " + r.fault));
    return o32_result(engine_);
}

Run Board::boot(uint32_t entry, std::array<uint32_t, 4> args, std::optional<uint32_t> status,
                std::optional<uint32_t> config)
{
    // The run starts at the address the monitor setup returns, not directly at entry.
    return run(prepare_monitor_jump(engine_, {entry, args, status, config}));
}

} // namespace sim
