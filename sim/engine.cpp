/*
 * Drives one Unicorn engine and turns what its callbacks see into a single Run result. run()
 * clears the per-run state and starts emulation. The hooks then record in stop_, fault_, fault_pc_
 * and exception_ why the run should end, the first reason holds, and run() reads them back once
 * Unicorn returns. Instructions are counted a whole block ahead, on entry, and breakpoints and
 * annulled delay slots correct the count afterwards. CPU exceptions are worked out after emulation
 * has ended, with a short second emulation when BadVAddr is wanted.
 */
#include "sim/engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

#include "sim/cpu_exception.h"

namespace sim {
namespace {

constexpr uint32_t page_size = 0x1000;
constexpr uint32_t branch_to_self = 0x1000ffff; // b . (beq $0, $0, -1)
// Not a multiple of 4, so no block can start here: it marks a run that has not entered a block
// yet.
constexpr uint32_t no_block = 0xffffffff;
// The target register encoded here is $26, so it must stay in step with k0 below, which
// probe_bad_vaddr() saves, reads and restores.
constexpr uint32_t mfc0_k0_badvaddr = 0x401a4000;
constexpr unsigned k0 = 26;

// Branch-likely instructions: beql, bnel, blezl, bgtzl (opcodes 0x14-0x17; rt 0 for the last
// two), and bltzl, bgezl, bltzall, bgezall (REGIMM, rt 0x02, 0x03, 0x12, 0x13).
constexpr uint32_t op_regimm = 0x01;
bool is_branch_likely(uint32_t w)
{
    // For example 0x50400003 gives op 0x14 and rt 0, with register 2 in the rs field: a beql of $2
    // against $0.
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    if (op == 0x14 || op == 0x15)
        return true;
    if (op == 0x16 || op == 0x17)
        return rt == 0;
    return op == op_regimm && (rt == 0x02 || rt == 0x03 || rt == 0x12 || rt == 0x13);
}

// Runs the body of a Unicorn callback: nothing may unwind through Unicorn's C frames, so an
// exception ends the run as a fault instead.
template <class Body> void guarded(Engine &engine, Body &&body)
{
    try {
        body();
    } catch (const std::exception &e) {
        // fail() keeps the first fault of the run, so an exception thrown after a stop was
        // recorded does not replace its reason.
        engine.fail(e.what());
    }
}

} // namespace

// The caller keeps offset + 3 inside bytes. Each byte is widened to unsigned before its shift,
// since a byte of 0x80 or more shifted by 24 as an int would reach the sign bit. Bytes 10 00 ff ff
// give 0x1000ffff.
uint32_t word_at(std::span<const uint8_t> bytes, size_t offset)
{
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 | uint32_t(bytes[offset + 2]) << 8 |
           bytes[offset + 3];
}

std::string hex(uint64_t value)
{
    // Eight digits is a minimum: 0x1f prints as 0x0000001f, while a full 64-bit value takes 16
    // digits, 19 characters with prefix and NUL.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

const char *to_string(Stop stop)
{
    // There is no default case, so a compiler that checks enum switches can point out a Stop value
    // added without a name.
    switch (stop) {
    case Stop::returned: return "returned";
    case Stop::spin: return "spin";
    case Stop::breakpoint: return "breakpoint";
    case Stop::budget: return "budget";
    case Stop::fault: return "fault";
    }
    return "?";
}

// Context for the two callbacks of one mapping. Unicorn keeps its raw address, so it lives on the
// heap, where growth of devices_ does not move it.
struct Engine::Device {
    Engine *engine;
    DeviceRead read;
    DeviceWrite write;
};

// Everything attached to one code address. A breakpoint and any number of code hooks share a
// single Unicorn hook, so their order is decided in on_code_site() and not by Unicorn.
struct Engine::CodeSite {
    Engine *engine;
    bool breakpoint = false;
    std::vector<CodeHook> hooks;
};

// Holds the instruction word as it was when hooked, which spares a memory read each time the
// branch runs.
struct Engine::Likely {
    Engine *engine;
    uint32_t word;
};

// Keeps Unicorn's handle next to the callback, because remove_write_hook() needs it to detach the
// hook before the object is freed.
struct Engine::Watcher {
    Engine *engine;
    WriteHook hook;
    size_t handle = 0;
};

// A failure to close leaves nothing to undo.
void Engine::Close::operator()(uc_struct *uc) const { static_cast<void>(uc_close(uc)); }

Engine::Engine(int cpu_model)
{
    uc_engine *uc = nullptr;
    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "uc_open");
    // Ownership is taken before the next check, so the engine is closed if setting the model
    // throws. The model is set before any hook or mapping because Unicorn accepts it only until
    // the engine is initialized.
    uc_.reset(uc);
    check(uc_ctl_set_cpu_model(uc, cpu_model), "uc_ctl_set_cpu_model");

    // The unary plus turns the captureless lambda into the plain function pointer that a C
    // interface needs. The engine itself travels as the data pointer, which stays valid because
    // Engine cannot be copied or moved.
    auto block = +[](uc_engine *, uint64_t address, uint32_t size, void *self) {
        Engine &e = *static_cast<Engine *>(self);
        guarded(e, [&] { e.on_block(uint32_t(address), size); });
    };
    // A begin above the end, here 1 and 0, is Unicorn's way to ask for a hook on every address.
    add_hook(UC_HOOK_BLOCK, reinterpret_cast<void *>(block), this, 1, 0, "block");
    auto invalid = +[](uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
        Engine &e = *static_cast<Engine *>(self);
        guarded(e, [&] { e.on_invalid_memory(type, address, size); });
        // False tells Unicorn that the access was not repaired, so emulation ends instead of
        // retrying it.
        return false;
    };
    add_hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(invalid), this, 1, 0, "invalid memory");
    auto interrupt = +[](uc_engine *, uint32_t number, void *self) {
        Engine &e = *static_cast<Engine *>(self);
        guarded(e, [&] { e.on_exception(number); });
    };
    add_hook(UC_HOOK_INTR, reinterpret_cast<void *>(interrupt), this, 1, 0, "interrupt");
}

