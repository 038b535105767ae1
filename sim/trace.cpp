/*
 * Hooks chosen instructions in the engine and turns each hit into an Event in the log. The two
 * trace methods scan code bytes and keep sorted address lists, so tracing a range twice adds no
 * second hook; record then decodes the word afresh at each hit. The hooks capture this, so the
 * CodeTrace must stay alive and in place while the engine can call them.
 */
#include "sim/trace.h"

#include <algorithm>

#include "sim/engine.h"

namespace sim {
namespace {

bool is_cache(uint32_t w) { return (w >> 26) == 0x2f; }
// The mask leaves out bits 6 to 10, the sync type, which record stores as op.
bool is_sync(uint32_t w) { return (w & 0xfffff83f) == 0x0000000f; }
bool is_ehb(uint32_t w) { return w == 0x000000c0; }
bool is_mtc0(uint32_t w) { return (w & 0xffe007f8) == 0x40800000; }
bool is_register_jump(uint32_t w) // jr rs (rt, rd 0) or jalr rd, rs (rt 0), any hint
{
    return (w & 0xfc1ff83f) == 0x00000008 || (w & 0xfc1f003f) == 0x00000009;
}

// Adds address to the sorted list; false when it was there.
bool insert_sorted(std::vector<uint32_t> &addresses, uint32_t address)
{
    auto at = std::lower_bound(addresses.begin(), addresses.end(), address);
    if (at != addresses.end() && *at == address)
        return false;
    addresses.insert(at, address);
    return true;
}

} // namespace

std::vector<Event> EventLog::of(Event::Kind kind) const
{
    std::vector<Event> out;
    for (const Event &e : events_)
        if (e.kind == kind)
            out.push_back(e);
    return out;
}

void CodeTrace::trace_code(uint32_t vaddr, std::span<const uint8_t> code)
{
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        const uint32_t w = word_at(code, i), address = vaddr + uint32_t(i);
        // insert_sorted stays last in the condition because it changes the list: only words that
        // match may enter it.
        if ((is_cache(w) || is_sync(w) || is_ehb(w) || is_mtc0(w)) && insert_sorted(traced_, address))
            engine_.on_code(address, [this](uint32_t a) { record(a, false); });
    }
}

void CodeTrace::trace_jumps(uint32_t vaddr, std::span<const uint8_t> code)
{
    for (size_t i = 0; i + 4 <= code.size(); i += 4) {
        const uint32_t address = vaddr + uint32_t(i);
        if (is_register_jump(word_at(code, i)) && insert_sorted(traced_jumps_, address))
            engine_.on_code(address, [this](uint32_t a) { record(a, true); });
    }
}

void CodeTrace::record(uint32_t address, bool jumps)
{
    const uint32_t w = engine_.read32(address);
    Event e{};
    e.pc = address;
    if (jumps) {
        if (!is_register_jump(w))
            return; // the word here changed since it was traced
        e.kind = Event::jump;
        e.op = w & 0x3f;
        e.reg = (w >> 6) & 31;
        e.address = engine_.gpr((w >> 21) & 31);
    } else if (is_cache(w)) {
        e.kind = Event::cache;
        e.op = (w >> 16) & 31;
        // The low 16 bits are a signed offset: 0xfffc is -4, so a base of 0x80001000 gives
        // 0x80000ffc.
        e.address = engine_.gpr((w >> 21) & 31) + uint32_t(int32_t(int16_t(w & 0xffff)));
    } else if (is_sync(w)) {
        e.kind = Event::sync;
        e.op = (w >> 6) & 31;
    } else if (is_ehb(w)) {
        e.kind = Event::ehb;
    } else if (is_mtc0(w)) {
        e.kind = Event::mtc0;
        e.reg = (w >> 11) & 31;
        e.sel = w & 7;
        e.value = engine_.gpr((w >> 16) & 31);
    } else {
        return; // the word here changed since it was traced
    }
    log_.add(e);
}

} // namespace sim
