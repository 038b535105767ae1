// Fuzzing the boot path on the simulated board: good LZMA-alone payloads are mutated, built into
// the delivered file and booted as the boot monitor does. Every boot must end in the hand-off or in
// the halt after one of the boot flow's messages, the one its header calls for, within the
// instruction budget; and it may write only the copy destination during start-up, then the state
// area, the stack, the decoder workspace for its lc and lp, and the first decoded_size bytes of the
// output area. The image at the link address stays as start-up copied it.
//
//   fuzz_boot [--short] [--cases N] [--seed S] [--replay FILE]
//
// A failing payload is saved under the build's fuzz-failures/ folder; --replay boots it again.

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/linked_image.h"
#include "loader/layout.h"
#include "loader/lzma_alone.h"
#include "sim/board.h"
#include "sim/loader_boot.h"
#include "tests/support/fuzz.h"
#include "tests/support/image_build.h"

namespace {

using testing_support::Random;

using testing_support::on_the_line;

using Bytes = std::vector<unsigned char>;
using testing_support::build_image;
using testing_support::lzma_alone_encode;
using testing_support::read_file;

constexpr uint32_t header_size = LZMA_HEADER_SIZE;
// Enough for the longest sound boot: a decoded image as large as the room.
constexpr uint64_t boot_budget = 1'000'000'000;
constexpr std::array<uint32_t, 4> boot_args = {0x12345678, 0x9abcdef0, 0x00000000, 0xffffffff};

constexpr unsigned short_cases = 250;
constexpr unsigned default_cases = 2000;
constexpr uint64_t default_seed = 1;

// The expected texts are kept with bare line feeds; boot() passes them through on_the_line()
// before it compares them with what the UART showed.
const std::string title = "\n\nVarnhol kernel loader for AR7XXX/AR9XXX\n";
const std::string properties_error = "Incorrect LZMA stream properties!\n";
const std::string size_error = "Incorrect kernel size!\n";
const std::string progress = "Decompressing kernel... ";
const std::string decoder_error = "failed, data error!\n";
const std::string halt_line = "\nSystem halted!\n";

std::string hex32(uint32_t v)
{
    char t[16];
    std::snprintf(t, sizeof t, "0x%08" PRIx32, v);
    return t;
}

// Changes fields of the payload's header (the payload holds one whole).
template <typename Change> void change_header(Bytes &payload, Change change)
{
    image::LzmaHeader header = image::LzmaHeader::parse(payload).value();
    change(header);
    const Bytes bytes = header.bytes();
    std::copy(bytes.begin(), bytes.end(), payload.begin());
}

// --- the ends of a boot ------------------------------------------------------------------------

enum class End { handoff, properties_halt, size_halt, data_halt, build_refused, count };

// The value count is no end but the number of them: it sizes the tally in BootFuzzer and bounds
// the loop in summary(), so a new end must be added before it.
const char *end_name(End e)
{
    switch (e) {
    case End::handoff: return "hand-off";
    case End::properties_halt: return "halt after \"Incorrect LZMA stream properties!\"";
    case End::size_halt: return "halt after \"Incorrect kernel size!\"";
    case End::data_halt: return "halt after \"failed, data error!\"";
    case End::build_refused: return "refused by the image build (shorter than the header)";
    default: return "?";
    }
}

// --- built images, one per payload length ------------------------------------------------------

struct Built {
    // The two references below point at what files holds, so files must be declared first, and a
    // Built must stay where it was constructed; a copy would still refer to the old object. Images
    // keeps each one behind a unique_ptr for that.
    sim::LoaderFiles files;
    const image::ElfFile &delivered;
    const image::LinkedImage &linked;
    // payload_offset counts from the start of the image and so fits both the delivered copy at the
    // ELF entry and the one at the link address. room is the space from the kernel's load address
    // up to the image: a decoded kernel of exactly that size still ends where the image begins.
    uint32_t payload_offset, room;
    Bytes image; // the image as delivered, before the payload is patched in

