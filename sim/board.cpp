#include "sim/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace sim {
namespace {

constexpr uint32_t page_size = 0x1000;
constexpr uint32_t ram_chunk = 0x100000;
constexpr uint32_t uart_size = 0x1000;
constexpr uint32_t uart_thr = 0x00;
constexpr uint32_t uart_lsr = 0x14;
constexpr uint32_t lsr_ready = 0x20;  // THRE alone: code must test no other bit
constexpr uint32_t lsr_busy = 0xdf;   // every bit but THRE
constexpr uint32_t branch_to_self = 0x1000ffff; // b . (beq $0, $0, -1)

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// Instruction classes the board records.
bool is_cache(uint32_t w) { return (w >> 26) == 0x2f; }
bool is_sync(uint32_t w) { return (w & 0xfffff83f) == 0x0000000f; }
bool is_ehb(uint32_t w) { return w == 0x000000c0; }
bool is_mtc0(uint32_t w) { return (w & 0xffe007f8) == 0x40800000; }
bool is_register_jump(uint32_t w) // jr rs (rt, rd 0) or jalr rd, rs (rt 0), any hint
{
    return (w & 0xfc1ff83f) == 0x00000008 || (w & 0xfc1f003f) == 0x00000009;
}

uint32_t word_at(std::span<const uint8_t> code, size_t i)
{
    return uint32_t(code[i]) << 24 | uint32_t(code[i + 1]) << 16 | uint32_t(code[i + 2]) << 8 | code[i + 3];
}

void insert_sorted(std::vector<uint32_t> &addresses, uint32_t address)
{
    auto at = std::lower_bound(addresses.begin(), addresses.end(), address);
    if (at == addresses.end() || *at != address)
        addresses.insert(at, address);
}

// Branch-likely instructions: beql, bnel, blezl, bgtzl (opcodes 0x14-0x17; rt 0 for the last
// two), and bltzl, bgezl, bltzall, bgezall (REGIMM, rt 0x02, 0x03, 0x12, 0x13).
constexpr uint32_t op_regimm = 0x01;
bool is_branch_likely(uint32_t w)
{
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    if (op == 0x14 || op == 0x15)
        return true;
    if (op == 0x16 || op == 0x17)
        return rt == 0;
    return op == op_regimm && (rt == 0x02 || rt == 0x03 || rt == 0x12 || rt == 0x13);
}

} // namespace

const char *to_string(Stop stop)
{
    switch (stop) {
    case Stop::returned: return "returned";
    case Stop::spin: return "spin";
    case Stop::breakpoint: return "breakpoint";
    case Stop::budget: return "budget";
    case Stop::fault: return "fault";
    }
    return "?";
}

struct Board::Likely {
    Board *board;
    uint32_t word;
};

struct Board::Hooks {
    std::vector<uc_hook> watch; // exact-range write hooks of partly watched pages
    std::vector<std::pair<uint32_t, uc_hook>> code;
    std::vector<std::pair<uint32_t, std::unique_ptr<Likely>>> likely; // sorted by address
};

Board::Board() : Board(Options{}) {}