// Defined here, where Device, CodeSite, Likely and Watcher are complete: the header only declares
// them, and unique_ptr needs the full type to delete.
Engine::~Engine() = default;

// Takes an int so that the header can do without Unicorn's types. When it throws inside a
// callback, guarded() turns the error into a fault of the run.
void Engine::check(int err, const char *call) const
{
    if (err != UC_ERR_OK)
        throw Error(std::string("unicorn: ") + call + ": " + uc_strerror(uc_err(err)));
}

size_t Engine::add_hook(int type, void *callback, void *data, uint64_t begin, uint64_t end, const char *what)
{
    uc_hook h = 0;
    const uc_err err = uc_hook_add(uc_.get(), &h, type, callback, data, begin, end);
    if (err != UC_ERR_OK)
        throw Error(std::string("unicorn: uc_hook_add(") + what + "): " + uc_strerror(err));
    return h;
}

// Callers record their reason in stop_ first. A failure of the stop call itself becomes the fault
// only if no reason is there yet, and it is recorded rather than thrown.
void Engine::request_stop()
{
    const uc_err err = uc_emu_stop(uc_.get());
    if (err != UC_ERR_OK && !stop_) {
        stop_ = Stop::fault;
        fault_ = std::string("unicorn: uc_emu_stop: ") + uc_strerror(err);
    }
}

void Engine::fail(std::string fault)
{
    if (!stop_) {
        stop_ = Stop::fault;
        fault_ = std::move(fault);
    }
    request_stop();
}

// --- memory map -------------------------------------------------------------------------------

void Engine::map_memory(uint32_t physical_address, uint32_t size)
{
    check(uc_mem_map(uc_.get(), physical_address, size, UC_PROT_ALL), "uc_mem_map");
}

