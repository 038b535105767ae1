// The board's boot ROM page (physical 0x1fc00000, run through kseg1 at 0xbfc00000): the boot
// monitor's last steps before it enters an image, and the return address of calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace sim {

class Engine;

constexpr uint32_t monitor_physical = 0x1fc00000;
constexpr uint32_t monitor_base = 0xbfc00000;
constexpr uint32_t monitor_size = 0x1000;
constexpr uint32_t sentinel_address = monitor_base + 0xff0; // where calls return to
constexpr uint32_t probe_address = monitor_base + 0xf00;    // lent to the engine's CP0 probe

struct MonitorJump {
    uint32_t entry;
    std::array<uint32_t, 4> args{};    // a0-a3
    std::optional<uint32_t> status;    // CP0 Status written before the jump
    std::optional<uint32_t> config;    // CP0 Config written before the jump
};

// Writes the stub that presets CP0, waits out the hazard (ehb) and jumps to the entry with
// `jr t9`; sets a0-a3, and ra to the sentinel. Returns the stub's address, to run from.
uint32_t prepare_monitor_jump(Engine &engine, const MonitorJump &jump);

} // namespace sim
