// bench: boots a delivered loader file on the simulated board (24Kc) and prints what the boot
// costs and what the image weighs.
//
//   bench loader.elf loader-linked.elf [reference]
//
// loader-linked.elf gives the phase boundaries (function entries and return addresses, and the
// labels of startup's phases) and the section sizes. With a reference file, the decoded
// kernel must equal it byte for byte. Instruction counts are exact: block sizes, less the rest of
// a block at each breakpoint stop and the delay slots that not-taken branch-likely instructions
// annul.
//
// Exit status: 0 every target met, 1 a target missed, 2 the boot failed or decoded wrongly,
// 64 bad usage or file.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/layout.h"
#include "loader/lzma_alone.h"
#include "sim/board.h"
#include "sim/loader_boot.h"
#include "image/linked_image.h"

namespace {

// What the loader must stay within on the reference payload.
constexpr double boot_per_byte_limit = 69.0;
constexpr uint32_t code_and_rodata_limit = 8192;
// The stack use the least stack a build may have (STACK_SIZE_MIN) is sized for.
constexpr uint32_t stack_limit = STACK_SIZE_MIN;
constexpr double copy_per_word_limit = 5.0;

// The boot failed or decoded wrongly.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The files given are not a delivered loader and its linked program.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string grouped(uint64_t value)
{
    std::string digits = std::to_string(value), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The extent of a function symbol, from the symbol table's ranges.
uint32_t function_end(const image::ElfFile &elf, const std::string &name, uint32_t start)
{
    uint32_t end = start;
    while (elf.symbol_at(end) == name)
        end += 4;
    if (end == start)
        throw Failure(name + ": not a function symbol");
    return end;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw BadInput(path + ": cannot be read");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The instructions spent in calls of one function, from its entry to the return address it was
// called with: a breakpoint on the entry, and one on the return address while a call is open.
struct Calls {
    uint32_t entry;
    uint32_t return_address = 0; // 0: no call open
    uint64_t started = 0, spent = 0;
    unsigned returned = 0;

    // Counts a stop at pc after n instructions; false when the stop is not this function's.
    bool stopped(sim::Board &board, uint32_t pc, uint64_t n)
    {
        if (pc == entry) {
            started = n;
            return_address = board.gpr(31);
            board.break_at(return_address);
        } else if (return_address && pc == return_address) {
            spent += n - started;
            ++returned;
            board.clear_break(pc);
            return_address = 0;
        } else {
            return false;
        }
        return true;
    }
};

struct Counts {
    uint64_t boot = 0, startup = 0, copy = 0, startup_cache = 0;
    uint64_t console = 0, console_calls = 0, decode = 0, cache = 0;
    uint32_t lowest_sp = 0;
    double seconds = 0;
};

// Boots from the delivered file's entry to the first instruction of the kernel, stopping at the
// phase boundaries. Every count is a difference of board.instructions() at two stops.
Counts boot(sim::Board &board, const sim::LoaderFiles &files)
{
    const image::LinkedImage &linked = *files.linked;
    const image::ElfFile &elf = linked.elf;
    const uint32_t entry = files.delivered.entry();
    const uint32_t boot_main = elf.symbol("boot_main");
    const uint32_t console_printf = elf.symbol("console_printf");
    const uint32_t decode_payload = elf.symbol("decode_payload");
    const uint32_t cache_sync_range = elf.symbol("cache_sync_range");

    // The whole code at its link address; startup runs at the entry until its jump to boot_main,
    // and its phases begin at its labels.
    const image::ElfFile::Section *text = elf.section(".text");
    if (!text)
        throw Failure(elf.path() + ": no .text");
    const uint32_t startup = elf.symbol("startup");
    const auto startup_code = elf.read(startup, function_end(elf, "startup", startup) - startup);
    auto at_entry_of = [&](const char *label) { return elf.symbol(label) - linked.image_start + entry; };
    const uint32_t copy = at_entry_of("startup_copy"), sync = at_entry_of("startup_sync"),
                   zero = at_entry_of("startup_zero");

    sim::BootHooks hooks;
    hooks.loaded = [&](sim::Board &b) {
        b.hook_branch_likely(text->addr, elf.read(text->addr, text->size));
        b.hook_branch_likely(at_entry_of("startup"), startup_code);
        for (uint32_t a : {copy, sync, zero, boot_main, console_printf, decode_payload, cache_sync_range})
            b.break_at(a);
    };

    Counts c;
    std::optional<uint64_t> at_entry;
    uint64_t copy_start = 0, sync_start = 0;
    bool in_main = false;
    Calls console{console_printf}, decode{decode_payload}, cache{cache_sync_range};
    hooks.stopped = [&](sim::Board &b, const sim::Run &r) {
        const uint32_t pc = r.pc;
        const uint64_t n = b.instructions();
        if (!at_entry && pc == entry) {
            at_entry = n;
        } else if (!in_main && pc == copy) {
            copy_start = n;
            b.clear_break(pc);
        } else if (!in_main && pc == sync) {
            c.copy = n - copy_start;
            sync_start = n;
            b.clear_break(pc);
        } else if (!in_main && pc == zero) {
            if (sync_start)
                c.startup_cache = n - sync_start;
            b.clear_break(pc);
        } else if (pc == boot_main) {
            c.startup = n - *at_entry;
            in_main = true;
            b.reset_lowest_sp();
        } else {
            for (Calls *calls : {&console, &decode, &cache})
                if (calls->stopped(b, pc, n))
                    break;
        }
    };

    const auto started = std::chrono::steady_clock::now();
    const sim::BootEnd end = sim::boot_loader(board, files, {}, hooks);
    if (end.kind != sim::BootEnd::handoff)
        throw Failure(std::string("the boot ended before the hand-off: ") + sim::to_string(end.kind) + " at " +
                      hex(end.pc) + (end.message.empty() ? "" : ": " + end.message));
    if (!at_entry)
        throw Failure("the boot monitor stub did not reach the entry " + hex(entry));
    c.boot = board.instructions() - *at_entry;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!c.copy || !c.startup_cache)
        throw Failure("startup did not copy the image: was it entered at its link address?");
    c.console = console.spent;
    c.console_calls = console.returned;
    c.decode = decode.spent;
    c.cache = cache.spent;
    if (!decode.returned || !cache.returned)
        throw Failure("the boot flow did not decode and sync the kernel");
    c.lowest_sp = board.lowest_sp();
    return c;
}

struct Table {
    bool missed = false;
    void row(const std::string &what, const std::string &value, const std::string &per = "",
             const std::string &target = "", std::optional<bool> met = {})
    {
        char line[200];
        std::snprintf(line, sizeof line, "  %-48s %15s  %-15s %-10s%s", what.c_str(), value.c_str(), per.c_str(),
                      target.c_str(), met ? (*met ? "ok" : "MISSED") : "");
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
        if (met && !*met)
            missed = true;
    }
};

std::string ratio(double value, const char *unit)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2f / %s", value, unit);
    return text;
}

std::string at_most(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "<= %.2f", value);
    return text;
}