void Engine::map_device(uint32_t physical_address, uint32_t size, DeviceRead read, DeviceWrite write)
{
    auto reader = +[](uc_engine *, uint64_t offset, unsigned size, void *data) {
        Device &d = *static_cast<Device *>(data);
        // Stays 0 when the device throws; the guest's read gets that value while the run is being
        // ended as a fault.
        uint64_t value = 0;
        guarded(*d.engine, [&] { value = d.read(offset, size); });
        return value;
    };
    auto writer = +[](uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *data) {
        Device &d = *static_cast<Device *>(data);
        guarded(*d.engine, [&] { d.write(offset, size, value); });
    };
    auto device = std::make_unique<Device>(Device{this, std::move(read), std::move(write)});
    check(uc_mmio_map(uc_.get(), physical_address, size, reader, device.get(), writer, device.get()), "uc_mmio_map");
    devices_.push_back(std::move(device));
}

void Engine::set_writable(uint32_t physical_address, uint32_t size, bool writable)
{
    // Reading and execution stay allowed, so only a store faults; it arrives in
    // on_invalid_memory() as UC_MEM_WRITE_PROT and is named by read_only_write_.
    check(uc_mem_protect(uc_.get(), physical_address, size, writable ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_EXEC),
          "uc_mem_protect");
}

Engine::HookId Engine::add_write_hook(uint32_t begin, uint32_t last, WriteHook hook)
{
    auto write = +[](uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *data) {
        Watcher &w = *static_cast<Watcher *>(data);
        guarded(*w.engine, [&] { w.hook(uint32_t(address), size); });
    };
    auto watcher = std::make_unique<Watcher>(Watcher{this, std::move(hook)});
    watcher->handle = add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(write), watcher.get(), begin, last, "write");
    // Ids count upwards and are not handed out again after a removal, so an old id cannot remove a
    // newer hook.
    const HookId id = next_hook_++;
    watchers_.emplace(id, std::move(watcher));
    return id;
}

void Engine::remove_write_hook(HookId id)
{
    auto found = watchers_.find(id);
    if (found == watchers_.end())
        return;
    // Detach first, free second: Unicorn holds the watcher's raw address until the hook is
    // deleted. If this throws, the watcher stays in place.
    check(uc_hook_del(uc_.get(), found->second->handle), "uc_hook_del");
    watchers_.erase(found);
}

// --- memory -----------------------------------------------------------------------------------

void Engine::write(uint32_t address, std::span<const uint8_t> bytes)
{
    // Unicorn's memory calls take physical addresses, so both segments reach the same bytes:
    // 0x80001000 and 0xa0001000 each become 0x00001000.
    check(uc_mem_write(uc_.get(), physical(address), bytes.data(), bytes.size()), "uc_mem_write");
}

std::vector<uint8_t> Engine::read(uint32_t address, uint32_t size) const
{
    std::vector<uint8_t> bytes(size);
    check(uc_mem_read(uc_.get(), physical(address), bytes.data(), size), "uc_mem_read");
    return bytes;
}

void Engine::write32(uint32_t address, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    write(address, bytes);
}

uint32_t Engine::read32(uint32_t address) const { return word_at(read(address, 4), 0); }

void Engine::write_string(uint32_t address, std::string_view text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    write(address, bytes);
}

void Engine::fill(uint32_t address, uint32_t size, uint8_t value) { write(address, std::vector<uint8_t>(size, value)); }

// --- registers --------------------------------------------------------------------------------

uint32_t Engine::reg(int uc_reg) const
{
    uint64_t value = 0;
    check(uc_reg_read(uc_.get(), uc_reg, &value), "uc_reg_read");
    return uint32_t(value);
}

void Engine::set_reg(int uc_reg, uint32_t value)
{
    uint64_t v = value;
    check(uc_reg_write(uc_.get(), uc_reg, &v), "uc_reg_write");
}

// Register 0 reads as zero without asking Unicorn, and set_gpr() drops writes to it, as the
// hardware does. The number must be 0 to 31, as it is added to a register id unchecked.
uint32_t Engine::gpr(unsigned number) const { return number == 0 ? 0 : reg(UC_MIPS_REG_0 + int(number)); }