Board::Board(Options options) : options_(options), budget_(options.budget), hooks_(std::make_unique<Hooks>())
{
    if (options_.ram_size == 0 || options_.ram_size % page_size || options_.ram_size > uart_physical)
        throw Error("board: RAM size must be a multiple of 4 KiB up to " + hex(uart_physical));
    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, options_.cpu_model < 0 ? int(UC_CPU_MIPS32_24KC) : options_.cpu_model),
          "uc_ctl_set_cpu_model");
    // RAM in chunks: changing the protection of part of a region copies the whole region, so
    // small regions keep write watching cheap.
    for (uint32_t chunk = 0; chunk < options_.ram_size; chunk += ram_chunk)
        check(uc_mem_map(uc_, chunk, std::min(ram_chunk, options_.ram_size - chunk), UC_PROT_ALL),
              "uc_mem_map(RAM)");
    check(uc_mem_map(uc_, monitor_physical, page_size, UC_PROT_ALL), "uc_mem_map(monitor)");
    check(uc_mmio_map(uc_, uart_physical, uart_size, &Board::mmio_read, this, &Board::mmio_write, this),
          "uc_mmio_map(UART)");

    uc_hook h;
    auto block = +[](uc_engine *, uint64_t address, uint32_t size, void *self) {
        static_cast<Board *>(self)->on_block(uint32_t(address), size);
    };
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(block), this, 1, 0), "uc_hook_add(block)");

    auto invalid = +[](uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
        Board *b = static_cast<Board *>(self);
        const char *what = type == UC_MEM_WRITE_PROT   ? "write outside the watched ranges"
                           : type == UC_MEM_READ_UNMAPPED ? "read of unmapped memory"
                           : type == UC_MEM_WRITE_UNMAPPED ? "write to unmapped memory"
                           : type == UC_MEM_FETCH_UNMAPPED ? "fetch from unmapped memory"
                                                           : "memory fault";
        uint64_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        b->stop_ = Stop::fault;
        b->fault_ = std::string(what) + " at " + hex(address) + " (" + std::to_string(size) + " bytes) by pc " +
                    hex(pc);
        return false;
    };
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(invalid), this, 1, 0),
          "uc_hook_add(invalid memory)");

    auto interrupt = +[](uc_engine *uc, uint32_t intno, void *self) {
        Board *b = static_cast<Board *>(self);
        uint64_t pc = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
        b->stop_ = Stop::fault;
        b->fault_ = "CPU exception " + std::to_string(intno) + " at pc " + hex(pc);
        uc_emu_stop(uc);
    };
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(interrupt), this, 1, 0),
          "uc_hook_add(interrupt)");
}

Board::~Board()
{
    if (uc_)
        uc_close(uc_);
}

void Board::check(int err, const char *call) const
{
    if (err != UC_ERR_OK)
        throw Error(std::string("unicorn: ") + call + ": " + uc_strerror(uc_err(err)));
}

// --- memory -----------------------------------------------------------------------------------

void Board::write(uint32_t address, std::span<const uint8_t> bytes)
{
    check(uc_mem_write(uc_, physical(address), bytes.data(), bytes.size()), "uc_mem_write");
}

std::vector<uint8_t> Board::read(uint32_t address, uint32_t size) const
{
    std::vector<uint8_t> bytes(size);
    check(uc_mem_read(uc_, physical(address), bytes.data(), size), "uc_mem_read");
    return bytes;
}

void Board::write32(uint32_t address, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    write(address, bytes);
}

