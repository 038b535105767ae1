// wrap-elf: the delivered file byte for byte, as readelf sees it, and its refusals of bad input.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/paths.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<unsigned char>;

// Builds the word from its bytes, most significant first, so the result doesn't depend on the
// host's byte order: 80 06 00 00 gives 0x80060000. An offset past the end makes at() throw, which
// fails the test instead of reading stray memory.
uint32_t be32(const Bytes &file, size_t offset)
{
    // Each byte is widened to uint32_t before its shift; left to promote to int, a byte of 0x80 or
    // more shifted by 24 would not fit a signed int.
    return uint32_t{file.at(offset)} << 24 | uint32_t{file.at(offset + 1)} << 16 |
           uint32_t{file.at(offset + 2)} << 8 | file.at(offset + 3);
}

uint16_t be16(const Bytes &file, size_t offset)
{
    // The promotion to int is enough here, as the largest shifted byte is 0xff00. Bytes ff f1 give
    // 0xfff1.
    return static_cast<uint16_t>(file.at(offset) << 8 | file.at(offset + 1));
}

// Copies size bytes from offset. A range past the end is recorded as a failure and yields an empty
// vector, so the iterators below stay inside the file and the calling test carries on with its
// other checks.
Bytes slice(const Bytes &file, size_t offset, size_t size)
{
    EXPECT_LE(offset + size, file.size());
    if (offset + size > file.size()) {
        return {};
    }
    return Bytes(file.begin() + static_cast<long>(offset),
                 file.begin() + static_cast<long>(offset + size));
}

// True for an empty vector as well, which the padding checks rely on: an image whose length is a
// multiple of 4 has no bytes between its end and .symtab.
bool all_zero(const Bytes &bytes)
{
    for (unsigned char b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

// Bytes that differ from each neighbour and from zero, so a shifted or cut image shows.
Bytes pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The remainder is taken before 0x41 is added, so the bytes run 0x41, 0x48, 0x4f and so
        // on, and repeat every 251 bytes. That period shares no factor with 0x1000, so an image
        // displaced by a whole page does not match itself.
        bytes[i] = static_cast<unsigned char>(0x41 + i * 7 % 251);
    }
    return bytes;
}

// Names only, without descending into subfolders. A set compares equal whatever order the iterator
// yields, so a snapshot taken before a run and one taken after it differ exactly when a name
// appeared or vanished, even a temporary whose name the test can't know.
std::set<std::string> entries(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The length is given because the text starts with a zero byte, where a view built from the bare
// pointer would end. It counts 1 + 8 + 24 + 25 + 23 = 81 bytes, each name with its terminator, so
// the names start at 1, 9, 33 and 58, the offsets the symbol table below expects.
constexpr std::string_view strtab_bytes{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81};
// Counted the same way: 1 + 8 + 8 + 10 + 6 = 33, with names at 1, 9, 17 and 27. The section table
// below uses these offsets; .text comes last here although it is section 1.
constexpr std::string_view shstrtab_bytes{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};

// Goes by the view's length, so zero bytes inside the two tables above are kept.
Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------------
// The file, field by field.

struct LayoutCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the list and
    // hold only letters, digits and underscores.
    const char *name;
    uint32_t image_size;
    // Goes on the command line ahead of the two file names.
    std::vector<std::string> options;
    // The address expected in the file. It is not derived from options, so a case that passes
    // --load-address must repeat the value here.
    uint32_t load;
    // Where the pieces lie, worked out by hand from the image's size.
    uint32_t symtab, strtab, shstrtab, section_headers, file_size;
};

// googletest finds this overload by argument lookup and prints the case's name in failure messages
// instead of a dump of the struct's bytes.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class WrappedFile : public ::testing::TestWithParam<LayoutCase> {};

