// Write watching over the board's RAM: while ranges are watched, a write outside all of them
// ends the run with a fault.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/engine.h"

namespace sim {

struct Range {
    uint32_t begin; // virtual address
    uint32_t end;   // exclusive
};

class WriteWatch {
public:
    // RAM: physical 0 up to ram_size, reached through kseg0 and kseg1.
    WriteWatch(Engine &engine, uint32_t ram_size);

    // Replaces the ranges watched before.
    void watch(std::vector<Range> ranges);
    void unwatch();

private:
    void on_write(uint32_t address, int size);

    Engine &engine_;
    uint32_t ram_size_;
    std::vector<Range> ranges_;
    std::vector<Engine::HookId> hooks_; // exact checks of partly watched pages
    bool watching_ = false;
};

} // namespace sim