uint32_t Board::read32(uint32_t address) const
{
    auto b = read(address, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void Board::write_string(uint32_t address, std::string_view text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    write(address, bytes);
}

void Board::fill(uint32_t address, uint32_t size, uint8_t value)
{
    std::vector<uint8_t> bytes(size, value);
    write(address, bytes);
}

void Board::load(const image::ElfFile &elf, uint32_t shift)
{
    for (const image::ElfFile::Segment &s : elf.segments()) {
        write(s.vaddr + shift, s.bytes);
        if (s.memsz > s.bytes.size())
            fill(s.vaddr + shift + uint32_t(s.bytes.size()), s.memsz - uint32_t(s.bytes.size()), 0);
    }
    program_ = &elf;
}

void Board::use_symbols(const image::ElfFile &elf) { program_ = &elf; }

uint32_t Board::symbol(std::string_view name) const
{
    if (!program_)
        throw Error("board: no program loaded");
    return program_->symbol(name);
}

// --- registers --------------------------------------------------------------------------------

uint32_t Board::reg(int uc_reg) const
{
    uint64_t value = 0;
    check(uc_reg_read(uc_, uc_reg, &value), "uc_reg_read");
    return uint32_t(value);
}

void Board::set_reg(int uc_reg, uint32_t value)
{
    uint64_t v = value;
    check(uc_reg_write(uc_, uc_reg, &v), "uc_reg_write");
}

uint32_t Board::gpr(unsigned number) const { return number == 0 ? 0 : reg(UC_MIPS_REG_0 + int(number)); }
void Board::set_gpr(unsigned number, uint32_t value)
{
    if (number != 0)
        set_reg(UC_MIPS_REG_0 + int(number), value);
}
uint32_t Board::pc() const { return reg(UC_MIPS_REG_PC); }
uint32_t Board::cp0_status() const { return reg(UC_MIPS_REG_CP0_STATUS); }

// --- running ----------------------------------------------------------------------------------

void Board::on_block(uint32_t address, uint32_t size)
{
    run_instructions_ += size / 4;
    total_instructions_ += size / 4;
    block_end_ = address + size;
    annulled_at_.reset();
    if (track_sp_) {
        uint32_t sp = gpr(29);
        lowest_sp_ = std::min(lowest_sp_, sp);
    }
    if (address == last_block_) {
        uint32_t word = 0;
        uint8_t b[4];
        if (uc_mem_read(uc_, physical(address), b, 4) == UC_ERR_OK)
            word = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        if (word == branch_to_self) {
            stop_ = Stop::spin;
            uc_emu_stop(uc_);
        }
    }
    last_block_ = address;
    if (run_instructions_ > budget_ && !stop_) {
        stop_ = Stop::budget;
        uc_emu_stop(uc_);
    }
}

void Board::on_code(uint32_t address)
{
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) {
        if (skip_breakpoint_ == address) {
            skip_breakpoint_.reset();
        } else if (!stop_) {
            // The instruction here and the rest of its block do not run in this run.
            stop_ = Stop::breakpoint;
            if (address < block_end_)
                uncount((block_end_ - address) / 4);
            if (annulled_at_ == address) {
                run_instructions_ += 1;
                total_instructions_ += 1;
                --annulled_slots_;
            }
            uc_emu_stop(uc_);
            return;
        }
    }
    const bool traced = std::binary_search(traced_.begin(), traced_.end(), address);
    const bool jump = std::binary_search(traced_jumps_.begin(), traced_jumps_.end(), address);
    if (!traced && !jump)
        return;
    uint32_t w = read32(address);
    Event e{};
    e.pc = address;
    if (jump && is_register_jump(w)) {
        e.kind = Event::jump;
        e.op = w & 0x3f;
        e.reg = (w >> 6) & 31;
        e.address = gpr((w >> 21) & 31);
    } else if (!traced) {
        return;
    } else if (is_cache(w)) {
        e.kind = Event::cache;
        e.op = (w >> 16) & 31;
        e.address = gpr((w >> 21) & 31) + uint32_t(int32_t(int16_t(w & 0xffff)));
    } else if (is_sync(w)) {
        e.kind = Event::sync;
        e.op = (w >> 6) & 31;
    } else if (is_ehb(w)) {
        e.kind = Event::ehb;
    } else if (is_mtc0(w)) {
        e.kind = Event::mtc0;
        e.reg = (w >> 11) & 31;
        e.sel = w & 7;
        e.value = gpr((w >> 16) & 31);
    } else {
        return; // the word here changed since it was traced
    }
    events_.push_back(e);
}

void Board::uncount(uint64_t instructions)
{
    run_instructions_ -= instructions;
    total_instructions_ -= instructions;
}

// A branch-likely about to run; a stop requested at its address keeps it from running.
void Board::on_branch_likely(uint32_t address, uint32_t word)
{
    if (stop_)
        return;
    const uint32_t op = word >> 26, rt = (word >> 16) & 31;
    const uint32_t s = gpr((word >> 21) & 31);
    bool taken;
    switch (op) {
    case 0x14: taken = s == gpr(rt); break;
    case 0x15: taken = s != gpr(rt); break;
    case 0x16: taken = int32_t(s) <= 0; break;
    case 0x17: taken = int32_t(s) > 0; break;
    default: taken = (rt & 1) ? int32_t(s) >= 0 : int32_t(s) < 0; break; // REGIMM: bgez* odd
    }
    if (taken)
        return;
    uncount(1);
    ++annulled_slots_;
    annulled_at_ = address;
}

void Board::hook_branch_likely(uint32_t vaddr, std::span<const uint8_t> code)
{
    auto likely = +[](uc_engine *, uint64_t address, uint32_t, void *data) {
        const Likely *l = static_cast<const Likely *>(data);
        l->board->on_branch_likely(uint32_t(address), l->word);
    };
    auto &hooked = hooks_->likely;
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        uint32_t w = word_at(code, i);
        if (!is_branch_likely(w))
            continue;
        uint32_t address = vaddr + uint32_t(i);
        auto at = std::lower_bound(hooked.begin(), hooked.end(), address,
                                   [](const auto &entry, uint32_t a) { return entry.first < a; });
        if (at != hooked.end() && at->first == address)
            continue;
        auto data = std::make_unique<Likely>(Likely{this, w});
        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(likely), data.get(), address, address),
              "uc_hook_add(branch-likely)");
        hooked.emplace(at, address, std::move(data));
        check(uc_ctl_remove_cache(uc_, address, uint64_t(address) + 4), "uc_ctl_remove_cache");
    }
}