void Engine::set_gpr(unsigned number, uint32_t value)
{
    if (number != 0)
        set_reg(UC_MIPS_REG_0 + int(number), value);
}

uint32_t Engine::pc() const { return reg(UC_MIPS_REG_PC); }

// --- running ----------------------------------------------------------------------------------

void Engine::on_block(uint32_t address, uint32_t size)
{
    if (probing_)
        return;
    run_instructions_ += size / 4;
    total_instructions_ += size / 4;
    const uint32_t previous = block_start_;
    block_start_ = address;
    block_end_ = address + size;
    // The mark belongs to one pass through a block. Left over from an earlier pass of a loop, it
    // would make a breakpoint on that branch give back a slot that was not taken off this time.
    annulled_at_.reset();
    if (track_sp_)
        lowest_sp_ = std::min(lowest_sp_, gpr(29));
    // Needs two entries in a row. The first entry has another block, or no_block, before it; the
    // second stops the run. A two-instruction block, branch and delay slot, has then been counted
    // twice, as 4.
    if (address == previous && read32(address) == branch_to_self && !stop_) {
        stop_ = Stop::spin;
        request_stop();
    }
    // Checked on block entry with the new block already counted. With a budget of 10 and blocks of
    // 4, the counts 4 and 8 pass and the third entry stops at 12.
    if (run_instructions_ > budget_ && !stop_) {
        stop_ = Stop::budget;
        request_stop();
    }
}

void Engine::on_code_site(CodeSite &site, uint32_t address)
{
    if (site.breakpoint) {
        // Passes the run's starting address once; the next arrival there, in a loop for instance,
        // stops. The hooks of the site still run on the skipped pass.
        if (skip_breakpoint_ == address) {
            skip_breakpoint_.reset();
        } else if (!stop_) {
            // The instruction here and the rest of its block do not run in this run.
            stop_ = Stop::breakpoint;
            // A block at 0x80001000 of 0x18 bytes was counted as 6. Stopping at 0x80001010 takes
            // off (0x18 - 0x10) / 4 = 2 and leaves the 4 that ran.
            if (address < block_end_)
                uncount((block_end_ - address) / 4);
            // If the branch-likely hook at this address ran first, it already took off the delay
            // slot, which the subtraction above has removed again. One is given back and the
            // annulled slot is withdrawn, as the branch does not run. If this hook runs first,
            // on_branch_likely() sees stop_ and does nothing.
            if (annulled_at_ == address) {
                run_instructions_ += 1;
                total_instructions_ += 1;
                --annulled_slots_;
            }
            request_stop();
            return;
        }
    }
    for (const CodeHook &hook : site.hooks)
        hook(address);
}

void Engine::uncount(uint64_t instructions)
{
    run_instructions_ -= instructions;
    total_instructions_ -= instructions;
}

// A branch-likely about to run; a stop requested at its address keeps it from running.
void Engine::on_branch_likely(uint32_t address, uint32_t word)
{
    if (stop_)
        return;
    const uint32_t op = word >> 26, rt = (word >> 16) & 31;
    const uint32_t s = gpr((word >> 21) & 31);
    bool taken;
    switch (op) {
    case 0x14: taken = s == gpr(rt); break;
    case 0x15: taken = s != gpr(rt); break;
    // The comparisons with zero are signed: 0xffffffff counts as -1, so it takes this branch and
    // not the next one.
    case 0x16: taken = int32_t(s) <= 0; break;
    case 0x17: taken = int32_t(s) > 0; break;
    default: taken = (rt & 1) ? int32_t(s) >= 0 : int32_t(s) < 0; break; // REGIMM: bgez* odd
    }
    if (taken)
        return;
    // Takes off the delay slot alone; the branch itself has run and stays counted.
    uncount(1);
    ++annulled_slots_;
    annulled_at_ = address;
}