std::string at_most(uint32_t value) { return "<= " + grouped(value); }

int run(const std::string &delivered_path, const std::string &linked_path, const std::string &reference_path)
{
    const sim::LoaderFiles files = sim::LoaderFiles::load(delivered_path, linked_path);
    const image::ElfFile &delivered = files.delivered;
    const image::LinkedImage &linked = *files.linked;
    if (delivered.segments().size() != 1)
        throw BadInput(delivered_path + ": expected one loadable segment");
    if (delivered.segments()[0].bytes != linked.elf.read(linked.image_start, linked.image_bytes()))
        throw BadInput(linked_path + ": not the program that " + delivered_path + " delivers");
    const std::optional<image::LzmaHeader> header = linked.header();
    if (!header || !header->properties_valid())
        throw BadInput(linked_path + ": no valid payload header");
    const uint32_t lc = header->lc(), lp = header->lp(), pb = header->pb();
    const uint32_t decoded_size = header->decoded_size();
    const uint32_t cells = header->cells();
    const uint32_t kernel = linked.kernel_load_address;
    const uint32_t image_words = (linked.state_start - linked.image_start) / 4;
    const uint32_t image_lines = (linked.state_start - linked.image_start) / CACHE_LINE_SIZE;
    const uint32_t kernel_lines =
        ((kernel + decoded_size - 1) / CACHE_LINE_SIZE) - (kernel / CACHE_LINE_SIZE) + 1;

    sim::Board board;
    const Counts c = boot(board, files);

    std::string check = "not checked";
    if (!reference_path.empty()) {
        const auto reference = read_file(reference_path);
        if (reference.size() != decoded_size || board.read(kernel, decoded_size) != reference)
            throw Failure("the decoded kernel differs from " + reference_path);
        check = "equal to the reference";
    }

    const uint64_t other = c.boot - c.startup - c.console - c.decode - c.cache;
    const double per_byte = double(c.boot) / decoded_size;
    const double copy_per_word = double(c.copy) / image_words;
    const uint32_t stack_used = linked.stack_top - c.lowest_sp;
    const uint32_t before_payload = linked.payload_start - linked.image_start;

    std::printf("Boot cost and size: %s on the simulated 24Kc board\n", delivered_path.c_str());
    std::printf("  payload %s bytes (lc %u lp %u pb %u), decoded %s bytes, %s\n\n",
                grouped(linked.payload_bytes()).c_str(), lc, lp, pb, grouped(decoded_size).c_str(),
                check.c_str());
    Table t;
    t.row("decoded bytes", grouped(decoded_size));
    t.row("instructions, entry to hand-off", grouped(c.boot), ratio(per_byte, "byte"),
          at_most(boot_per_byte_limit), per_byte <= boot_per_byte_limit);
    t.row("  start-up", grouped(c.startup));
    t.row("    copy, " + grouped(image_words) + " words", grouped(c.copy), ratio(copy_per_word, "word"),
          at_most(copy_per_word_limit), copy_per_word <= copy_per_word_limit);
    t.row("    cache lines, " + grouped(image_lines) + " lines", grouped(c.startup_cache),
          ratio(double(c.startup_cache) / image_lines, "line"));
    t.row("  decode", grouped(c.decode), ratio(double(c.decode) / decoded_size, "byte"));
    t.row("  cache maintenance, " + grouped(kernel_lines) + " lines", grouped(c.cache),
          ratio(double(c.cache) / kernel_lines, "line"));
    t.row("  console, " + grouped(c.console_calls) + " messages, " + grouped(board.uart().words().size()) +
              " characters",
          grouped(c.console), ratio(double(c.console) / double(board.uart().words().size()), "char"));
    t.row("  rest of the boot flow", grouped(other));
    t.row("code bytes", grouped(linked.code_bytes));
    t.row("read-only data bytes", grouped(linked.rodata_bytes));
    t.row("code and read-only data, up to the payload", grouped(before_payload), "", at_most(code_and_rodata_limit),
          before_payload <= code_and_rodata_limit);
    t.row("image bytes", grouped(linked.image_bytes()));
    t.row("deepest stack use, bytes below _stack_top", grouped(stack_used), "sp " + hex(c.lowest_sp),
          at_most(stack_limit), stack_used <= stack_limit);
    t.row("decoder workspace bytes, " + grouped(cells) + " cells", grouped(cells * LZMA_CELL_SIZE));
    std::printf("\n  The counts leave out %s delay slots annulled by not-taken branch-likely instructions.\n"
                "  Simulated in %.1f s.\n",
                grouped(board.annulled_slots()).c_str(), c.seconds);
    return t.missed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench loader.elf loader-linked.elf [reference]\n");
        return 64;
    }
    try {
        return run(argv[1], argv[2], argc == 4 ? argv[3] : "");
    } catch (const Failure &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 2;
    } catch (const BadInput &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 64;
    } catch (const image::Error &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 64;
    } catch (const sim::Error &e) { // the board cannot boot these files
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 64;
    }
}