void Board::clear_break(uint32_t address)
{
    breakpoints_.erase(std::remove(breakpoints_.begin(), breakpoints_.end(), address), breakpoints_.end());
    if (skip_breakpoint_ == address)
        skip_breakpoint_.reset();
}

void Board::break_at(uint32_t address)
{
    if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end())
        return;
    breakpoints_.push_back(address);
    add_code_hook(address);
}

void Board::add_code_hook(uint32_t address)
{
    for (auto &[a, h] : hooks_->code)
        if (a == address)
            return;
    auto code = +[](uc_engine *, uint64_t address, uint32_t, void *self) {
        static_cast<Board *>(self)->on_code(uint32_t(address));
    };
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(code), this, address, address),
          "uc_hook_add(code)");
    hooks_->code.emplace_back(address, h);
    // Code translated before the hook existed would run on without it.
    check(uc_ctl_remove_cache(uc_, address, uint64_t(address) + 4), "uc_ctl_remove_cache");
}

void Board::trace_code(uint32_t vaddr, std::span<const uint8_t> code)
{
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        uint32_t w = word_at(code, i);
        if (!(is_cache(w) || is_sync(w) || is_ehb(w) || is_mtc0(w)))
            continue;
        insert_sorted(traced_, vaddr + uint32_t(i));
        add_code_hook(vaddr + uint32_t(i));
    }
}

void Board::trace_jumps(uint32_t vaddr, std::span<const uint8_t> code)
{
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        if (!is_register_jump(word_at(code, i)))
            continue;
        insert_sorted(traced_jumps_, vaddr + uint32_t(i));
        add_code_hook(vaddr + uint32_t(i));
    }
}

Run Board::run(uint32_t start)
{
    stop_.reset();
    fault_.clear();
    run_instructions_ = 0;
    last_block_ = 0xffffffff;
    if (std::find(breakpoints_.begin(), breakpoints_.end(), start) != breakpoints_.end())
        skip_breakpoint_ = start;
    else
        skip_breakpoint_.reset();

    uc_err err = uc_emu_start(uc_, start, sentinel_address, 0, 0);
    Run r{};
    r.pc = pc();
    r.instructions = run_instructions_;
    if (stop_) {
        r.stop = *stop_;
        r.fault = fault_;
    } else if (err != UC_ERR_OK) {
        r.stop = Stop::fault;
        r.fault = std::string("unicorn: ") + uc_strerror(err) + " at pc " + hex(r.pc);
    } else if (r.pc == sentinel_address) {
        r.stop = Stop::returned;
    } else {
        r.stop = Stop::fault;
        r.fault = "emulation ended at pc " + hex(r.pc);
    }
    if (r.stop == Stop::fault && program_) {
        std::string where = program_->symbol_at(r.pc);
        if (!where.empty())
            r.fault += " in " + where;
    }
    return r;
}