// Wraps a patterned image once and checks the result from front to back. Each table's offset is
// checked twice, as the value a header stores and as the place where the content is found, so
// neither a wrong pointer nor a misplaced table gets through.
TEST_P(WrappedFile, HoldsHeadersImageAndTablesAtTheirOffsets) {
    const LayoutCase &c = GetParam();
    const std::string dir = temp_dir();
    const Bytes image = pattern(c.image_size);
    write_file(dir + "/loader.bin", image);
    std::vector<std::string> argv{host_tool("wrap-elf")};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {dir + "/loader.bin", dir + "/loader.elf"});
    const CommandResult run = run_command(argv);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const Bytes file = read_file(dir + "/loader.elf");
    // Stops on a wrong length, because the offsets used from here on hold only for a file of the
    // expected size.
    ASSERT_EQ(file.size(), c.file_size);
    const uint32_t n = c.image_size;

    // ELF header.
    const Bytes ident{0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The 1 and 2 after the magic mark a 32-bit, big-endian file, which is why the later fields
    // are read with be32 and be16.
    EXPECT_EQ(slice(file, 0, 16), ident);
    EXPECT_EQ(be16(file, 16), 2u);  // e_type ET_EXEC
    EXPECT_EQ(be16(file, 18), 8u);  // e_machine EM_MIPS
    EXPECT_EQ(be32(file, 20), 1u);  // e_version
    EXPECT_EQ(be32(file, 24), c.load); // e_entry
    // 52 is the size of the ELF header itself, so the program header follows it directly and ends
    // at 52 + 32 = 0x54, where the zero bytes begin.
    EXPECT_EQ(be32(file, 28), 52u); // e_phoff
    EXPECT_EQ(be32(file, 32), c.section_headers);
    EXPECT_EQ(be32(file, 36), 0u);  // e_flags
    EXPECT_EQ(be16(file, 40), 52u); // e_ehsize
    EXPECT_EQ(be16(file, 42), 32u); // e_phentsize
    EXPECT_EQ(be16(file, 44), 1u);  // e_phnum
    EXPECT_EQ(be16(file, 46), 40u); // e_shentsize
    EXPECT_EQ(be16(file, 48), 5u);  // e_shnum
    // Must stay the index of .shstrtab in the sections array below, or no section name resolves.
    EXPECT_EQ(be16(file, 50), 4u);  // e_shstrndx

    // Program header.
    EXPECT_EQ(be32(file, 52), 1u);      // PT_LOAD
    // The offset and the load address must agree modulo p_align. With the image at 0x1000 and an
    // alignment of 0x1000, that holds only for a load address on a 0x1000 boundary; the refusal
    // cases include 0x80060004 for this reason.
    EXPECT_EQ(be32(file, 56), 0x1000u); // p_offset
    EXPECT_EQ(be32(file, 60), c.load);  // p_vaddr
    EXPECT_EQ(be32(file, 64), c.load);  // p_paddr
    EXPECT_EQ(be32(file, 68), n);       // p_filesz
    // Equal to p_filesz, so the segment asks for no zero-filled memory behind the image.
    EXPECT_EQ(be32(file, 72), n);       // p_memsz
    EXPECT_EQ(be32(file, 76), 5u);      // R + X
    EXPECT_EQ(be32(file, 80), 0x1000u); // p_align

    // Zero bytes, the image, zero bytes up to .symtab.
    EXPECT_TRUE(all_zero(slice(file, 0x54, 0x1000 - 0x54)));
    EXPECT_EQ(slice(file, 0x1000, n), image);
    // The gap that brings .symtab to a multiple of 4: three bytes for a 5-byte image, none for a
    // 4-byte one.
    EXPECT_TRUE(all_zero(slice(file, 0x1000 + n, c.symtab - (0x1000 + n))));

    // Symbols: name, value, size, info, other, section index.
    struct Sym {
        // The name is an offset into strtab_bytes, not an index.
        uint32_t name, value, size;
        uint8_t info, other;
        uint16_t shndx;
    };
    // Order matters: the format wants local symbols ahead of global ones, and the .symtab
    // section's info field of 2 names the first global. The size symbol carries the byte count as
    // its value and is absolute, so it does not move with the load address. The end symbol is
    // exclusive: for 5 bytes at 0x80060000 it is 0x80060005.
    const Sym symbols[] = {
        {0, 0, 0, 0x00, 0, 0},                 // local, no type, undefined
        {0, c.load, 0, 0x03, 0, 1},            // local section symbol of .text
        {1, c.load, 0, 0x10, 0, 1},            // startup: global, no type
        {9, n, 0, 0x10, 0, 0xfff1},            // _binary_loader_bin_size: absolute
        {33, c.load, 0, 0x10, 0, 1},           // _binary_loader_bin_start
        {58, c.load + n, 0, 0x10, 0, 1},       // _binary_loader_bin_end
    };
    for (size_t i = 0; i < std::size(symbols); ++i) {
        SCOPED_TRACE("symbol " + std::to_string(i));
        // An entry takes 16 bytes: three words, two single bytes and a half word.
        const size_t at = c.symtab + 16 * i;
        EXPECT_EQ(be32(file, at), symbols[i].name);
        EXPECT_EQ(be32(file, at + 4), symbols[i].value);
        EXPECT_EQ(be32(file, at + 8), symbols[i].size);
        EXPECT_EQ(file.at(at + 12), symbols[i].info);
        EXPECT_EQ(file.at(at + 13), symbols[i].other);
        EXPECT_EQ(be16(file, at + 14), symbols[i].shndx);
    }

    // String tables, then zero bytes up to the section header table, which ends the file.
    EXPECT_EQ(slice(file, c.strtab, 81), as_bytes(strtab_bytes));
    EXPECT_EQ(slice(file, c.shstrtab, 33), as_bytes(shstrtab_bytes));
    EXPECT_TRUE(all_zero(slice(file, c.shstrtab + 33, c.section_headers - (c.shstrtab + 33))));

    // Ten words in the order they have in the file, 40 bytes per entry.
    struct Shdr {
        uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
    };
    // The indexes here tie the tables together. .symtab has size 96 for its 6 entries of 16 bytes,
    // and its link of 3 points to .strtab, so inserting or reordering a section changes that link
    // and e_shstrndx as well.
    const Shdr sections[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {27, 1, 6, c.load, 0x1000, n, 0, 0, 1, 0},     // .text: PROGBITS, alloc + exec
        {1, 2, 0, 0, c.symtab, 96, 3, 2, 4, 16},       // .symtab: SYMTAB
        {9, 3, 0, 0, c.strtab, 81, 0, 0, 1, 0},        // .strtab: STRTAB
        {17, 3, 0, 0, c.shstrtab, 33, 0, 0, 1, 0},     // .shstrtab: STRTAB
    };
    for (size_t i = 0; i < std::size(sections); ++i) {
        SCOPED_TRACE("section " + std::to_string(i));
        const size_t at = c.section_headers + 40 * i;
        const Shdr &s = sections[i];
        // Laid out as an array so that a field's index times 4 is its offset in the entry. A
        // failure reported for "field 4" therefore concerns the section's file offset.
        const uint32_t expected[] = {s.name, s.type, s.flags, s.addr, s.offset,
                                     s.size, s.link, s.info, s.align, s.entsize};
        for (size_t field = 0; field < std::size(expected); ++field) {
            EXPECT_EQ(be32(file, at + 4 * field), expected[field]) << "field " << field;
        }
    }
}

