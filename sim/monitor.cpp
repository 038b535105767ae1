#include "sim/monitor.h"

#include <vector>

#include "sim/engine.h"

namespace sim {

uint32_t prepare_monitor_jump(Engine &engine, const MonitorJump &jump)
{
    std::vector<uint32_t> stub;
    auto load_t0 = [&](uint32_t value) {
        stub.push_back(0x3c080000 | (value >> 16));    // lui t0, hi
        stub.push_back(0x35080000 | (value & 0xffff)); // ori t0, t0, lo
    };
    if (jump.status) {
        load_t0(*jump.status);
        stub.push_back(0x40886000); // mtc0 t0, Status
    }
    if (jump.config) {
        load_t0(*jump.config);
        stub.push_back(0x40888000); // mtc0 t0, Config
    }
    stub.push_back(0x000000c0);                        // ehb
    stub.push_back(0x3c190000 | (jump.entry >> 16));    // lui t9, hi
    stub.push_back(0x37390000 | (jump.entry & 0xffff)); // ori t9, t9, lo
    stub.push_back(0x03200008);                        // jr t9
    stub.push_back(0x00000000);                        // nop
    for (size_t i = 0; i < stub.size(); ++i)
        engine.write32(monitor_base + 4 * uint32_t(i), stub[i]);
    for (unsigned i = 0; i < 4; ++i)
        engine.set_gpr(4 + i, jump.args[i]);
    engine.set_gpr(31, sentinel_address);
    return monitor_base;
}

} // namespace sim