    Built(const std::string &delivered_path, const std::string &linked_path)
        : files(sim::LoaderFiles::load(delivered_path, linked_path)), delivered(files.delivered),
          linked(*files.linked), payload_offset(linked.payload_start - linked.image_start),
          room(linked.image_start - linked.kernel_load_address),
          image(delivered.read(delivered.entry(), linked.image_bytes()))
    {
    }
};

class Images {
public:
    // The image for payloads of this length: built once with a payload of the same length whose
    // header the image step accepts; the payload's real bytes are patched in on the board.
    const Built &for_length(size_t length)
    {
        // The layout depends on the payload's length, so that is the key. Mutations often keep the
        // length, and those cases then need no new build.
        auto found = built_.find(length);
        if (found != built_.end())
            return *found->second;
        // Callers must pass at least header_size, or the resize would cut the header itself.
        // boot() sends shorter payloads to refusal_problem() instead.
        Bytes stand_in = image::LzmaHeader{0x5d, 0, 1}.bytes();
        stand_in.resize(length, 0);
        const auto b = build_image(stand_in);
        if (b.exit_code != 0)
            throw std::runtime_error("image step refused a " + std::to_string(length) + "-byte payload: " + b.output);
        ++builds_;
        return *built_.emplace(length, std::make_unique<Built>(b.delivered(), b.linked())).first->second;
    }

    // "" when the image step refuses the payload and leaves no output; else what it did.
    std::string refusal_problem(const Bytes &payload)
    {
        // The first payload of a length answers for all later ones of that length. boot() asks
        // only about lengths below header_size, so there are at most header_size such builds.
        auto found = refused_.find(payload.size());
        if (found != refused_.end())
            return found->second;
        const auto b = build_image(payload);
        std::string problem;
        if (b.exit_code == 0)
            problem = "the image step accepted a " + std::to_string(payload.size()) + "-byte payload";
        // Looked for after an unexpected acceptance too, so the report can name both, as in "the
        // image step accepted a 5-byte payload; it left /loader.elf".
        for (const char *f : {"/loader.elf", "/loader.bin", "/loader-linked.elf"})
            if (std::filesystem::exists(b.dir + f))
                problem += std::string(problem.empty() ? "" : "; ") + "it left " + f;
        ++builds_;
        return refused_.emplace(payload.size(), problem).first->second;
    }

    unsigned builds() const { return builds_; }

private:
    std::map<size_t, std::unique_ptr<Built>> built_;
    std::map<size_t, std::string> refused_;
    unsigned builds_ = 0;
};

// --- one boot ----------------------------------------------------------------------------------

struct Boot {
    // Stays empty when a problem was found, even if the boot did reach a defined end. A boot
    // counts as good only with an end set and problem empty.
    std::optional<End> end; // set when the boot ended in one of the defined ends
    std::string problem;    // "" when it behaved
    uint64_t instructions = 0;
    std::string text;       // the UART's text
};

// What the header calls for: the halt it must end in, if any.
std::optional<End> header_end(const image::LzmaHeader &header, uint32_t room)
{
    // The order of the tests matters: a header with bad properties and a size of 0 must end in the
    // properties halt, not in the size halt.
    if (!header.properties_valid())
        return End::properties_halt;
    if (header.decoded_size() == 0 || header.decoded_size() > room)
        return End::size_halt;
    // A sound header leaves two ends open, the hand-off and the data error; which one it is
    // depends on the compressed stream.
    return std::nullopt;
}

// Boots one payload on a board of its own, so no memory or register state carries over between
// cases; only the built images and the banner are shared. The write watch is set twice, once for
// start-up and once at boot_main, and the console text, argument registers and memory are judged
// after the run.
class Booter {
public:
    explicit Booter(Images &images) : images_(images) {}

    // Until this is called, boot() expects the bare title, and any further banner text makes it
    // report a problem.
    void set_banner(const std::string &banner) { banner_ = banner; }

