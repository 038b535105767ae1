// What the board saw, in the order it happened: the event log, and the tracer that records the
// instructions it is told to watch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class Engine;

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

class EventLog {
public:
    void add(const Event &e) { events_.push_back(e); }
    const std::vector<Event> &all() const { return events_; }
    std::vector<Event> of(Event::Kind kind) const;
    void clear() { events_.clear(); }

private:
    std::vector<Event> events_;
};

// Records executed instructions of chosen kinds into the log.
class CodeTrace {
public:
    CodeTrace(Engine &engine, EventLog &log) : engine_(engine), log_(log) {}

    // Records cache, sync, ehb and mtc0 executed at vaddr + i for the words of code.
    void trace_code(uint32_t vaddr, std::span<const uint8_t> code);
    // Records the register jumps (jr, jalr, and their .hb forms) executed in code at vaddr.
    void trace_jumps(uint32_t vaddr, std::span<const uint8_t> code);

private:
    void record(uint32_t address, bool jumps);

    Engine &engine_;
    EventLog &log_;
    std::vector<uint32_t> traced_; // sorted
    std::vector<uint32_t> traced_jumps_;
};

} // namespace sim
