// The loader on the simulated board: calls into its linked program, and the boot of a delivered
// file from the boot monitor's jump to the hand-off to the kernel. What the board knows of the
// loader (its symbols, its halt message) it knows from here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "image/elf_file.h"
#include "image/linked_image.h"
#include "loader/layout.h"
#include "sim/board.h"

namespace sim {

constexpr uint32_t default_kernel_address = KERNEL_LOAD_ADDRESS; // where a build decodes the kernel by default
constexpr std::string_view halt_line = "System halted!"; // the loader's last line before it stops

// Loads the linked program at its link address and makes it the board's program; calls then run
// on the loader's own stack, 16 bytes below _stack_top (the first routine's argument area).
void load_linked(Board &board, image::ElfFile linked);

// A delivered loader file and, when there is one, the linked program it was made from.
struct LoaderFiles {
    image::ElfFile delivered;
    std::shared_ptr<const image::LinkedImage> linked; // null: none

    static LoaderFiles load(const std::string &delivered_path, const std::string &linked_path);
    // The delivered file, and loader-linked.elf from its folder when that file exists.
    static LoaderFiles beside(const std::string &delivered_path);
};

struct BootOptions {
    std::optional<uint32_t> entry{}; // where the monitor loads the segment and jumps; default e_entry
    std::array<uint32_t, 4> args{}; // a0-a3
    std::optional<uint32_t> status{}; // CP0 presets written by the monitor stub
    std::optional<uint32_t> config{};
    std::optional<uint32_t> kernel{}; // default: the linked program's, else default_kernel_address
    uint64_t budget = 4'000'000'000ull; // instructions from the monitor's jump to the end
};

struct BootHooks {
    // After the file is loaded and before the monitor's jump: patch memory, trace, watch, break.
    std::function<void(Board &)> loaded;
    // At each breakpoint stop before the hand-off, the entry's included; the boot then resumes.
    std::function<void(Board &, const Run &)> stopped;
};

struct BootEnd {
    enum Kind { handoff, halt, fault, budget };
    Kind kind;
    uint32_t pc;                    // hand-off: the kernel's address; else where the boot stopped
    std::array<uint32_t, 4> args{}; // a0-a3 when it ended
    std::string message;            // halt: the message the loader halted on; fault: what went wrong
    uint64_t instructions = 0;      // from the monitor's jump on
    std::string console;            // the UART's text during the boot
};

const char *to_string(BootEnd::Kind kind);

// Boots the delivered file as the boot monitor does (its one segment loaded at the entry, the
// linked program's symbols in use) up to the hand-off: the first arrival at the kernel's
// address once the image has been entered (when the image is entered there too, the first
// arrival is the entry itself), or a halt, a fault or the end of the budget. The breakpoints it
// sets and the budget are put back before it returns, so the kernel can run on with resume().
// Throws sim::Error when the file has more than one segment or its image is not in RAM.
BootEnd boot_loader(Board &board, const LoaderFiles &files, const BootOptions &options = {},
                    const BootHooks &hooks = {});

// The last non-empty line of console text before the loader's halt line.
std::string halt_message(std::string_view console);

} // namespace sim