Run Board::resume() { return run(pc()); }

uint32_t Board::stack_pointer() const
{
    if (program_)
        if (auto top = program_->find_symbol("_stack_top"))
            return *top - 16;
    return 0x80000000 + options_.ram_size - 16;
}

Run Board::start_call(uint32_t function, std::initializer_list<uint32_t> args)
{
    uint32_t sp = stack_pointer();
    unsigned i = 0;
    for (uint32_t a : args) {
        if (i < 4)
            set_gpr(4 + i, a);
        else
            write32(sp + 16 + 4 * (i - 4), a);
        ++i;
    }
    set_gpr(29, sp);
    set_gpr(31, sentinel_address);
    return run(function);
}

Run Board::start_call(std::string_view function, std::initializer_list<uint32_t> args)
{
    return start_call(symbol(function), args);
}

uint32_t Board::call(std::string_view function, std::initializer_list<uint32_t> args)
{
    Run r = start_call(function, args);
    if (r.stop != Stop::returned)
        throw Error(std::string(function) + " did not return: " + to_string(r.stop) + " at " + hex(r.pc) +
                    (r.fault.empty() ? "" : ": " + r.fault));
    return gpr(2);
}

Run Board::boot(uint32_t entry, std::array<uint32_t, 4> args, std::optional<uint32_t> status,
                std::optional<uint32_t> config)
{
    // The monitor's last steps: preset CP0, then jump to the image with its arguments.
    std::vector<uint32_t> stub;
    auto load_t0 = [&](uint32_t value) {
        stub.push_back(0x3c080000 | (value >> 16));    // lui t0, hi
        stub.push_back(0x35080000 | (value & 0xffff)); // ori t0, t0, lo
    };
    if (status) {
        load_t0(*status);
        stub.push_back(0x40886000); // mtc0 t0, Status
    }
    if (config) {
        load_t0(*config);
        stub.push_back(0x40888000); // mtc0 t0, Config
    }
    stub.push_back(0x000000c0);                   // ehb
    stub.push_back(0x3c190000 | (entry >> 16));    // lui t9, hi
    stub.push_back(0x37390000 | (entry & 0xffff)); // ori t9, t9, lo
    stub.push_back(0x03200008);                   // jr t9
    stub.push_back(0x00000000);                   // nop
    for (size_t i = 0; i < stub.size(); ++i)
        write32(monitor_base + 4 * uint32_t(i), stub[i]);
    for (unsigned i = 0; i < 4; ++i)
        set_gpr(4 + i, args[i]);
    set_gpr(31, sentinel_address);
    return run(monitor_base);
}

// --- write watching -------------------------------------------------------------------------

void Board::watch_writes(std::vector<Range> ranges)
{
    unwatch_writes();
    watched_ = std::move(ranges);
    watching_ = true;
    // Pages wholly inside a range stay writable; partly covered pages stay writable and get an
    // exact check; every other page of RAM becomes read-only.
    std::set<uint32_t> full, partial;
    for (const Range &r : watched_) {
        uint32_t b = physical(r.begin), e = b + (r.end - r.begin);
        for (uint32_t p = b & ~(page_size - 1); p < e; p += page_size) {
            if (b <= p && p + page_size <= e)
                full.insert(p);
            else
                partial.insert(p);
        }
    }
    for (uint32_t p : full)
        partial.erase(p);
    uint32_t span_start = 0;
    auto flush = [&](uint32_t end) {
        if (end > span_start)
            check(uc_mem_protect(uc_, span_start, end - span_start, UC_PROT_READ | UC_PROT_EXEC),
                  "uc_mem_protect");
    };
    for (uint32_t p = 0; p < options_.ram_size; p += page_size) {
        if (full.count(p) || partial.count(p)) {
            flush(p);
            span_start = p + page_size;
        }
    }
    flush(options_.ram_size);

    auto exact = +[](uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *self) {
        static_cast<Board *>(self)->on_write(uint32_t(address), size);
    };
    for (uint32_t p : partial) {
        for (uint32_t segment : {0x80000000u, 0xa0000000u}) {
            uc_hook h;
            check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(exact), this, segment | p,
                              (segment | p) + page_size - 1),
                  "uc_hook_add(write watch)");
            hooks_->watch.push_back(h);
        }
    }
}

