// bench: boots a delivered loader file on the simulated board (24Kc) and prints what the boot
// costs and what the image weighs.
//
//   bench loader.elf loader-linked.elf [reference]
//
// loader-linked.elf gives the phase boundaries (function entries and return addresses, and the
// loops of startup, found in its code) and the section sizes. With a reference file, the decoded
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
#include <string>
#include <vector>

#include "loader/layout.h"
#include "loader/lzma_alone.h"
#include "sim/board.h"
#include "image/elf_file.h"

namespace {

// What the loader must stay within on the reference payload.
constexpr double boot_per_byte_limit = 69.0;
constexpr uint32_t code_and_rodata_limit = 8192;
constexpr uint32_t stack_limit = 1024;
constexpr double copy_per_word_limit = 5.0;

struct Failure : sim::Error {
    using sim::Error::Error;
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

uint32_t be32(const std::vector<uint8_t> &b, size_t i)
{
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
}

// A loop of startup: from its head, the target of a backward branch, up to its exit behind the
// branch's delay slot.
struct Loop {
    uint32_t head = 0, exit = 0;
};

struct StartupLoops {
    Loop copy, cache;
};

// The copy is the loop that loads and stores, the cache work the loop with cache operations.
StartupLoops find_startup_loops(const std::vector<uint8_t> &code, uint32_t address)
{
    std::optional<Loop> copy, cache;
    for (size_t i = 0; i + 8 <= code.size(); i += 4) {
        const uint32_t w = be32(code, i), op = w >> 26, rt = (w >> 16) & 31;
        const bool branch = (op >= 0x04 && op <= 0x07) || (op >= 0x14 && op <= 0x17) ||
                            (op == 0x01 && (rt == 0x00 || rt == 0x01 || rt == 0x02 || rt == 0x03));
        const int32_t offset = int16_t(w & 0xffff);
        if (!branch || offset >= 0)
            continue;
        const int64_t head = int64_t(i) + 4 + 4 * int64_t(offset);
        if (head < 0)
            continue;
        bool loads = false, stores = false, caches = false;
        for (size_t j = size_t(head); j <= i + 4; j += 4) {
            const uint32_t body = be32(code, j) >> 26;
            loads |= body == 0x23;
            stores |= body == 0x2b;
            caches |= body == 0x2f;
        }
        const Loop loop{address + uint32_t(head), address + uint32_t(i) + 8};
        if (caches)
            cache = loop;
        else if (loads && stores)
            copy = loop;
    }
    if (!copy || !cache)
        throw Failure("startup: its copy loop and its cache loop were not found in its code");
    return {*copy, *cache};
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
        throw sim::Error(path + ": cannot be read");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Counts {
    uint64_t boot = 0, startup = 0, copy = 0, startup_cache = 0;
    uint64_t console = 0, console_calls = 0, decode = 0, cache = 0;
    uint32_t lowest_sp = 0;
    double seconds = 0;
};

// Boots from the delivered file's entry to the first instruction of the kernel, stopping at the
// phase boundaries. Every count is a difference of board.instructions() at two stops.
Counts boot(sim::Board &board, const image::ElfFile &delivered, const image::ElfFile &linked)
{
    const uint32_t entry = delivered.entry();
    const uint32_t link = linked.symbol("_image_start");
    const uint32_t kernel = linked.symbol("_kernel_load_address");
    const uint32_t boot_main = linked.symbol("boot_main");
    const uint32_t console_printf = linked.symbol("console_printf");
    const uint32_t decode_payload = linked.symbol("decode_payload");

    // The whole code at its link address; startup runs at the entry until its jump to boot_main.
    const image::ElfFile::Section *text = linked.section(".text");
    if (!text)
        throw Failure(linked.path() + ": no .text");
    board.hook_branch_likely(text->addr, linked.read(text->addr, text->size));
    const uint32_t startup = linked.symbol("startup");
    const auto startup_code = linked.read(startup, function_end(linked, "startup", startup) - startup);
    const uint32_t run_startup = startup - link + entry;
    board.hook_branch_likely(run_startup, startup_code);
    const StartupLoops loops = find_startup_loops(startup_code, run_startup);

    for (uint32_t a : {entry, kernel, loops.copy.head, loops.copy.exit, loops.cache.head, loops.cache.exit,
                       boot_main, console_printf, decode_payload})
        board.break_at(a);

    const auto started = std::chrono::steady_clock::now();
    sim::Run r = board.boot(entry, {0, 0, 0, 0});
    if (r.stop != sim::Stop::breakpoint || r.pc != entry)
        throw Failure("the boot monitor stub did not reach the entry " + hex(entry));

    Counts c;
    const uint64_t at_entry = board.instructions();
    uint64_t copy_start = 0, cache_start = 0, console_start = 0, decode_start = 0, gap_start = 0;
    bool in_main = false, decoded = false, gap_open = false, gap_closed = false;
    uint32_t console_return = 0, decode_return = 0; // 0: no call open
    for (;;) {
        r = board.resume();
        if (r.stop != sim::Stop::breakpoint)
            throw Failure(std::string("the boot ended before the hand-off: ") + sim::to_string(r.stop) + " at " +
                          hex(r.pc) + (r.fault.empty() ? "" : ": " + r.fault));
        const uint32_t pc = r.pc;
        const uint64_t n = board.instructions();
        if (in_main && pc == kernel) {
            c.boot = n - at_entry;
            break;
        }
        if (!in_main && pc == loops.copy.head) {
            copy_start = n;
            board.clear_break(pc);
        } else if (!in_main && pc == loops.copy.exit) {
            c.copy = n - copy_start;
            board.clear_break(pc);
        } else if (!in_main && pc == loops.cache.head) {
            cache_start = n;
            board.clear_break(pc);
        } else if (!in_main && pc == loops.cache.exit) {
            c.startup_cache = n - cache_start;
            board.clear_break(pc);
        } else if (pc == boot_main) {
            c.startup = n - at_entry;
            in_main = true;
            board.reset_lowest_sp();
        } else if (pc == console_printf) {
            console_start = n;
            console_return = board.gpr(31);
            board.break_at(console_return);
            ++c.console_calls;
            // The boot flow's cache maintenance lies between the success message and the next.
            if (gap_open && !gap_closed) {
                c.cache = n - gap_start;
                gap_closed = true;
            }
        } else if (console_return && pc == console_return) {
            c.console += n - console_start;
            board.clear_break(pc);
            console_return = 0;
            if (decoded && !gap_open) {
                gap_start = n;
                gap_open = true;
            }
        } else if (pc == decode_payload) {
            decode_start = n;
            decode_return = board.gpr(31);
            board.break_at(decode_return);
        } else if (decode_return && pc == decode_return) {
            c.decode = n - decode_start;
            board.clear_break(pc);
            decode_return = 0;
            decoded = true;
        }
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!c.copy || !c.startup_cache)
        throw Failure("startup did not copy the image: was it entered at its link address?");
    if (!decoded || !gap_closed)
        throw Failure("the boot flow did not decode and print as expected");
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
    const image::ElfFile delivered = image::ElfFile::load(delivered_path);
    const image::ElfFile linked = image::ElfFile::load(linked_path);
    if (delivered.segments().size() != 1)
        throw sim::Error(delivered_path + ": expected one loadable segment");

    const uint32_t image_start = linked.symbol("_image_start");
    const uint32_t payload_start = linked.symbol("_payload_start");
    const uint32_t payload_end = linked.symbol("_payload_end");
    if (delivered.segments()[0].bytes != linked.read(image_start, payload_end - image_start))
        throw sim::Error(linked_path + ": not the program that " + delivered_path + " delivers");
    const auto header = linked.read(payload_start, LZMA_HEADER_SIZE);
    const uint32_t properties = header[0];
    const uint32_t lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
    const uint32_t decoded_size =
        uint32_t(header[5]) | uint32_t(header[6]) << 8 | uint32_t(header[7]) << 16 | uint32_t(header[8]) << 24;
    const uint32_t cells = LZMA_BASE_CELLS + (uint32_t(LZMA_LITERAL_CELLS) << (lc + lp));
    const uint32_t kernel = linked.symbol("_kernel_load_address");
    const uint32_t image_words = (linked.symbol("_state_start") - image_start) / 4;
    const uint32_t image_lines = (linked.symbol("_state_start") - image_start) / CACHE_LINE_SIZE;
    const uint32_t kernel_lines =
        ((kernel + decoded_size - 1) / CACHE_LINE_SIZE) - (kernel / CACHE_LINE_SIZE) + 1;

    sim::Board board;
    board.load(delivered);
    board.use_symbols(linked);
    const Counts c = boot(board, delivered, linked);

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
    const uint32_t stack_top = linked.symbol("_stack_top");
    const uint32_t stack_used = stack_top - c.lowest_sp;
    const uint32_t text_size = linked.section(".text") ? linked.section(".text")->size : 0;
    const uint32_t rodata_size = linked.section(".rodata") ? linked.section(".rodata")->size : 0;
    const uint32_t before_payload = payload_start - image_start;

    std::printf("Boot cost and size: %s on the simulated 24Kc board\n", delivered_path.c_str());
    std::printf("  payload %s bytes (lc %u lp %u pb %u), decoded %s bytes, %s\n\n",
                grouped(payload_end - payload_start).c_str(), lc, lp, pb, grouped(decoded_size).c_str(),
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
    t.row("  console, " + grouped(c.console_calls) + " messages, " + grouped(board.uart_words().size()) +
              " characters",
          grouped(c.console), ratio(double(c.console) / double(board.uart_words().size()), "char"));
    t.row("  rest of the boot flow", grouped(other));
    t.row("code bytes", grouped(text_size));
    t.row("read-only data bytes", grouped(rodata_size));
    t.row("code and read-only data, up to the payload", grouped(before_payload), "", at_most(code_and_rodata_limit),
          before_payload <= code_and_rodata_limit);
    t.row("image bytes", grouped(payload_end - image_start));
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
    } catch (const sim::Error &e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 64;
    }
}
