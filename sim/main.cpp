// boardsim: boots a delivered loader file on the simulated board, as the boot monitor would.
// `boardsim --help` lists the options; usage_text below is that list.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.h"
#include "sim/loader_boot.h"

namespace {

// The process's exit status, repeated in usage_text, so both change together. main returns usage
// for a std::runtime_error too, not just for a bad command line.
enum Exit { handed_off = 0, halted = 1, faulted = 2, budget_spent = 3, usage = 64 };

// 64 bits wide, so that sizes are multiplied without overflow before they are narrowed; the 384
// MiB maximum is 402653184 bytes and fits in 32 bits.
constexpr uint64_t mib = 1u << 20;
constexpr uint64_t ram_mib_min = 1, ram_mib_max = 384, ram_mib_default = 64;

// This is a printf format: main fills the two 0x%08x places with the default kernel address and
// then the default UART base, and a literal percent sign would have to be doubled. The other
// limits and defaults are plain text and must follow the values in the code.
const char usage_text[] =
    "usage: boardsim [options] loader.elf\n"
    "\n"
    "Boots a delivered loader file on the simulated board as the boot monitor would: loads its\n"
    "segment at the entry, sets a0-a3 (and CP0 Status and Config when given) and jumps there. It\n"
    "prints the console as it arrives and then how the boot ended, with the instruction count;\n"
    "after a hand-off the kernel runs on so that its own output shows too.\n"
    "\n"
    "Options take a number (decimal, or hex with 0x), as --opt VALUE or --opt=VALUE. The defaults\n"
    "of --kernel, --uart and --ram come from loader-linked.elf in the file's folder when it is\n"
    "there (the build writes it beside loader.elf).\n"
    "  --entry ADDR        enter here instead of at e_entry; the segment is loaded here too\n"
    "  --a0 VALUE .. --a3 VALUE\n"
    "                      the boot arguments (default 0)\n"
    "  --status VALUE      CP0 Status, written by the monitor stub before the jump\n"
    "  --config VALUE      CP0 Config, written by the monitor stub before the jump\n"
    "  --kernel ADDR       the kernel's load address: the hand-off is the first arrival there\n"
    "                      (default: _kernel_load_address, else 0x%08x)\n"
    "  --uart ADDR         the UART's registers, a kseg1 address (default: _uart_base, else\n"
    "                      0x%08x)\n"
    "  --ram MIB           RAM size, 1 to 384 MiB (default: 64, or more when the loader's decoder\n"
    "                      workspace ends above that, rounded up to a MiB)\n"
    "  --budget N          instructions the boot may take, 1 or more (default 4000000000)\n"
    "  --kernel-budget N   instructions the kernel may run after the hand-off (default 10000000)\n"
    "  -h, --help          print this text and exit\n"
    "\n"
    "Exit status: 0 hand-off to the kernel, 1 halted with a message, 2 fault, 3 budget spent,\n"
    "64 bad usage or file.\n";

// Not derived from std::runtime_error, so only the handler around parse in main catches it; thrown
// later, it would escape main.
struct UsageError {
    std::string message;
};

struct Settings {
    sim::BootOptions boot;
    // Unset unless given, so that main can tell an explicit value from a default that depends on
    // the files.
    std::optional<uint32_t> uart;
    std::optional<uint64_t> ram_mib;
    uint64_t kernel_budget = 10'000'000;
    std::string path;
    bool help = false;
};

// Parses the whole text with strtoull in base 0, so 0x10 is 16 and 010, read as octal, is 8.
// Throws UsageError when the text is not a number or lies outside min to max; range is only the
// wording for that second message.
uint64_t number(const std::string &option, const std::string &text, uint64_t min, uint64_t max,
                const std::string &range)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old error would look like a new
    // one.
    errno = 0;
    const uint64_t value = std::strtoull(text.c_str(), &end, 0);
    // An empty text leaves end at the start, and 12x leaves it at the x. The sign is tested
    // because strtoull accepts -1 and returns the largest 64-bit value.
    if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        throw UsageError{"option '" + option + "' takes a number, not '" + text + "'"};
    if (value < min || value > max)
        throw UsageError{"option '" + option + "' takes " + range + ", not " + text};
    return value;
}

uint32_t word(const std::string &option, const std::string &text)
{
    return uint32_t(number(option, text, 0, 0xffffffff, "a 32-bit value (0 to 0xffffffff)"));
}

