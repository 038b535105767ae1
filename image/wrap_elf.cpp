// wrap-elf: wraps the raw loader image into the delivered ELF file.
//
//   wrap-elf [--load-address ADDR] [--link-address ADDR] <loader.bin> <loader.elf>
//
// The file is a 32-bit big-endian MIPS executable: ELF header, one program header, zero bytes
// up to the first page, the image (section .text and the one PT_LOAD segment, entered at its
// first byte), then .symtab, .strtab and .shstrtab, and the section header table last. The
// output appears whole or not at all: it is written to a temporary file in the output's folder
// and renamed over the output.

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/layout.h"

namespace {

// The default build's addresses.
constexpr uint32_t default_load_address = LOAD_ADDRESS;
constexpr uint32_t default_link_address = LINK_ADDRESS;

// The segment's alignment; the image starts on the first such boundary behind the headers, so
// its file offset and its load address agree modulo the alignment.
constexpr uint32_t segment_align = LOAD_ALIGN;
constexpr uint32_t image_offset = segment_align;
constexpr uint32_t table_align = 4;

enum Section : uint16_t { sec_null, sec_text, sec_symtab, sec_strtab, sec_shstrtab, sec_count };
enum Symbol : uint32_t {
    sym_null, sym_text, sym_startup, sym_size, sym_start, sym_end, sym_count
};
constexpr uint32_t first_global_symbol = sym_startup;

static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32);
static_assert(sizeof(Elf32_Shdr) == 40 && sizeof(Elf32_Sym) == 16);
static_assert(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) <= image_offset);

template <typename T> T big_endian(T value)
{
    if constexpr (std::endian::native == std::endian::big || sizeof(T) == 1) {
        return value;
    } else {
        T swapped = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            swapped = static_cast<T>((swapped << 8) | (value & 0xff));
            value = static_cast<T>(value >> 8);
        }
        return swapped;
    }
}

template <typename T> void put(std::vector<unsigned char> &file, uint32_t offset, const T &item)
{
    std::memcpy(file.data() + offset, &item, sizeof item);
}

std::string hex(uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

uint64_t align_up(uint64_t value, uint32_t align) { return (value + align - 1) / align * align; }

// A string table: a NUL first, then each name with its NUL.
struct StringTable {
    std::string bytes{'\0'};
    uint32_t add(std::string_view name)
    {
        uint32_t offset = static_cast<uint32_t>(bytes.size());
        bytes.append(name);
        bytes.push_back('\0');
        return offset;
    }
};

void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("wrap-elf: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: wrap-elf [--load-address ADDR] [--link-address ADDR] <loader.bin> "
                 "<loader.elf>\n"
                 "  ADDR is 0x<hex> or decimal; defaults 0x%08x and 0x%08x\n",
                 default_load_address, default_link_address);
}