void Engine::on_exception(uint32_t number)
{
    // The block bounds are saved along with the number, so that describe_exception() can read the
    // block's words after the run. During a probe nothing is recorded and the emulation is just
    // stopped.
    if (!probing_ && !stop_) {
        stop_ = Stop::fault;
        exception_ = number;
        exception_block_ = block_start_;
        exception_block_end_ = block_end_;
    }
    request_stop();
}

void Engine::on_invalid_memory(int type, uint64_t address, int size)
{
    const std::string what = type == UC_MEM_WRITE_PROT    ? read_only_write_
                       : type == UC_MEM_READ_UNMAPPED  ? "read of unmapped memory"
                       : type == UC_MEM_WRITE_UNMAPPED ? "write to unmapped memory"
                       : type == UC_MEM_FETCH_UNMAPPED ? "fetch from unmapped memory"
                                                       : "memory fault";
    const uint32_t at = pc();
    // Must come before fail(), which sets stop_. For a failed fetch the address itself is the
    // place of the fault, as no instruction was read there.
    if (!stop_)
        fault_pc_ = type == UC_MEM_FETCH_UNMAPPED ? uint32_t(address) : at;
    fail(what + " at " + hex(address) + " (" + std::to_string(size) + " bytes) by pc " + hex(at));
}

void Engine::hook_branch_likely(uint32_t vaddr, std::span<const uint8_t> code)
{
    auto likely = +[](uc_engine *, uint64_t address, uint32_t, void *data) {
        Likely &l = *static_cast<Likely *>(data);
        guarded(*l.engine, [&] { l.engine->on_branch_likely(uint32_t(address), l.word); });
    };
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        const uint32_t w = word_at(code, i), address = vaddr + uint32_t(i);
        // An address hooked earlier keeps its first hook and word; a second hook would take the
        // same slot off twice.
        if (!is_branch_likely(w) || likely_.count(address))
            continue;
        auto data = std::make_unique<Likely>(Likely{this, w});
        add_hook(UC_HOOK_CODE, reinterpret_cast<void *>(likely), data.get(), address, address, "branch-likely");
        likely_.emplace(address, std::move(data));
        // A block translated before the hook was added does not call it, so the cached translation
        // is dropped.
        check(uc_ctl_remove_cache(uc_.get(), address, uint64_t(address) + 4), "uc_ctl_remove_cache");
    }
}

void Engine::on_code(uint32_t address, CodeHook hook)
{
    // Reuses the site if the address has one, so the Unicorn hook and the cache removal are needed
    // once per address. An empty hook just creates the site, which break_at() relies on.
    auto found = sites_.find(address);
    if (found == sites_.end()) {
        auto code = +[](uc_engine *, uint64_t address, uint32_t, void *data) {
            CodeSite &site = *static_cast<CodeSite *>(data);
            guarded(*site.engine, [&] { site.engine->on_code_site(site, uint32_t(address)); });
        };
        auto site = std::make_unique<CodeSite>(CodeSite{this, false, {}});
        add_hook(UC_HOOK_CODE, reinterpret_cast<void *>(code), site.get(), address, address, "code");
        found = sites_.emplace(address, std::move(site)).first;
        // Code translated before the hook existed would run on without it.
        check(uc_ctl_remove_cache(uc_.get(), address, uint64_t(address) + 4), "uc_ctl_remove_cache");
    }
    if (hook)
        found->second->hooks.push_back(std::move(hook));
}

void Engine::break_at(uint32_t address)
{
    on_code(address, {});
    sites_.at(address)->breakpoint = true;
}

void Engine::clear_break(uint32_t address)
{
    auto found = sites_.find(address);
    // The site and its Unicorn hook stay, since other code hooks may share them; only the flag
    // goes.
    if (found != sites_.end())
        found->second->breakpoint = false;
    // A skip still pending would otherwise swallow the first stop of a breakpoint set here again
    // during the run.
    if (skip_breakpoint_ == address)
        skip_breakpoint_.reset();
}