    // With decoded given, a hand-off must also have exactly those bytes at the kernel's address.
    Boot boot(const Bytes &payload, const Bytes *decoded = nullptr)
    {
        Boot out;
        // Too short to be built into an image, so the board is not started: the build's refusal is
        // the result, with 0 instructions and no text.
        if (payload.size() < header_size) {
            out.problem = images_.refusal_problem(payload);
            if (out.problem.empty())
                out.end = End::build_refused;
            return out;
        }
        const Built &b = images_.for_length(payload.size());
        const image::LinkedImage &l = b.linked;
        const uint32_t boot_main = l.elf.symbol("boot_main");
        sim::BootHooks hooks;
        hooks.loaded = [&](sim::Board &board) {
            board.write(b.delivered.entry() + b.payload_offset, payload);
            // Start-up may write the copy's destination and the state area; a write elsewhere
            // ends the run with a fault.
            board.watch().watch({{l.image_start, l.state_start}, {l.state_start, l.state_end}});
            // The stop here divides the two phases: the stopped hook then swaps the start-up
            // ranges for the narrower ones that hold while boot_main runs.
            board.break_at(boot_main);
        };
        // Stays false when start-up faults or runs out of budget; the checks of text and image
        // below are then skipped, as they only make sense once boot_main was reached.
        bool in_main = false;
        hooks.stopped = [&](sim::Board &board, const sim::Run &r) {
            if (r.pc != boot_main)
                return;
            in_main = true;
            // From here the image at the link address is read-only.
            const image::LzmaHeader header = image::LzmaHeader::parse(payload).value();
            const uint32_t size = header.decoded_size();
            std::vector<sim::Range> allowed = {{l.state_start, l.state_end}, {l.state_end, l.stack_top}};
            // Each range is admitted only if the header allows that step. With bad properties
            // neither workspace nor output may be touched; with a size of room + 1 the workspace
            // is open but no byte of the output area is.
            if (header.properties_valid()) {
                allowed.push_back({l.workspace_start, l.workspace_start + header.workspace_bytes()});
                if (size >= 1 && size <= b.room)
                    allowed.push_back({l.kernel_load_address, l.kernel_load_address + size});
            }
            board.watch().watch(allowed);
        };
        sim::Board board;
        // The hooks hold references to locals of this function, so the board must not be run with
        // them after it returns.
        const sim::BootEnd end = sim::boot_loader(board, b.files, {.args = boot_args, .budget = boot_budget}, hooks);
        out.instructions = end.instructions;
        out.text = end.console;
        if (!in_main) {
            out.problem = std::string("start-up did not reach boot_main: ") + sim::to_string(end.kind) + " at " +
                          hex32(end.pc) + (end.message.empty() ? "" : ": " + end.message);
            return out;
        }

        const std::string head = on_the_line(banner_);
        // hex32() puts "0x" in front and the loader prints none, so substr(2) turns 0x80060000
        // into 80060000.
        const std::string kernel_line = "Starting kernel at " + hex32(l.kernel_load_address).substr(2) + "...\n\n";
        // First the end is recognised from how the run stopped and what it printed; only then is
        // it held against the header, so a boot can fail with a well-formed message that is the
        // wrong one.
        std::optional<End> seen;
        if (end.kind == sim::BootEnd::handoff) {
            seen = End::handoff;
            if (out.text != head + on_the_line(progress + "done!\n" + kernel_line))
                out.problem += "handed off after an unexpected text\n";
            // The kernel must find a0 to a3 as the boot monitor passed them; four distinct values
            // also show up registers that were swapped.
            for (unsigned i = 0; i < 4; ++i)
                if (end.args[i] != boot_args[i])
                    out.problem += "a" + std::to_string(i) + " at the hand-off is " + hex32(end.args[i]) + ", not " +
                                   hex32(boot_args[i]) + "\n";
        } else if (end.kind == sim::BootEnd::halt && l.elf.symbol_at(end.pc) == "boot_halt") {
            // The whole text is compared, so one extra or missing character leaves seen unset. The
            // data error alone follows the progress text, because the two header checks halt
            // before decompression is announced.
            for (const auto &[halt, message] : {std::pair{End::properties_halt, properties_error},
                                                {End::size_halt, size_error},
                                                {End::data_halt, progress + decoder_error}})
                if (out.text == head + on_the_line(message + halt_line))
                    seen = halt;
            if (!seen)
                out.problem += "halted after an unexpected text\n";
        } else {
            out.problem += std::string("no defined end: ") + sim::to_string(end.kind) + " at " + hex32(end.pc) +
                           (end.message.empty() ? "" : ": " + end.message) + "\n";
        }
        // Only the unmutated payloads come with known output. LZMA-alone carries no checksum, so a
        // mutated stream may decode to other bytes and still hand off, which is no failure.
        if (seen == End::handoff && decoded && board.read(l.kernel_load_address, uint32_t(decoded->size())) != *decoded)
            out.problem += "the decoded kernel differs from the payload's input\n";

        // A header that calls for a halt admits that halt alone.
        const std::optional<End> called_for = header_end(image::LzmaHeader::parse(payload).value(), b.room);
        if (seen && called_for && *seen != *called_for)
            out.problem += std::string("ended in the ") + end_name(*seen) + ", the header calls for the " +
                           end_name(*called_for) + "\n";
        // The other direction: with nothing wrong in the header, a properties or size halt means
        // the loader turned down a payload it should have tried.
        if (seen && !called_for && *seen != End::handoff && *seen != End::data_halt)
            out.problem += std::string("ended in the ") + end_name(*seen) + " with a sound header\n";

        // The expected image is the delivered one with the same patch as on the board. Comparing
        // all of it after the run covers both a faulty copy by start-up and later damage to code,
        // data or payload.
        Bytes image = b.image;
        std::copy(payload.begin(), payload.end(), image.begin() + b.payload_offset);
        if (board.read(l.image_start, uint32_t(image.size())) != image)
            out.problem += "the image at the link address differs from the delivered one\n";

        if (out.problem.empty())
            out.end = seen;
        return out;
    }

private:
    Images &images_;
    std::string banner_ = title;
};

// --- the payloads and their mutations ----------------------------------------------------------

struct Good {
    std::string name;
    Bytes payload;
    Bytes decoded; // what the payload decodes to
};

// Words and instruction patterns with random bytes between: literals, matches and repeats.
Bytes synthetic_kernel(size_t size)
{
    const std::vector<Bytes> words = {{'k', 'e', 'r', 'n', 'e', 'l'}, {'M', 'I', 'P', 'S'}, {0, 0, 0, 0},
                                      {0x27, 0xbd, 0xff, 0xe0},       {0x03, 0xe0, 0x00, 0x08}, {'\n'}};
    // A fixed seed, apart from --seed, so the synthetic kernel is the same in every run and a case
    // seed keeps its meaning.
    Random r(7);
    Bytes out;
    while (out.size() < size) {
        if (r.chance(20)) {
            for (uint64_t n = r.between(1, 12); n > 0; --n)
                out.push_back(uint8_t(r.below(256)));
        } else {
            const Bytes &w = words[r.below(words.size())];
            out.insert(out.end(), w.begin(), w.end());
        }
    }
    // The last word or run may overshoot: at 598 bytes a six-byte word gives 604, which is cut
    // back to 600.
    out.resize(size);
    return out;
}

// The order counts: BootFuzzer takes the banner from the first entry, and run_case() picks the
// base of a case by index, so moving entries changes what a seed produces.
std::vector<Good> good_payloads()
{
    const std::string out = testing_support::loader_out();
    std::vector<Good> good = {{"demo kernel (lc 1, lp 2, pb 2)", read_file(out + "/demo/kernel.lzma"),
                               read_file(out + "/demo/kernel.bin")}};
    const Bytes kernel = synthetic_kernel(600);
    for (const auto &[name, switches] :
         {std::pair<std::string, std::vector<std::string>>{"synthetic (lc 0, lp 0, pb 0, end marker)",
                                                           {"-lc0", "-lp0", "-pb0", "-eos"}},
          {"synthetic (lc 3, lp 3, pb 4, end marker)", {"-lc3", "-lp3", "-pb4", "-eos"}}}) {
        Bytes payload = lzma_alone_encode(kernel, switches);
        // With an end marker lzma_alone declares no size; the loader needs the real one.
        change_header(payload, [&](image::LzmaHeader &h) { h.uncompressed_size = kernel.size(); });
        good.push_back({name, payload, kernel});
    }
    return good;
}

// Applies one mutation; says what it did.
std::string mutate(Bytes &p, Random &r, uint32_t room)
{
    std::ostringstream what;
    // The thresholds are running percentages: 15 insert, 20 flip bits, 15 replace bytes, 12
    // truncate, 10 delete, 8 set the properties, 16 the size and 4 the dictionary size.
    const unsigned k = unsigned(r.below(100));
    // Three draws in ten aim at the header, which an even choice over a long payload would seldom
    // hit. The payload must not be empty, since there would be no position to draw.
    auto position = [&] { return size_t(r.chance(30) ? r.below(std::min<size_t>(p.size(), header_size)) : r.below(p.size())); };
    // An empty payload can only grow; the other mutations need at least one byte to work on.
    if (p.empty() || k < 15) {
        // The + 1 lets the new bytes go behind the last one as well.
        const size_t at = size_t(r.below(p.size() + 1));
        const size_t n = size_t(r.between(1, 16));
        what << "inserted " << n << " bytes at " << at;
        Bytes bytes;
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(uint8_t(r.below(256)));
        p.insert(p.begin() + long(at), bytes.begin(), bytes.end());
    } else if (k < 35) {
        const unsigned n = unsigned(r.between(1, 8));
        what << "flipped";
        // Positions are drawn anew each time, so the same bit may be flipped twice and end up
        // unchanged.
        for (unsigned i = 0; i < n; ++i) {
            const size_t at = position();
            const unsigned bit = unsigned(r.below(8));
            p[at] ^= uint8_t(1u << bit);
            what << (i ? ", " : " ") << "bit " << bit << " of byte " << at;
        }
    } else if (k < 50) {
        const unsigned n = unsigned(r.between(1, 4));
        what << "replaced";
        for (unsigned i = 0; i < n; ++i) {
            const size_t at = position();
            p[at] = r.chance(50) ? r.pick<uint8_t>({0x00, 0xff, 0x80, 0x7f, 0x01}) : uint8_t(r.below(256));
            what << (i ? ", " : " ") << "byte " << at << " by " << unsigned(p[at]);
        }
    } else if (k < 62) {
        // The new length is below the old one and may be 0, so at least one byte always goes.
        const size_t n = size_t(r.below(p.size()));
        what << "truncated to " << n << " bytes";
        p.resize(n);
    } else if (k < 72) {
        const size_t at = size_t(r.below(p.size()));
        // Clamped to the end: with 3 bytes left from at and a draw of 10, 3 are deleted.
        const size_t n = std::min(p.size() - at, size_t(r.between(1, 16)));
        what << "deleted " << n << " bytes at " << at;
        p.erase(p.begin() + long(at), p.begin() + long(at + n));
    } else if (p.size() < header_size) {
        // Earlier mutations of the same case can leave less than a header, and change_header()
        // needs a whole one; the payload then stays as it is.
        what << "(header too short to set)";
    } else if (k < 80) {
        // The LZMA properties byte is (pb * 5 + lp) * 9 + lc, so 224 (pb 4, lp 4, lc 8) is the
        // highest that stands for a valid triple and 225 the first that does not.
        p[0] = r.pick<uint8_t>({0, 224, 225, 255});
        what << "properties byte " << unsigned(p[0]);
    } else if (k < 96) {
        // Both sides of each bound: 0 and 1, room and room + 1. The last entry keeps the present
        // size in the low word under a random nonzero high word: size 0x1000 with a draw of 5
        // becomes 0x500001000.
        const uint64_t sizes[] = {0, 1, room, uint64_t(room) + 1, ~0ull, 0xffffffffull,
                                  uint64_t(r.between(1, 0xffffffff)) << 32 |
                                      image::LzmaHeader::parse(p)->decoded_size()};
        const uint64_t size = sizes[r.below(std::size(sizes))];
        change_header(p, [&](image::LzmaHeader &h) { h.uncompressed_size = size; });
        what << "uncompressed size 0x" << std::hex << size << std::dec;
    } else {
        const uint32_t dictionary = r.pick<uint32_t>({0, 1, 0xffffffff});
        change_header(p, [&](image::LzmaHeader &h) { h.dictionary_size = dictionary; });
        what << "dictionary size " << hex32(dictionary);
    }
    return what.str();
}

// --- running -----------------------------------------------------------------------------------

std::string printable(const std::string &s)
{
    std::string out;
    // Taken as unsigned so that a byte such as 0xe9 prints as \xe9 and is not sign-extended to
    // eight digits.
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7f)
            out.push_back(char(c));
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

class BootFuzzer : public testing_support::Fuzzer {
public:
    // Each good payload hands off with exactly its kernel decoded; the first boot also gives the
    // banner that every boot prints.
    BootFuzzer() : booter_(images_), good_(good_payloads())
    {
        for (size_t i = 0; i < good_.size(); ++i) {
            // For the first payload this boot serves only to read the text; with just the title
            // set as banner, a reported problem is not yet held against it.
            Boot boot = booter_.boot(good_[i].payload, &good_[i].decoded);
            if (i == 0) {
                // The text must start with the title and reach the progress message; what lies
                // before that message is the banner.
                const size_t at = boot.text.find(on_the_line(progress));
                if (at == std::string::npos || boot.text.rfind(on_the_line(title), 0) != 0)
                    throw std::runtime_error(good_[i].name + " shows no banner: " + boot.problem +
                                             "  console: " + printable(boot.text));
                // Carriage returns are dropped because boot() puts the banner through
                // on_the_line() again, which would otherwise meet them twice.
                std::string banner;
                for (char c : boot.text.substr(0, at))
                    if (c != '\r')
                        banner.push_back(c);
                booter_.set_banner(banner);
                // Booted again now that the full banner is known; this result is the one that must
                // be a clean hand-off.
                boot = booter_.boot(good_[i].payload, &good_[i].decoded);
            }
            // A good payload that fails means the set-up is broken, and no mutated case could be
            // judged, so this throws instead of reporting a fuzz failure.
            if (boot.end != End::handoff)
                throw std::runtime_error(good_[i].name + " does not hand off: " + boot.problem);
            std::printf("fuzz_boot: %s: %zu bytes, decodes to %zu, boots in %" PRIu64 " instructions\n",
                        good_[i].name.c_str(), good_[i].payload.size(), good_[i].decoded.size(), boot.instructions);
        }
        // Serves only to choose interesting sizes in mutate(). boot() judges each payload by the
        // room of the image built for its own length.
        room_ = images_.for_length(good_[0].payload.size()).room;
    }