void Board::unwatch_writes()
{
    if (!watching_)
        return;
    for (uc_hook h : hooks_->watch)
        check(uc_hook_del(uc_, h), "uc_hook_del");
    hooks_->watch.clear();
    check(uc_mem_protect(uc_, 0, options_.ram_size, UC_PROT_ALL), "uc_mem_protect");
    watched_.clear();
    watching_ = false;
}

void Board::on_write(uint32_t address, int size)
{
    uint32_t b = physical(address);
    for (const Range &r : watched_) {
        uint32_t rb = physical(r.begin), re = rb + (r.end - r.begin);
        if (b >= rb && b + uint32_t(size) <= re)
            return;
    }
    if (!stop_) {
        stop_ = Stop::fault;
        fault_ = "write outside the watched ranges at " + hex(address) + " (" + std::to_string(size) +
                 " bytes) by pc " + hex(pc());
    }
    uc_emu_stop(uc_);
}

// --- UART -----------------------------------------------------------------------------------

void Board::set_uart_busy(unsigned reads_after_write, unsigned now)
{
    busy_after_write_ = reads_after_write;
    busy_left_ = now;
}

uint64_t Board::mmio_read(uc_struct *uc, uint64_t offset, unsigned size, void *self)
{
    Board *b = static_cast<Board *>(self);
    if (offset == uart_lsr && size == 4) {
        ++b->lsr_reads_;
        if (b->busy_left_ > 0) {
            --b->busy_left_;
            return lsr_busy;
        }
        return lsr_ready;
    }
    b->uart_faults_.push_back("UART read of offset " + hex(offset) + ", " + std::to_string(size) + " bytes");
    b->stop_ = Stop::fault;
    b->fault_ = b->uart_faults_.back();
    uc_emu_stop(uc);
    return 0;
}

void Board::mmio_write(uc_struct *uc, uint64_t offset, unsigned size, uint64_t value, void *self)
{
    Board *b = static_cast<Board *>(self);
    if (offset == uart_thr && size == 4) {
        Event e{};
        e.kind = Event::uart_write;
        e.value = uint32_t(value);
        e.pc = b->pc();
        b->events_.push_back(e);
        b->busy_left_ = b->busy_after_write_;
        if (b->uart_sink_)
            b->uart_sink_(uint8_t(value));
        return;
    }
    b->uart_faults_.push_back("UART write of offset " + hex(offset) + ", " + std::to_string(size) +
                              " bytes, value " + hex(value));
    b->stop_ = Stop::fault;
    b->fault_ = b->uart_faults_.back();
    uc_emu_stop(uc);
}

std::vector<uint32_t> Board::uart_words() const
{
    std::vector<uint32_t> words;
    for (const Event &e : events_)
        if (e.kind == Event::uart_write)
            words.push_back(e.value);
    return words;
}

std::string Board::uart_text() const
{
    std::string text;
    for (uint32_t w : uart_words())
        text.push_back(char(w & 0xff));
    return text;
}

std::vector<Event> Board::events(Event::Kind kind) const
{
    std::vector<Event> out;
    for (const Event &e : events_)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

} // namespace sim
