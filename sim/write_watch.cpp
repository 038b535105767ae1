/*
 * Holds the loader's writes to a set of ranges in two ways: pages of RAM that no range touches
 * lose write permission, and pages that a range covers only in part stay writable under a hook
 * that compares each write with the ranges. A new set first undoes the old one, so permissions and
 * hooks never mix. The comparisons use physical addresses, so a range given in kseg0 also admits
 * writes through kseg1.
 */
#include "sim/write_watch.h"

#include <set>

namespace sim {
namespace {

constexpr uint32_t page_size = 0x1000;

} // namespace

WriteWatch::WriteWatch(Engine &engine, uint32_t ram_size) : engine_(engine), ram_size_(ram_size)
{
    engine_.name_read_only_writes("write outside the watched ranges");
}

void WriteWatch::watch(std::vector<Range> ranges)
{
    unwatch();
    ranges_ = std::move(ranges);
    watching_ = true;
    // Pages wholly inside a range stay writable; partly covered pages stay writable and get an
    // exact check; every other page of RAM becomes read-only.
    std::set<uint32_t> full, partial;
    for (const Range &r : ranges_) {
        // The end comes from the length: 0x80001800 to 0x80003000 gives b 0x1800 and e 0x3000, so
        // page 0x1000 is partial and page 0x2000 full.
        const uint32_t b = physical(r.begin), e = b + (r.end - r.begin);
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
            engine_.set_writable(span_start, end - span_start, false);
    };
    for (uint32_t p = 0; p < ram_size_; p += page_size) {
        if (full.count(p) || partial.count(p)) {
            flush(p);
            span_start = p + page_size;
        }
    }
    flush(ram_size_);

    // The hooks take virtual addresses, so each partial page needs one in either segment.
    for (uint32_t p : partial)
        for (uint32_t segment : {kseg0_base, kseg1_base})
            hooks_.push_back(engine_.add_write_hook(segment | p, (segment | p) + page_size - 1,
                                                    [this](uint32_t address, int size) { on_write(address, size); }));
}

void WriteWatch::unwatch()
{
    if (!watching_)
        return;
    for (Engine::HookId h : hooks_)
        engine_.remove_write_hook(h);
    hooks_.clear();
    engine_.set_writable(0, ram_size_, true);
    ranges_.clear();
    watching_ = false;
}

void WriteWatch::on_write(uint32_t address, int size)
{
    const uint32_t b = physical(address);
    // The whole write must fit in one range; adjoining ranges are not merged.
    for (const Range &r : ranges_) {
        const uint32_t rb = physical(r.begin), re = rb + (r.end - r.begin);
        if (b >= rb && b + uint32_t(size) <= re)
            return;
    }
    engine_.fail("write outside the watched ranges at " + hex(address) + " (" + std::to_string(size) +
                 " bytes) by pc " + hex(engine_.pc()));
}

} // namespace sim