// The offsets follow one chain. For 5 bytes the image ends at 0x1005, .symtab starts at the next
// multiple of 4, 0x1008, .strtab 96 bytes later at 0x1068, .shstrtab 81 bytes later at 0x10b9.
// That ends at 0x10da, so the section headers start at 0x10dc, and their 200 bytes end the file at
// 0x11a4. Seven bytes round up to the same 0x1008, so OtherLoadAddress shares these offsets; it
// also passes one address in hexadecimal and one in decimal (2155872256 is 0x80800000).
INSTANTIATE_TEST_SUITE_P(
    ImageSizes, WrappedFile,
    ::testing::Values(
        // 5 bytes: three zero bytes before .symtab.
        LayoutCase{"FiveBytes", 5, {}, 0x80060000, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4},
        // A multiple of 4: .symtab directly behind the image.
        LayoutCase{"FourBytes", 4, {}, 0x80060000, 0x1004, 0x1064, 0x10b5, 0x10d8, 0x11a0},
        LayoutCase{"ThirtyTwoBytes", 32, {}, 0x80060000, 0x1020, 0x1080, 0x10d1, 0x10f4,
                   0x11bc},
        // The delivered image's size gives the delivered file's offsets and length.
        LayoutCase{"DeliveredImageSize", 6370020, {}, 0x80060000, 0x6142e4, 0x614344, 0x614395,
                   0x6143b8, 6374528},
        // Another load address reaches entry, segment, .text and the symbols alike.
        LayoutCase{"OtherLoadAddress",
                   7,
                   {"--load-address", "0x80400000", "--link-address", "2155872256"},
                   0x80400000, 0x1008, 0x1068, 0x10b9, 0x10dc, 0x11a4}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The same file as the cross toolchain's readelf parses it.

TEST(WrapElfReadelf, SeesOneLoadSegmentFiveSectionsAndTheSymbols) {
    const std::string dir = temp_dir();
    write_file(dir + "/loader.bin", pattern(5));
    // The same 5-byte image as the FiveBytes case, so the offsets readelf shows can be compared
    // with that row.
    const CommandResult wrap =
        run_command({host_tool("wrap-elf"), dir + "/loader.bin", dir + "/loader.elf"});
    ASSERT_EQ(wrap.exit_code, 0) << wrap.output;

    // -W keeps each segment and section on one line, which the single-line expressions below
    // depend on.
    const CommandResult run =
        run_command({cross_tool("readelf"), "-W", "-h", "-l", "-S", "-s", dir + "/loader.elf"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string &out = run.output;
    // readelf can complain about a file and still exit with 0, so its text is searched too.
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    // Regular expressions, with \s+ where readelf pads its columns. Section sizes are in
    // hexadecimal: 000060 is the 96 bytes of .symtab, 000051 the 81 of .strtab and 000021 the 33
    // of .shstrtab.
    const char *expected[] = {
        R"(Class:\s+ELF32)",
        R"(Data:\s+2's complement, big endian)",
        R"(Type:\s+EXEC)",
        R"(Machine:\s+MIPS R3000)",
        R"(Entry point address:\s+0x80060000)",
        R"(Flags:\s+0x0\n)",
        R"(Number of program headers:\s+1\n)",
        R"(Number of section headers:\s+5\n)",
        R"(Section header string table index:\s+4\n)",
        R"(LOAD\s+0x001000 0x80060000 0x80060000 0x00005 0x00005 R E 0x1000\n)",
        R"(\n\s+00\s+\.text\s*\n)",
        R"(\[ 0\]\s+NULL\s+00000000 000000 000000 00\s+0\s+0\s+0\n)",
        R"(\[ 1\] \.text\s+PROGBITS\s+80060000 001000 000005 00\s+AX\s+0\s+0\s+1\n)",
        R"(\[ 2\] \.symtab\s+SYMTAB\s+00000000 001008 000060 10\s+3\s+2\s+4\n)",
        R"(\[ 3\] \.strtab\s+STRTAB\s+00000000 001068 000051 00\s+0\s+0\s+1\n)",
        R"(\[ 4\] \.shstrtab\s+STRTAB\s+00000000 0010b9 000021 00\s+0\s+0\s+1\n)",
        R"(contains 6 entries)",
        R"(0: 00000000\s+0 NOTYPE\s+LOCAL\s+DEFAULT\s+UND\s*\n)",
        R"(1: 80060000\s+0 SECTION LOCAL\s+DEFAULT\s+1 \.text\n)",
        R"(2: 80060000\s+0 NOTYPE\s+GLOBAL DEFAULT\s+1 startup\n)",
        R"(3: 00000005\s+0 NOTYPE\s+GLOBAL DEFAULT\s+ABS _binary_loader_bin_size\n)",
        R"(4: 80060000\s+0 NOTYPE\s+GLOBAL DEFAULT\s+1 _binary_loader_bin_start\n)",
        R"(5: 80060005\s+0 NOTYPE\s+GLOBAL DEFAULT\s+1 _binary_loader_bin_end\n)",
    };
    // Each expression is searched for in the whole output, so their order in the list is not
    // checked.
    for (const char *pattern_text : expected) {
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern_text)))
            << "missing /" << pattern_text << "/ in:\n"
            << out;
    }
    // The list above asks for a LOAD row but would accept more; this refuses a second one directly
    // below the first.
    EXPECT_EQ(std::regex_search(out, std::regex(R"(\n\s+LOAD\s.*\n\s+LOAD\s)")), false) << out;
}

// ---------------------------------------------------------------------------------------------
// Sizes at the limit.

TEST(WrapElfRoom, ImageFillingTheRoomUpToTheLinkAddressIsWrapped) {
    // The size is the link address minus the load address, the largest image that fits: 0x80060020
    // - 0x80060000 is 32, and 0x81800000 - 0x80060000 is 0x017a0000. The refusal cases take one
    // byte more than each.
    struct Case {
        std::vector<std::string> options;
        uint32_t size;
    };
    const Case cases[] = {
        {{"--link-address", "0x80060020"}, 32},
        {{}, 0x017a0000}, // the room between the default load and link addresses
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        const std::string dir = temp_dir();
        // resize_file needs an existing file, so an empty one is made first.
        write_file(dir + "/loader.bin", {});
        std::filesystem::resize_file(dir + "/loader.bin", c.size); // sparse, reads as zeros
        std::vector<std::string> argv{host_tool("wrap-elf")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {dir + "/loader.bin", dir + "/loader.elf"});
        const CommandResult run = run_command(argv);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // The headers are enough here; the layout cases above check the rest.
        std::ifstream in(dir + "/loader.elf", std::ios::binary);
        // 0x54 bytes cover the ELF header and the program header, which spares reading back an
        // output of more than 24 million bytes.
        Bytes headers(0x54);
        in.read(reinterpret_cast<char *>(headers.data()), static_cast<long>(headers.size()));
        // A read that comes up short sets the stream's fail bit, so this catches a truncated file
        // before its fields are looked at.
        ASSERT_TRUE(in) << "loader.elf shorter than its headers";
        EXPECT_EQ(be32(headers, 68), c.size); // p_filesz
        EXPECT_EQ(be32(headers, 72), c.size); // p_memsz
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals: a non-zero exit, one message naming the problem, nothing left behind.

struct BadCase {
    const char *name;
    // Prepares the folder and returns the arguments; the output is always <dir>/out.elf.
    std::function<std::vector<std::string>(const std::string &dir)> setup;
    // Each fragment may stand anywhere in the output, in any order.
    std::vector<std::string> message; // fragments the message holds
};

void touch(const std::string &path, size_t size) { write_file(path, pattern(size)); }

// Pairs the number under test with a sound 8-byte input, so that the number is the only thing to
// object to. The text is an argument of its own, which lets an empty string or a leading blank be
// tested as it stands.
std::vector<std::string> with_number(const std::string &dir, const std::string &option,
                                     const std::string &text)
{
    touch(dir + "/in.bin", 8);
    return {option, text, dir + "/in.bin", dir + "/out.elf"};
}

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class RefusedInput : public ::testing::TestWithParam<BadCase> {};

// Runs one bad command line and checks the exit code, the message and the folder. The fragments
// pin down which problem was reported, since a failure for another reason would also exit
// non-zero.
TEST_P(RefusedInput, ExitsNonZeroWithMessageAndLeavesNoFile) {
    const BadCase &c = GetParam();
    const std::string dir = temp_dir();
    std::vector<std::string> argv{host_tool("wrap-elf")};
    const std::vector<std::string> args = c.setup(dir);
    argv.insert(argv.end(), args.begin(), args.end());
    // Taken after setup has made its files and before the tool runs, so the comparison at the end
    // sees only what the tool did.
    const std::set<std::string> before = entries(dir);

    const CommandResult run = run_command(argv);

    EXPECT_NE(run.exit_code, 0);
    // Searching backwards from position 0 can match only at the very start, so the message has to
    // be the first thing printed.
    EXPECT_EQ(run.output.rfind("wrap-elf: ", 0), 0u) << run.output;
    for (const std::string &fragment : c.message) {
        EXPECT_NE(run.output.find(fragment), std::string::npos)
            << "missing \"" << fragment << "\" in: " << run.output;
    }
    EXPECT_EQ(entries(dir), before); // no output, no temporary
}

// Sizes and numbers sit just past a limit where there is one: 33 bytes for room of 32, 4294967296
// for a largest 32-bit value of 4294967295. The malformed numbers are expected back in quotes,
// which keeps an empty or blank one visible in the message.
INSTANTIATE_TEST_SUITE_P(
    BadInputs, RefusedInput,
    ::testing::Values(
        BadCase{"MissingInput",
                [](const std::string &dir) {
                    return std::vector<std::string>{dir + "/absent.bin", dir + "/out.elf"};
                },
                {"absent.bin", "No such file or directory"}},
        BadCase{"EmptyInput",
                [](const std::string &dir) {
                    touch(dir + "/empty.bin", 0);
                    return std::vector<std::string>{dir + "/empty.bin", dir + "/out.elf"};
                },
                {"empty.bin", "empty"}},
        BadCase{"InputIsAFolder",
                [](const std::string &dir) {
                    std::filesystem::create_directory(dir + "/folder.bin");
                    return std::vector<std::string>{dir + "/folder.bin", dir + "/out.elf"};
                },
                {"folder.bin", "Is a directory"}},
        // Unreadable for every user, root included (a mode of 000 is not, for root).
        BadCase{"UnreadableInput",
                [](const std::string &dir) {
                    // The link's relative target is its own name in the same folder, so opening it
                    // leads back to itself until the system gives up.
                    symlink("loop.bin", (dir + "/loop.bin").c_str());
                    return std::vector<std::string>{dir + "/loop.bin", dir + "/out.elf"};
                },
                {"loop.bin", "Too many levels of symbolic links"}},
        BadCase{"ImagePastASmallLinkAddress",
                [](const std::string &dir) {
                    touch(dir + "/big.bin", 33);
                    return std::vector<std::string>{"--link-address", "0x80060020",
                                                    dir + "/big.bin", dir + "/out.elf"};
                },
                {"big.bin", "33 bytes", "at most 32 bytes", "0x80060000", "0x80060020"}},
        BadCase{"ImageOneByteOverTheDefaultRoom",
                [](const std::string &dir) {
                    const std::string path = dir + "/big.bin";
                    // Made empty and then extended to one byte over the room, without writing 24
                    // million bytes of pattern.
                    touch(path, 0);
                    std::filesystem::resize_file(path, 0x017a0001);
                    return std::vector<std::string>{path, dir + "/out.elf"};
                },
                {"big.bin", "24772609 bytes", "at most 24772608 bytes", "0x81800000"}},
        BadCase{"EndlessStreamInput",
                [](const std::string &dir) {
                    // The device never reaches an end, so the tool has to stop by itself once the
                    // room of 0x80070000 - 0x80060000 = 65536 bytes is exceeded. The total is
                    // unknown then, hence "more than" in the expected message.
                    return std::vector<std::string>{"--link-address", "0x80070000", "/dev/zero",
                                                    dir + "/out.elf"};
                },
                {"/dev/zero", "more than 65536 bytes", "at most 65536 bytes"}},
        BadCase{"LoadAddressAtTheLinkAddress",
                [](const std::string &dir) { return with_number(dir, "--load-address", "0x81800000"); },
                {"0x81800000", "below the link address"}},
        BadCase{"LoadAddressOffAPageBoundary",
                [](const std::string &dir) { return with_number(dir, "--load-address", "0x80060004"); },
                {"0x80060004", "0x1000"}},
        BadCase{"NumberPast32Bits",
                [](const std::string &dir) { return with_number(dir, "--link-address", "0x100000000"); },
                {"'0x100000000'", "not a 32-bit number"}},
        BadCase{"DecimalPast32Bits",
                [](const std::string &dir) { return with_number(dir, "--link-address", "4294967296"); },
                {"'4294967296'", "not a 32-bit number"}},
        BadCase{"HexWithBadDigit",
                [](const std::string &dir) { return with_number(dir, "--load-address", "0x8006000g"); },
                {"'0x8006000g'", "not a 32-bit number"}},
        BadCase{"HexWithoutDigits",
                [](const std::string &dir) { return with_number(dir, "--load-address", "0x"); },
                {"'0x'", "not a 32-bit number"}},
        BadCase{"NegativeNumber",
                [](const std::string &dir) { return with_number(dir, "--load-address", "-4096"); },
                {"'-4096'", "not a 32-bit number"}},
        BadCase{"OctalLookingNumber",
                [](const std::string &dir) { return with_number(dir, "--load-address", "010"); },
                {"'010'", "not a 32-bit number"}},
        BadCase{"NumberWithLeadingBlank",
                [](const std::string &dir) { return with_number(dir, "--load-address", " 4096"); },
                {"' 4096'", "not a 32-bit number"}},
        BadCase{"EmptyNumber",
                [](const std::string &dir) { return with_number(dir, "--link-address", ""); },
                {"''", "not a 32-bit number"}},
        BadCase{"OptionWithoutValue",
                [](const std::string &dir) {
                    // The input is present and both paths are named, so the option left without a
                    // value is the only mistake.
                    touch(dir + "/in.bin", 8);
                    return std::vector<std::string>{dir + "/in.bin", dir + "/out.elf",
                                                    "--link-address"};
                },
                {"--link-address needs an address", "usage:"}},
        BadCase{"UnknownOption",
                [](const std::string &dir) {
                    touch(dir + "/in.bin", 8);
                    return std::vector<std::string>{"--entry", "0x80060000", dir + "/in.bin",
                                                    dir + "/out.elf"};
                },
                {"unknown option --entry", "usage:"}},
        BadCase{"NoOutputNamed",
                [](const std::string &dir) {
                    touch(dir + "/in.bin", 8);
                    return std::vector<std::string>{dir + "/in.bin"};
                },
                {"usage:"}},
        BadCase{"OutputFolderMissing",
                [](const std::string &dir) {
                    touch(dir + "/in.bin", 8);
                    return std::vector<std::string>{dir + "/in.bin", dir + "/nowhere/out.elf"};
                },
                {"nowhere/out.elf", "No such file or directory"}},
        BadCase{"OutputIsAFolder",
                [](const std::string &dir) {
                    touch(dir + "/in.bin", 8);
                    // The folder already stands at the output path before the snapshot, so it has
                    // to be there afterwards too.
                    std::filesystem::create_directory(dir + "/out.elf");
                    return std::vector<std::string>{dir + "/in.bin", dir + "/out.elf"};
                },
                {"out.elf", "Is a directory"}}),
    [](const ::testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The output is replaced whole or not at all.

// Lowers the file size limit for the processes started meanwhile; a write past it fails with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges. Child processes inherit both the limit and the
    // ignored signal, the latter even across exec.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // Until this runs, the test process is under the limit as well, so the object should live no
    // longer than the command it is meant for.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = SIG_DFL;
};

// The limit of 4096 bytes falls exactly where the image would start, so the tool fails with its
// output partly written. The old file must then still be whole and the folder unchanged.
TEST(WrapElfOutput, FailedWriteKeepsTheOldOutputAndRemovesTheTemporary) {
    const std::string dir = temp_dir();
    write_file(dir + "/loader.bin", pattern(5)); // makes a file of 4516 bytes
    const Bytes old_output = as_bytes("an older loader.elf");
    write_file(dir + "/loader.elf", old_output);
    const std::set<std::string> before = entries(dir);

    // Declared outside the block so that the result outlives the limit, which is lifted before the
    // checks.
    CommandResult run{};
    {
        FileSizeLimit limit(4096);
        run = run_command({host_tool("wrap-elf"), dir + "/loader.bin", dir + "/loader.elf"});
    }

    EXPECT_NE(run.exit_code, 0);
    // The message names the output the user asked for, not the temporary.
    EXPECT_NE(run.output.find("wrap-elf: cannot write " + dir + "/loader.elf: File too large"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(read_file(dir + "/loader.elf"), old_output);
    EXPECT_EQ(entries(dir), before);
}

// The second hard link keeps the old file reachable once its name is taken over. Writing in place
// would change kept.elf too, while a rename leaves it alone.
TEST(WrapElfOutput, SuccessReplacesTheOutputByRenameWithTheUsualMode) {
    const std::string dir = temp_dir();
    write_file(dir + "/loader.bin", pattern(5));
    const Bytes old_output = as_bytes("an older loader.elf");
    write_file(dir + "/loader.elf", old_output);
    std::filesystem::create_hard_link(dir + "/loader.elf", dir + "/kept.elf");
    const std::set<std::string> before = entries(dir);

    // A fixed mask, inherited by the tool, makes the expected mode independent of the user's own:
    // 0666 without 022 is 0644. It is put back before the first assertion, which could leave the
    // test early.
    const mode_t saved_mask = umask(022);
    const CommandResult run =
        run_command({host_tool("wrap-elf"), dir + "/loader.bin", dir + "/loader.elf"});
    umask(saved_mask);

    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Bytes file = read_file(dir + "/loader.elf");
    EXPECT_EQ(file.size(), 0x11a4u);
    EXPECT_EQ(slice(file, 0x1000, 5), pattern(5));
    // A new file took the name: the old one, still linked elsewhere, was not written into.
    EXPECT_EQ(read_file(dir + "/kept.elf"), old_output);
    // loader.elf was there before and still is, so an equal set means that no temporary stayed
    // behind.
    EXPECT_EQ(entries(dir), before);
    struct stat info {};
    ASSERT_EQ(stat((dir + "/loader.elf").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    // A temporary left at an owner-only 0600 would fail here.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

} // namespace
