// The CPU of the simulated board: one Unicorn engine (big-endian MIPS32), owned for its lifetime.
// It holds the memory map, the registers, and the runs with their stop reasons and their exact
// instruction count; the board's devices and watchers attach to it through its hooks.
//
// Addresses are the CPU's virtual addresses in kseg0 or kseg1 unless a name says physical.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct uc_struct;

namespace sim {

// A Unicorn call failed, or the board was used outside what it models. The message says which.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint32_t kseg0_base = 0x80000000;
constexpr uint32_t kseg1_base = 0xa0000000;
constexpr uint32_t kseg1_end = 0xc0000000;
constexpr uint32_t physical(uint32_t address) { return address & 0x1fffffff; }

// "0x" and eight hex digits.
std::string hex(uint64_t value);
// The big-endian word at bytes[offset].
uint32_t word_at(std::span<const uint8_t> bytes, size_t offset);

enum class Stop {
    returned,   // reached the address the run was given to end at
    spin,       // entered a branch to itself (a halt)
    breakpoint, // reached an address given to break_at()
    budget,     // the instruction budget ran out
    fault,      // a memory fault, a device's refusal, a watcher's stop or a CPU exception
};

const char *to_string(Stop stop);

struct Run {
    Stop stop;
    uint32_t pc;           // where execution stopped; for a fault, the faulting instruction
    uint64_t instructions; // executed in this run (see Engine::instructions())
    std::string fault;     // what went wrong, for Stop::fault
};

class Engine {
public:
    // A device's register accesses; offset from the start of its mapping.
    using DeviceRead = std::function<uint64_t(uint64_t offset, unsigned size)>;
    using DeviceWrite = std::function<void(uint64_t offset, unsigned size, uint64_t value)>;
    using CodeHook = std::function<void(uint32_t address)>;
    using WriteHook = std::function<void(uint32_t address, int size)>;
    using HookId = size_t;

    // cpu_model: a UC_CPU_MIPS32_* value.
    explicit Engine(int cpu_model);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // --- memory map (physical addresses; sizes in whole 4 KiB pages) ---
    void map_memory(uint32_t physical_address, uint32_t size);
    void map_device(uint32_t physical_address, uint32_t size, DeviceRead read, DeviceWrite write);
    void set_writable(uint32_t physical_address, uint32_t size, bool writable);
    // How a fault names a write to memory that is not writable.
    void name_read_only_writes(std::string what) { read_only_write_ = std::move(what); }
    // Calls hook before each write to [begin, last] (virtual), until remove_write_hook().
    HookId add_write_hook(uint32_t begin, uint32_t last, WriteHook hook);
    void remove_write_hook(HookId id);
    // Twelve bytes of mapped memory the engine may use to read CP0 after a CPU exception.
    void set_probe_area(uint32_t address) { probe_area_ = address; }

    // --- memory ---
    void write(uint32_t address, std::span<const uint8_t> bytes);
    std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
    void write32(uint32_t address, uint32_t value); // big-endian
    uint32_t read32(uint32_t address) const;
    void write_string(uint32_t address, std::string_view text); // with its NUL
    void fill(uint32_t address, uint32_t size, uint8_t value);

    // --- registers ---
    uint32_t reg(int uc_reg) const;
    void set_reg(int uc_reg, uint32_t value);
    uint32_t gpr(unsigned number) const; // $0..$31
    void set_gpr(unsigned number, uint32_t value);
    uint32_t pc() const;

    // --- running ---
    // Runs from start until one of the Stop reasons, or until execution reaches `until`
    // (Stop::returned); starting at a breakpoint's address runs on.
    Run run(uint32_t start, uint32_t until);
    void break_at(uint32_t address);
    // Removes a breakpoint that break_at() set: execution runs on through its address.
    void clear_break(uint32_t address);
    bool breaks_at(uint32_t address) const;
    // Calls hook each time the instruction at address is about to run (unless a breakpoint there
    // stops the run first).
    void on_code(uint32_t address, CodeHook hook);
    // Ends the current run with Stop::fault and this text; the first fault of a run is kept.
    // For the engine's hooks and the devices and watchers attached to it.
    void fail(std::string fault);

    void set_budget(uint64_t instructions) { budget_ = instructions; } // per run()
    uint64_t budget() const { return budget_; }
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

    // Lowest sp seen at a block start since reset_lowest_sp(), which also starts the tracking.
    uint32_t lowest_sp() const { return lowest_sp_; }
    void reset_lowest_sp()
    {
        lowest_sp_ = 0xffffffff;
        track_sp_ = true;
    }

private:
    struct Close {
        void operator()(uc_struct *uc) const;
    };
    struct Device;
    struct CodeSite;
    struct Likely;
    struct Watcher;

    void check(int err, const char *call) const;
    size_t add_hook(int type, void *callback, void *data, uint64_t begin, uint64_t end, const char *what);
    void request_stop();
    void on_block(uint32_t address, uint32_t size);
    void on_code_site(CodeSite &site, uint32_t address);
    void on_branch_likely(uint32_t address, uint32_t word);
    void on_exception(uint32_t number);
    void on_invalid_memory(int type, uint64_t address, int size);
    void uncount(uint64_t instructions);
    void describe_exception(uint32_t start);
    std::optional<uint32_t> probe_bad_vaddr();

    std::unique_ptr<uc_struct, Close> uc_;
    uint64_t budget_ = 4'000'000'000ull;
    uint64_t run_instructions_ = 0;
    uint64_t total_instructions_ = 0;
    uint32_t block_start_ = 0xffffffff; // the block last entered in this run
    uint32_t block_end_ = 0;
    uint64_t annulled_slots_ = 0;
    std::optional<uint32_t> annulled_at_; // branch-likely whose slot was taken off in this block
    uint32_t lowest_sp_ = 0xffffffff;
    bool track_sp_ = false;
    bool probing_ = false;
    std::string read_only_write_ = "write to read-only memory";

    // The run's end, as the hooks found it.
    std::optional<Stop> stop_;
    std::string fault_;
    std::optional<uint32_t> fault_pc_;
    std::optional<uint32_t> exception_; // Unicorn's number of a CPU exception
    uint32_t exception_block_ = 0, exception_block_end_ = 0;
    std::optional<uint32_t> skip_breakpoint_;
    std::optional<uint32_t> probe_area_;

    std::vector<std::unique_ptr<Device>> devices_;
    std::map<uint32_t, std::unique_ptr<CodeSite>> sites_;
    std::map<uint32_t, std::unique_ptr<Likely>> likely_;
    std::map<HookId, std::unique_ptr<Watcher>> watchers_;
    HookId next_hook_ = 0;
};

} // namespace sim
