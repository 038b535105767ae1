// boardsim: boots a delivered loader file on the simulated board, as the boot monitor would.
//
//   boardsim [options] loader.elf
//     --entry ADDR        enter here instead of e_entry (the segment is loaded here too)
//     --a0..--a3 VALUE    boot arguments (default 0)
//     --status VALUE      CP0 Status preset by the monitor stub
//     --config VALUE      CP0 Config preset by the monitor stub
//     --kernel ADDR       the kernel's load address (default 0x80060000)
//     --ram MIB           RAM size in MiB (default 64)
//     --budget N          instruction budget (default 4000000000)
//     --kernel-budget N   instructions the kernel may run after the hand-off (default 10000000)
//
// Exit status: 0 hand-off to the kernel, 1 halted with a message, 2 fault, 3 budget spent,
// 64 bad usage or file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

enum Exit { handed_off = 0, halted = 1, faulted = 2, budget_spent = 3, usage = 64 };

bool parse_number(const char *text, uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

int fail_usage(const std::string &message)
{
    std::fprintf(stderr, "boardsim: %s\nusage: boardsim [--entry A] [--a0..--a3 V] [--status V] [--config V] "
                         "[--kernel A] [--ram MIB] [--budget N] [--kernel-budget N] loader.elf\n",
                 message.c_str());
    return usage;
}

// The last non-empty line of the console text before its halt line: the message the loader
// halted on.
std::string halt_message(const std::string &text)
{
    std::vector<std::string> lines{""};
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back().push_back(c);
    }
    std::erase(lines, std::string());
    if (!lines.empty() && lines.back() == "System halted!")
        lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<uint32_t> entry, status, config;
    std::array<uint32_t, 4> args{};
    uint32_t kernel = 0x80060000;
    uint64_t ram_mib = 64, budget = 4'000'000'000ull, kernel_budget = 10'000'000;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt.rfind("--", 0) != 0) {
            if (path)
                return fail_usage("more than one file given");
            path = argv[i];
            continue;
        }
        if (i + 1 >= argc)
            return fail_usage(opt + " needs a value");
        uint64_t v;
        if (!parse_number(argv[++i], v))
            return fail_usage("bad number for " + opt + ": " + argv[i]);
        bool word = v <= 0xffffffffull;
        if (opt == "--entry" && word)
            entry = uint32_t(v);
        else if (opt.size() == 4 && opt.compare(0, 3, "--a") == 0 && opt[3] >= '0' && opt[3] <= '3' && word)
            args[opt[3] - '0'] = uint32_t(v);
        else if (opt == "--kernel" && word)
            kernel = uint32_t(v);
        else if (opt == "--status" && word)
            status = uint32_t(v);
        else if (opt == "--config" && word)
            config = uint32_t(v);
        else if (opt == "--ram" && v >= 1 && v <= 384)
            ram_mib = v;
        else if (opt == "--budget")
            budget = v;
        else if (opt == "--kernel-budget")
            kernel_budget = v;
        else
            return fail_usage("bad option or value: " + opt + " " + argv[i]);
    }
    if (!path)
        return fail_usage("no file given");

    try {
        image::ElfFile elf = image::ElfFile::load(path);
        if (elf.segments().size() != 1)
            throw sim::Error(std::string(path) + ": expected one loadable segment");
        uint32_t start = entry.value_or(elf.entry());
        uint32_t shift = start - elf.segments()[0].vaddr;

        sim::Board board(sim::Board::Options{uint32_t(ram_mib << 20), -1, budget});
        board.load(elf, shift);
        board.on_uart([](uint8_t c) {
            std::fputc(c, stdout);
            std::fflush(stdout);
        });

        // The hand-off is the first arrival at the kernel's address once the image has been
        // entered; when the image is entered there too, that first arrival is the entry itself.
        board.break_at(kernel);
        sim::Run r = board.boot(start, args, status, config);
        uint64_t count = r.instructions;
        if (r.stop == sim::Stop::breakpoint && start == kernel) {
            r = board.resume();
            count += r.instructions;
        }

        std::string end;
        int code;
        if (r.stop == sim::Stop::breakpoint) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "hand-off to the kernel at 0x%08x with a0=0x%08x a1=0x%08x a2=0x%08x a3=0x%08x", kernel,
                          board.gpr(4), board.gpr(5), board.gpr(6), board.gpr(7));
            end = text;
            code = handed_off;
            // Let the kernel run on, so that its own output shows too.
            board.set_budget(kernel_budget);
            sim::Run k = board.resume();
            if (k.stop == sim::Stop::fault)
                end += " (the kernel then faulted: " + k.fault + ")";
        } else if (r.stop == sim::Stop::spin) {
            end = "halted after \"" + halt_message(board.uart_text()) + "\"";
            code = halted;
        } else if (r.stop == sim::Stop::budget) {
            char text[100];
            std::snprintf(text, sizeof text, "instruction budget of %llu spent at pc 0x%08x",
                          static_cast<unsigned long long>(budget), r.pc);
            end = text;
            code = budget_spent;
        } else {
            end = "fault: " + r.fault;
            code = faulted;
        }
        std::string console = board.uart_text();
        if (!console.empty() && console.back() != '\n' && console.back() != '\r')
            std::fputc('\n', stdout);
        std::printf("boardsim: %s; %llu instructions\n", end.c_str(), static_cast<unsigned long long>(count));
        return code;
    } catch (const image::Error &e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return usage;
    } catch (const sim::Error &e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return usage;
    }
}