// A 32-bit number in C notation: 0x or 0X followed by hex digits, or decimal without a leading
// zero. Nothing else (signs, blanks, suffixes, octal) is accepted.
std::optional<uint32_t> parse_number(std::string_view text)
{
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

struct Input {
    bool ok = false;
    std::vector<unsigned char> image;
    uint64_t size = 0;     // the file's size; above the limit, the image is not read
    bool partial = false; // a stream, read only up to past the limit: size is a lower bound
};

// Reads the whole file, or only its size when that is above `limit` bytes. A read error is
// reported here; the size checks are the caller's.
Input read_image(const std::string &path, uint64_t limit)
{
    Input input;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open %s: %s", path.c_str(), std::strerror(errno));
        return input;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        fail("cannot read %s: %s", path.c_str(), std::strerror(errno));
        close(fd);
        return input;
    }
    input.ok = true;
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit) {
        input.size = static_cast<uint64_t>(info.st_size);
        close(fd);
        return input;
    }
    // Read in chunks up to one byte past the limit, so that a stream or a file that grew shows
    // as too large without being read whole.
    constexpr size_t chunk = 1 << 16;
    size_t length = 0;
    while (length <= limit) {
        input.image.resize(length + chunk);
        ssize_t got = read(fd, input.image.data() + length, chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot read %s: %s", path.c_str(), std::strerror(errno));
            input.ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    close(fd);
    input.image.resize(length);
    input.size = length;
    input.partial = length > limit && !S_ISREG(info.st_mode);
    return input;
}

// Where each piece of the file lies, for an image of the given size. Offsets are computed
// in 64 bits so that a file past 32-bit offsets shows in file_size.
struct Layout {
    StringTable names;
    uint32_t name_startup, name_size, name_start, name_end;
    StringTable section_names;
    uint32_t name_symtab, name_strtab, name_shstrtab, name_text;
    uint64_t image_size;
    uint64_t symtab_offset, symtab_size;
    uint64_t strtab_offset, shstrtab_offset;
    uint64_t section_headers_offset;
    uint64_t file_size;
};

Layout plan(uint64_t image_size)
{
    Layout l;
    l.name_startup = l.names.add("startup");
    l.name_size = l.names.add("_binary_loader_bin_size");
    l.name_start = l.names.add("_binary_loader_bin_start");
    l.name_end = l.names.add("_binary_loader_bin_end");
    l.name_symtab = l.section_names.add(".symtab");
    l.name_strtab = l.section_names.add(".strtab");
    l.name_shstrtab = l.section_names.add(".shstrtab");
    l.name_text = l.section_names.add(".text");

    l.image_size = image_size;
    l.symtab_offset = align_up(image_offset + image_size, table_align);
    l.symtab_size = sym_count * sizeof(Elf32_Sym);
    l.strtab_offset = l.symtab_offset + l.symtab_size;
    l.shstrtab_offset = l.strtab_offset + l.names.bytes.size();
    l.section_headers_offset =
        align_up(l.shstrtab_offset + l.section_names.bytes.size(), table_align);
    l.file_size = l.section_headers_offset + sec_count * sizeof(Elf32_Shdr);
    return l;
}

// The whole file; the layout's file_size fits 32 bits.
std::vector<unsigned char> build_file(const Layout &l, const std::vector<unsigned char> &image,
                                      uint32_t load)
{
    const auto image_size = static_cast<uint32_t>(l.image_size);
    const auto symtab_offset = static_cast<uint32_t>(l.symtab_offset);
    const auto symtab_size = static_cast<uint32_t>(l.symtab_size);
    const auto strtab_offset = static_cast<uint32_t>(l.strtab_offset);
    const auto strtab_size = static_cast<uint32_t>(l.names.bytes.size());
    const auto shstrtab_offset = static_cast<uint32_t>(l.shstrtab_offset);
    const auto shstrtab_size = static_cast<uint32_t>(l.section_names.bytes.size());
    const auto section_headers_offset = static_cast<uint32_t>(l.section_headers_offset);

    std::vector<unsigned char> file(static_cast<size_t>(l.file_size), 0);

    Elf32_Ehdr header{};
    header.e_ident[EI_MAG0] = ELFMAG0;
    header.e_ident[EI_MAG1] = ELFMAG1;
    header.e_ident[EI_MAG2] = ELFMAG2;
    header.e_ident[EI_MAG3] = ELFMAG3;
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_SYSV;
    header.e_ident[EI_ABIVERSION] = 0;
    header.e_type = big_endian<Elf32_Half>(ET_EXEC);
    header.e_machine = big_endian<Elf32_Half>(EM_MIPS);
    header.e_version = big_endian<Elf32_Word>(EV_CURRENT);
    header.e_entry = big_endian<Elf32_Addr>(load);
    header.e_phoff = big_endian<Elf32_Off>(sizeof(Elf32_Ehdr));
    header.e_shoff = big_endian<Elf32_Off>(section_headers_offset);
    header.e_flags = 0;
    header.e_ehsize = big_endian<Elf32_Half>(sizeof(Elf32_Ehdr));
    header.e_phentsize = big_endian<Elf32_Half>(sizeof(Elf32_Phdr));
    header.e_phnum = big_endian<Elf32_Half>(1);
    header.e_shentsize = big_endian<Elf32_Half>(sizeof(Elf32_Shdr));
    header.e_shnum = big_endian<Elf32_Half>(sec_count);
    header.e_shstrndx = big_endian<Elf32_Half>(sec_shstrtab);
    put(file, 0, header);

    Elf32_Phdr segment{};
    segment.p_type = big_endian<Elf32_Word>(PT_LOAD);
    segment.p_offset = big_endian<Elf32_Off>(image_offset);
    segment.p_vaddr = big_endian<Elf32_Addr>(load);
    segment.p_paddr = big_endian<Elf32_Addr>(load);
    segment.p_filesz = big_endian<Elf32_Word>(image_size);
    segment.p_memsz = big_endian<Elf32_Word>(image_size);
    segment.p_flags = big_endian<Elf32_Word>(PF_R | PF_X);
    segment.p_align = big_endian<Elf32_Word>(segment_align);
    put(file, sizeof(Elf32_Ehdr), segment);

    std::memcpy(file.data() + image_offset, image.data(), image_size);

    auto symbol = [](uint32_t name, uint32_t value, unsigned char bind, unsigned char type,
                     uint16_t section) {
        Elf32_Sym entry{};
        entry.st_name = big_endian<Elf32_Word>(name);
        entry.st_value = big_endian<Elf32_Addr>(value);
        entry.st_size = 0;
        entry.st_info = ELF32_ST_INFO(bind, type);
        entry.st_other = STV_DEFAULT;
        entry.st_shndx = big_endian<Elf32_Section>(section);
        return entry;
    };
    const Elf32_Sym symbols[sym_count] = {
        symbol(0, 0, STB_LOCAL, STT_NOTYPE, SHN_UNDEF),
        symbol(0, load, STB_LOCAL, STT_SECTION, sec_text),
        symbol(l.name_startup, load, STB_GLOBAL, STT_NOTYPE, sec_text),
        symbol(l.name_size, image_size, STB_GLOBAL, STT_NOTYPE, SHN_ABS),
        symbol(l.name_start, load, STB_GLOBAL, STT_NOTYPE, sec_text),
        symbol(l.name_end, load + image_size, STB_GLOBAL, STT_NOTYPE, sec_text),
    };
    static_assert(sizeof symbols == sym_count * sizeof(Elf32_Sym));
    put(file, symtab_offset, symbols);

    std::memcpy(file.data() + strtab_offset, l.names.bytes.data(), strtab_size);
    std::memcpy(file.data() + shstrtab_offset, l.section_names.bytes.data(), shstrtab_size);

    auto section = [](uint32_t name, uint32_t type, uint32_t flags, uint32_t address,
                      uint32_t offset, uint32_t size, uint32_t link, uint32_t info,
                      uint32_t align, uint32_t entry_size) {
        Elf32_Shdr entry{};
        entry.sh_name = big_endian<Elf32_Word>(name);
        entry.sh_type = big_endian<Elf32_Word>(type);
        entry.sh_flags = big_endian<Elf32_Word>(flags);
        entry.sh_addr = big_endian<Elf32_Addr>(address);
        entry.sh_offset = big_endian<Elf32_Off>(offset);
        entry.sh_size = big_endian<Elf32_Word>(size);
        entry.sh_link = big_endian<Elf32_Word>(link);
        entry.sh_info = big_endian<Elf32_Word>(info);
        entry.sh_addralign = big_endian<Elf32_Word>(align);
        entry.sh_entsize = big_endian<Elf32_Word>(entry_size);
        return entry;
    };
    const Elf32_Shdr sections[sec_count] = {
        section(0, SHT_NULL, 0, 0, 0, 0, 0, 0, 0, 0),
        section(l.name_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load, image_offset,
                image_size, 0, 0, 1, 0),
        section(l.name_symtab, SHT_SYMTAB, 0, 0, symtab_offset, symtab_size, sec_strtab,
                first_global_symbol, table_align, sizeof(Elf32_Sym)),
        section(l.name_strtab, SHT_STRTAB, 0, 0, strtab_offset, strtab_size, 0, 0, 1, 0),
        section(l.name_shstrtab, SHT_STRTAB, 0, 0, shstrtab_offset, shstrtab_size, 0, 0, 1, 0),
    };
    put(file, section_headers_offset, sections);
    return file;
}

// Writes the file through a temporary in the output's folder and renames it over the output.
// On failure prints the message, removes the temporary and leaves the output as it was.
bool write_output(const std::string &path, const std::vector<unsigned char> &file)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";

    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        fail("cannot write %s: cannot create a temporary file in %s: %s", path.c_str(),
             folder.c_str(), std::strerror(errno));
        return false;
    }
    // mkstemp creates the file private; the output gets the usual mode under the umask.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    size_t written = 0;
    while (ok && written < file.size()) {
        ssize_t put = write(fd, file.data() + written, file.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        ok = put > 0;
        if (ok) {
            written += static_cast<size_t>(put);
        }
    }
    if (!ok) {
        fail("cannot write %s: %s", path.c_str(), std::strerror(errno ? errno : ENOSPC));
        close(fd);
    } else if (close(fd) != 0) {
        fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
        ok = false;
    } else if (rename(temporary.c_str(), path.c_str()) != 0) {
        fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t load = default_load_address;
    uint32_t link = default_link_address;
    std::vector<std::string> files;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--load-address" || arg == "--link-address") {
            if (i + 1 == argc) {
                fail("%s needs an address", argv[i]);
                usage();
                return 2;
            }
            std::optional<uint32_t> value = parse_number(argv[++i]);
            if (!value) {
                fail("%s: '%s' is not a 32-bit number (0x<hex> or decimal)", argv[i - 1],
                     argv[i]);
                return 2;
            }
            (arg == "--load-address" ? load : link) = *value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fail("unknown option %s", argv[i]);
            usage();
            return 2;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.size() != 2) {
        fail("expected an input image and an output file");
        usage();
        return 2;
    }
    if (load % segment_align != 0) {
        fail("load address 0x%08x is not a multiple of the segment alignment 0x%x", load,
             segment_align);
        return 2;
    }
    if (load >= link) {
        fail("load address 0x%08x must lie below the link address 0x%08x", load, link);
        return 2;
    }

    const std::string &input_path = files[0];
    const uint32_t room = link - load;
    Input input = read_image(input_path, room);
    if (!input.ok) {
        return 1;
    }
    if (input.size == 0) {
        fail("%s is empty: the image must hold at least one byte", input_path.c_str());
        return 1;
    }
    if (input.size > room) {
        const std::string size =
            input.partial ? "more than " + std::to_string(room) + " bytes"
                          : std::to_string(input.size) + " bytes (0x" + hex(input.size) + ")";
        fail("%s is too large: %s, but at load address 0x%08x at most %u bytes (0x%x) fit below "
             "the link address 0x%08x",
             input_path.c_str(), size.c_str(), load, room, room, link);
        return 1;
    }
    const Layout layout = plan(input.size);
    if (layout.file_size > UINT32_MAX) {
        fail("%s is too large: %llu bytes of image make a file of %llu bytes, past 32-bit "
             "file offsets",
             input_path.c_str(), static_cast<unsigned long long>(input.size),
             static_cast<unsigned long long>(layout.file_size));
        return 1;
    }
    return write_output(files[1], build_file(layout, input.image, load)) ? 0 : 1;
}
