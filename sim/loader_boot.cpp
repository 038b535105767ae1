/*
 * Runs a boot from start to end on a Board the caller owns. LoaderFiles gives the file to run and,
 * when present, the linked program that supplies symbols and the kernel address. boot_loader
 * checks that the image fits, loads it, lets the hooks act and resumes after breakpoint stops
 * until one stop ends the boot. The final registers and the UART text then become the BootEnd.
 */
#include "sim/loader_boot.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace sim {
namespace {

constexpr uint32_t stack_arg_area = 16; // the four argument words below the loader's stack top

} // namespace

void load_linked(Board &board, image::ElfFile linked)
{
    board.load(linked);
    // The symbol has to be read before the next line moves linked away.
    const uint32_t stack_top = linked.symbol("_stack_top");
    board.use_symbols(std::move(linked));
    board.set_stack_pointer(stack_top - stack_arg_area);
}

LoaderFiles LoaderFiles::load(const std::string &delivered_path, const std::string &linked_path)
{
    return {image::ElfFile::load(delivered_path),
            std::make_shared<const image::LinkedImage>(image::LinkedImage::load(linked_path))};
}

LoaderFiles LoaderFiles::beside(const std::string &delivered_path)
{
    const std::string linked = image::LinkedImage::beside(delivered_path);
    if (std::filesystem::exists(linked))
        return load(delivered_path, linked);
    return {image::ElfFile::load(delivered_path), nullptr};
}

const char *to_string(BootEnd::Kind kind)
{
    switch (kind) {
    case BootEnd::handoff: return "hand-off";
    case BootEnd::halt: return "halt";
    case BootEnd::fault: return "fault";
    case BootEnd::budget: return "budget";
    }
    return "?";
}

BootEnd boot_loader(Board &board, const LoaderFiles &files, const BootOptions &options, const BootHooks &hooks)
{
    const std::vector<image::ElfFile::Segment> &segments = files.delivered.segments();
    if (segments.size() != 1)
        throw Error(files.delivered.path() + ": expected one loadable segment, not " + std::to_string(segments.size()));
    const uint32_t entry = options.entry.value_or(files.delivered.entry());
    // Takes the larger of memory size and file size, so that a zero-filled tail has to fit in RAM
    // as well.
    const uint32_t size = std::max<uint32_t>(segments[0].memsz, uint32_t(segments[0].bytes.size()));
    if (!board.in_ram(entry))
        throw Error("the entry " + hex(entry) + " is outside RAM: " + board.ram_range());
    if (!board.in_ram(entry, size))
        throw Error("the image of " + std::to_string(size) + " bytes at the entry " + hex(entry) +
                    " does not fit in RAM: " + board.ram_range());
    const uint32_t kernel =
        options.kernel.value_or(files.linked ? files.linked->kernel_load_address : default_kernel_address);

    // The second argument is the distance from link to load address, modulo 2^32: a segment at
    // 0x80001000 with the entry 0x80500000 gives 0x004ff000.
    board.load(files.delivered, entry - segments[0].vaddr);
    // The pointer shares ownership of the whole LinkedImage while pointing at its elf member, so
    // the symbols stay valid after files is gone.
    if (files.linked)
        board.use_symbols(std::shared_ptr<const image::ElfFile>(files.linked, &files.linked->elf));
    if (hooks.loaded)
        hooks.loaded(board);

    std::vector<uint32_t> added;
    // Only breakpoints that are not yet set are added and later cleared; one set earlier by the
    // caller or the loaded hook stays.
    for (uint32_t address : {entry, kernel}) {
        if (!board.breaks_at(address)) {
            board.break_at(address);
            added.push_back(address);
        }
    }
    const uint64_t saved_budget = board.budget(), start = board.instructions();
    const size_t console_start = board.uart().text().size();
    auto spent = [&] { return board.instructions() - start; };

    board.set_budget(options.budget);
    Run r = board.boot(entry, options.args, options.status, options.config);
    bool entered = false;
    // Stops before the entry or at other addresses are resumed. If entry and kernel are both
    // 0x80001000, the first stop only sets entered and the second is the hand-off.
    while (r.stop == Stop::breakpoint && !(entered && r.pc == kernel)) {
        entered |= r.pc == entry;
        if (hooks.stopped)
            hooks.stopped(board, r);
        // The budget covers the whole boot, so each resume gets the rest: 1000 with 300 spent
        // leaves 700. The min gives zero after an overrun, where the subtraction would wrap.
        board.set_budget(options.budget - std::min(options.budget, spent()));
        r = board.resume();
    }
    for (uint32_t address : added)
        board.clear_break(address);
    board.set_budget(saved_budget);

    BootEnd end{};
    end.pc = r.pc;
    for (unsigned i = 0; i < 4; ++i)
        end.args[i] = board.gpr(4 + i);
    end.instructions = spent();
    end.console = board.uart().text().substr(console_start);
    switch (r.stop) {
    case Stop::breakpoint: end.kind = BootEnd::handoff; break;
    case Stop::spin:
        end.kind = BootEnd::halt;
        end.message = halt_message(end.console);
        break;
    case Stop::budget: end.kind = BootEnd::budget; break;
    case Stop::returned: // the image returned to the monitor
        end.kind = BootEnd::fault;
        end.message = "returned to the boot monitor at " + hex(r.pc);
        break;
    case Stop::fault:
        end.kind = BootEnd::fault;
        end.message = r.fault;
        break;
    }
    return end;
}

std::string halt_message(std::string_view console)
{
    std::vector<std::string> lines{""};
    for (char c : console) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back().push_back(c);
    }
    // Empty lines go first, so that the halt line is last even when newlines follow it. If the
    // last line is not the halt line, that line itself is returned.
    std::erase(lines, std::string());
    if (!lines.empty() && lines.back() == halt_line)
        lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

} // namespace sim