    std::optional<testing_support::FuzzFailure> run_case(uint64_t case_seed, unsigned index) override
    {
        // All choices of a case come from this one generator, so the same case seed gives the same
        // payload.
        Random r(case_seed);
        const Good &base = good_[r.below(good_.size())];
        Bytes payload = base.payload;
        std::string what = mutate(payload, r, room_);
        // One case in four gets a second mutation, one in sixteen a third, and so on, each applied
        // to the result of the one before.
        while (r.chance(25))
            what += "; " + mutate(payload, r, room_);

        const Boot boot = booter_.boot(payload);
        if (boot.instructions > longest_) {
            longest_ = boot.instructions;
            longest_case_ = "case " + std::to_string(index) + ": " + base.name + ", " + what;
        }
        // The tally counts only boots that behaved; a failing one appears in its report instead.
        if (boot.problem.empty() && boot.end) {
            ++ends_[size_t(*boot.end)];
            return std::nullopt;
        }
        return testing_support::FuzzFailure{
            base.name + ", " + what + "\n  " + boot.problem + "  console: " + printable(boot.text) + "\n", payload};
    }

    bool replay(const std::string &path) override
    {
        // The file holds the bare payload, as saved from a failure. No expected output is known
        // for it, so a hand-off is not checked against a decoded kernel.
        const Boot boot = booter_.boot(read_file(path));
        std::printf("replay %s: %s after %" PRIu64 " instructions\n  console: %s\n%s", path.c_str(),
                    boot.end ? end_name(*boot.end) : "no defined end", boot.instructions,
                    printable(boot.text).c_str(), boot.problem.c_str());
        return boot.problem.empty();
    }

    void summary() override
    {
        std::printf("  %u image builds; the ends of the boots that behaved:\n", images_.builds());
        for (size_t e = 0; e < size_t(End::count); ++e)
            std::printf("  %6" PRIu64 "  %s\n", ends_[e], end_name(End(e)));
        std::printf("  longest boot: %" PRIu64 " instructions (%s)\n", longest_, longest_case_.c_str());
    }

private:
    // Must come before booter_, which keeps a reference to it.
    Images images_;
    Booter booter_;
    const std::vector<Good> good_;
    uint32_t room_ = 0;
    uint64_t ends_[size_t(End::count)] = {};
    uint64_t longest_ = 0;
    std::string longest_case_;
};

} // namespace

// The fuzzer is passed as a factory because constructing one already builds images and boots every
// good payload.
int main(int argc, char **argv)
{
    return testing_support::fuzz_main(argc, argv,
                                      {"fuzz_boot", "boot", ".lzma", default_cases, short_cases, default_seed},
                                      [] { return std::make_unique<BootFuzzer>(); });
}