bool Engine::breaks_at(uint32_t address) const
{
    auto found = sites_.find(address);
    return found != sites_.end() && found->second->breakpoint;
}

Run Engine::run(uint32_t start, uint32_t until)
{
    stop_.reset();
    fault_.clear();
    fault_pc_.reset();
    exception_.reset();
    run_instructions_ = 0;
    block_start_ = no_block;
    block_end_ = 0;
    // Without this, resuming from a breakpoint would stop again at once, before its instruction
    // had run.
    skip_breakpoint_ = breaks_at(start) ? std::optional(start) : std::nullopt;

    // The two zeros mean no time limit and no instruction limit: on_block() enforces the budget.
    const uc_err err = uc_emu_start(uc_.get(), start, until, 0, 0);
    // Comes before the pc is read below, because it sets fault_pc_ and its probe moves the CPU's
    // own pc.
    if (exception_)
        describe_exception(start);
    Run r{};
    r.pc = fault_pc_ ? *fault_pc_ : pc();
    r.instructions = run_instructions_;
    // A reason recorded by a hook outranks Unicorn's result: a requested stop can return without
    // error, and a memory error code says less than the text in fault_.
    if (stop_) {
        r.stop = *stop_;
        r.fault = fault_;
    } else if (err != UC_ERR_OK) {
        r.stop = Stop::fault;
        r.fault = std::string("unicorn: ") + uc_strerror(err) + " at pc " + hex(r.pc);
    } else if (r.pc == until) {
        r.stop = Stop::returned;
    } else {
        r.stop = Stop::fault;
        r.fault = "emulation ended at pc " + hex(r.pc);
    }
    return r;
}

void Engine::describe_exception(uint32_t start)
{
    CpuException e;
    e.number = *exception_;
    // When no block was entered, as when the very first fetch fails, the run's start stands in for
    // the block and the word list stays empty.
    e.block = exception_block_ == no_block ? start : exception_block_;
    if (exception_block_ != no_block) {
        const std::vector<uint8_t> bytes = read(exception_block_, exception_block_end_ - exception_block_);
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            e.words.push_back(word_at(bytes, i));
    }
    // Starts at 1, as element 0 is already zero. Read before the probe runs, so the values are
    // those at the exception.
    for (unsigned i = 1; i < 32; ++i)
        e.gpr[i] = gpr(i);
    if (sets_bad_vaddr(e.number))
        e.bad_vaddr = probe_bad_vaddr();
    const ExceptionReport report = describe(e);
    fault_ = report.text;
    fault_pc_ = report.pc;
}

// Runs `mfc0 k0, BadVAddr` in the probe area and puts back what it changed.
std::optional<uint32_t> Engine::probe_bad_vaddr()
{
    // Without a probe area the report simply has no bad address.
    if (!probe_area_)
        return std::nullopt;
    const uint32_t area = *probe_area_;
    const std::vector<uint8_t> saved = read(area, 12);
    const uint32_t saved_k0 = gpr(k0);
    write32(area, mfc0_k0_badvaddr);
    // The two zero words are nops after the mfc0. Emulation ends at area + 4, before either of
    // them runs.
    write32(area + 4, 0);
    write32(area + 8, 0);
    // Needed after both changes to the area: stale translations would run an earlier content now,
    // or the probe's code later.
    check(uc_ctl_remove_cache(uc_.get(), area, uint64_t(area) + 12), "uc_ctl_remove_cache");
    probing_ = true;
    const uc_err err = uc_emu_start(uc_.get(), area, area + 4, 0, 0);
    probing_ = false;
    const uint32_t value = gpr(k0);
    set_gpr(k0, saved_k0);
    write(area, saved);
    check(uc_ctl_remove_cache(uc_.get(), area, uint64_t(area) + 12), "uc_ctl_remove_cache");
    // Tested only after k0 and the area have been restored, so a failed probe puts them back as
    // well.
    if (err != UC_ERR_OK)
        return std::nullopt;
    return value;
}

} // namespace sim