// Reads the arguments in one pass and throws UsageError at the first bad one. A repeated option
// keeps its last value, and --help does not stop the pass, so a bad option after it is still an
// error.
Settings parse(int argc, char **argv)
{
    Settings s;
    std::vector<std::string> files;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            s.help = true;
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        static const std::vector<std::string> known = {"--entry",  "--a0",     "--a1",     "--a2",
                                                       "--a3",     "--status", "--config", "--kernel",
                                                       "--uart",   "--ram",    "--budget", "--kernel-budget"};
        // Checked before a value is fetched, so that a misspelled last option is reported as
        // unknown and not as lacking a value. The final else below relies on it too: only
        // --kernel-budget is left there.
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw UsageError{"unknown option '" + name + "'"};
        std::string value;
        // The next argument is taken as the value whatever it looks like, so --a0 --a1 fails in
        // number; --a0= gives an empty value, which fails there too.
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            throw UsageError{"option '" + name + "' needs a value"};

        // Of the known names only --a0 to --a3 have four characters, and the last one is the
        // index: --a2 sets args[2].
        if (name == "--entry")
            s.boot.entry = word(name, value);
        else if (name.size() == 4 && name.compare(0, 3, "--a") == 0)
            s.boot.args[name[3] - '0'] = word(name, value);
        else if (name == "--status")
            s.boot.status = word(name, value);
        else if (name == "--config")
            s.boot.config = word(name, value);
        else if (name == "--kernel")
            s.boot.kernel = word(name, value);
        else if (name == "--uart")
            s.uart = word(name, value);
        else if (name == "--ram")
            s.ram_mib = number(name, value, ram_mib_min, ram_mib_max,
                               std::to_string(ram_mib_min) + " to " + std::to_string(ram_mib_max) + " (MiB)");
        else if (name == "--budget")
            s.boot.budget = number(name, value, 1, UINT64_MAX, "1 or more (instructions)");
        else
            s.kernel_budget = number(name, value, 0, UINT64_MAX, "a count of instructions");
    }
    // Help returns before the file checks, so it works with no file named.
    if (s.help)
        return s;
    if (files.empty())
        throw UsageError{"no file given"};
    if (files.size() > 1)
        throw UsageError{"more than one file given: '" + files[0] + "', '" + files[1] + "'"};
    s.path = files[0];
    return s;
}

// The default RAM: 64 MiB, or up to the end of the loader's decoder workspace when that is higher.
uint32_t default_ram(const sim::LoaderFiles &files)
{
    uint64_t ram = ram_mib_default * mib;
    if (files.linked) {
        const std::optional<image::LzmaHeader> header = files.linked->header();
        if (header && header->properties_valid()) {
            // The end is one past the last byte, so the last byte is translated and 1 added back:
            // 0x84812345 becomes 0x04812345. The next line rounds that up from just over 72 MiB to
            // 73 MiB.
            const uint64_t end = sim::physical(uint32_t(files.linked->workspace_end() - 1)) + 1;
            ram = std::max(ram, (end + mib - 1) / mib * mib);
        }
    }
    return uint32_t(ram);
}

// budget is passed in because BootEnd holds only the count used. Messages of any length are joined
// as std::string; the fixed buffer takes only numbers, whose text is bounded.
std::string end_line(const sim::BootEnd &end, uint64_t budget)
{
    char text[200];
    switch (end.kind) {
    case sim::BootEnd::handoff:
        std::snprintf(text, sizeof text,
                      "hand-off to the kernel at 0x%08x with a0=0x%08x a1=0x%08x a2=0x%08x a3=0x%08x", end.pc,
                      end.args[0], end.args[1], end.args[2], end.args[3]);
        return text;
    case sim::BootEnd::halt: return "halted after \"" + end.message + "\"";
    case sim::BootEnd::budget:
        std::snprintf(text, sizeof text, "instruction budget of %llu spent at pc 0x%08x",
                      static_cast<unsigned long long>(budget), end.pc);
        return text;
    case sim::BootEnd::fault: break;
    }
    return "fault: " + end.message;
}

} // namespace

int main(int argc, char **argv)
{
    Settings s;
    try {
        s = parse(argc, argv);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "boardsim: %s\nTry 'boardsim --help' for the options.\n", e.message.c_str());
        return usage;
    }
    if (s.help) {
        std::printf(usage_text, sim::default_kernel_address, sim::Uart::default_base);
        return 0;
    }

    try {
        const sim::LoaderFiles files = sim::LoaderFiles::beside(s.path);
        sim::Board::Options board_options;
        board_options.ram_size = s.ram_mib ? uint32_t(*s.ram_mib * mib) : default_ram(files);
        board_options.uart_base =
            s.uart.value_or(files.linked ? files.linked->uart_base : sim::Uart::default_base);
        sim::Board board(board_options);
        board.uart().on_char([](uint8_t c) {
            std::fputc(c, stdout);
            std::fflush(stdout);
        });

        const sim::BootEnd end = sim::boot_loader(board, files, s.boot);
        std::string line = end_line(end, s.boot.budget);
        if (end.kind == sim::BootEnd::handoff) {
            // Let the kernel run on, so that its own output shows too.
            board.set_budget(s.kernel_budget);
            // boot_loader has cleared any breakpoint it set at the kernel, so this runs on from
            // there. A kernel fault is added to the line but leaves the exit status at 0.
            const sim::Run k = board.resume();
            if (k.stop == sim::Stop::fault)
                line += " (the kernel then faulted: " + k.fault + ")";
        }
        const std::string console = board.uart().text();
        if (!console.empty() && console.back() != '\n' && console.back() != '\r')
            std::fputc('\n', stdout);
        // The count was taken when the boot ended, so the kernel's own instructions are not in it.
        std::printf("boardsim: %s; %llu instructions\n", line.c_str(),
                    static_cast<unsigned long long>(end.instructions));
        switch (end.kind) {
        case sim::BootEnd::handoff: return handed_off;
        case sim::BootEnd::halt: return halted;
        case sim::BootEnd::budget: return budget_spent;
        case sim::BootEnd::fault: return faulted;
        }
        return faulted;
    } catch (const std::runtime_error &e) { // sim::Error, image::Error: a file or setting the board cannot use
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return usage;
    }
}
