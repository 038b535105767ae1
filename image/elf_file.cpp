/*
 * Turns a file on disk into an in-memory picture that later queries use without reopening it.
 * load() reads all the bytes, checks the header, then copies out the loadable segments, the
 * sections and the symbols, taking every table through one bounds check. The queries are linear
 * scans over those copies in file order, so the first match wins. Bad input ends in an Error
 * carrying the path.
 */
#include "image/elf_file.h"

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>


namespace image {
namespace {

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened before its shift: a plain p[0] is promoted to signed int, where 0x80 << 24
// would not fit.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Reader {
    const std::string &path;
    const std::vector<uint8_t> &file;

    // Subtracts instead of adding offset and size, so a huge size cannot wrap past the check. In a
    // 100-byte file, offset 96 with size 4 passes (4 > 4 is false) and size 5 throws. An empty
    // range at the very end is accepted.
    const uint8_t *at(uint64_t offset, uint64_t size) const
    {
        if (offset > file.size() || size > file.size() - offset)
            throw Error(path + ": truncated ELF file (needs bytes " + std::to_string(offset) + "+" +
                        std::to_string(size) + ")");
        return file.data() + offset;
    }
};

} // namespace

ElfFile ElfFile::load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path + ": cannot open: " + std::strerror(errno));
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r{path, file};

    const uint8_t *eh = r.at(0, sizeof(Elf32_Ehdr));
    if (std::memcmp(eh, ELFMAG, SELFMAG) != 0 || eh[EI_CLASS] != ELFCLASS32 || eh[EI_DATA] != ELFDATA2MSB)
        throw Error(path + ": not a 32-bit big-endian ELF file");
    if (be16(eh + offsetof(Elf32_Ehdr, e_machine)) != EM_MIPS)
        throw Error(path + ": not a MIPS ELF file");

    ElfFile elf;
    elf.path_ = path;
    elf.entry_ = be32(eh + offsetof(Elf32_Ehdr, e_entry));

    uint32_t phoff = be32(eh + offsetof(Elf32_Ehdr, e_phoff));
    uint16_t phentsize = be16(eh + offsetof(Elf32_Ehdr, e_phentsize));
    uint16_t phnum = be16(eh + offsetof(Elf32_Ehdr, e_phnum));
    for (unsigned i = 0; i < phnum; ++i) {
        // The stride comes from the file, while the bytes checked are those of the structure read
        // below. The 64-bit product keeps a large table offset from wrapping.
        const uint8_t *ph = r.at(phoff + uint64_t(i) * phentsize, sizeof(Elf32_Phdr));
        if (be32(ph + offsetof(Elf32_Phdr, p_type)) != PT_LOAD)
            continue;
        Segment s;
        s.vaddr = be32(ph + offsetof(Elf32_Phdr, p_vaddr));
        s.paddr = be32(ph + offsetof(Elf32_Phdr, p_paddr));
        s.memsz = be32(ph + offsetof(Elf32_Phdr, p_memsz));
        s.flags = be32(ph + offsetof(Elf32_Phdr, p_flags));
        uint32_t filesz = be32(ph + offsetof(Elf32_Phdr, p_filesz));
        // The file size isn't stored separately: bytes.size() carries it, and read() uses it to
        // find where the zero fill begins.
        const uint8_t *bytes = r.at(be32(ph + offsetof(Elf32_Phdr, p_offset)), filesz);
        s.bytes.assign(bytes, bytes + filesz);
        elf.segments_.push_back(std::move(s));
    }

    uint32_t shoff = be32(eh + offsetof(Elf32_Ehdr, e_shoff));
    uint16_t shentsize = be16(eh + offsetof(Elf32_Ehdr, e_shentsize));
    uint16_t shnum = be16(eh + offsetof(Elf32_Ehdr, e_shnum));
    uint16_t shstrndx = be16(eh + offsetof(Elf32_Ehdr, e_shstrndx));
    struct Raw {
        uint32_t name, type, flags, addr, offset, size, link;
    };
    // All headers are collected before any is interpreted, because the name table and a symbol
    // table's linked string table may come later in the file than the sections that refer to them.
    std::vector<Raw> raw;
    for (unsigned i = 0; i < shnum; ++i) {
        const uint8_t *sh = r.at(shoff + uint64_t(i) * shentsize, sizeof(Elf32_Shdr));
        raw.push_back({be32(sh + offsetof(Elf32_Shdr, sh_name)), be32(sh + offsetof(Elf32_Shdr, sh_type)),
                       be32(sh + offsetof(Elf32_Shdr, sh_flags)), be32(sh + offsetof(Elf32_Shdr, sh_addr)),
                       be32(sh + offsetof(Elf32_Shdr, sh_offset)), be32(sh + offsetof(Elf32_Shdr, sh_size)),
                       be32(sh + offsetof(Elf32_Shdr, sh_link))});
    }
    auto string_at = [&](const Raw &table, uint32_t offset) {
        const uint8_t *base = r.at(table.offset, table.size);
        if (offset >= table.size)
            throw Error(path + ": string offset out of range");
        // strnlen stops at the table's end, so a last string without its NUL can't run into the
        // bytes behind it.
        const char *s = reinterpret_cast<const char *>(base + offset);
        return std::string(s, strnlen(s, table.size - offset));
    };
    for (const Raw &s : raw) {
        std::string name = shstrndx < raw.size() ? string_at(raw[shstrndx], s.name) : "";
        elf.sections_.push_back({name, s.type, s.flags, s.addr, s.offset, s.size});
        // A symbol table whose link names no section still appears in the section list, but adds
        // no symbols.
        if (s.type != SHT_SYMTAB || s.link >= raw.size())
            continue;
        const uint8_t *syms = r.at(s.offset, s.size);
        // Entry 0 is the reserved null symbol, so the walk starts at entry 1. A partial entry at
        // the end is ignored: with 16-byte entries and a size of 40, offset 16 is read and offset
        // 32 stops the loop.
        for (uint32_t off = sizeof(Elf32_Sym); off + sizeof(Elf32_Sym) <= s.size; off += sizeof(Elf32_Sym)) {
            const uint8_t *sym = syms + off;
            elf.symbols_.push_back({string_at(raw[s.link], be32(sym + offsetof(Elf32_Sym, st_name))),
                                    be32(sym + offsetof(Elf32_Sym, st_value)),
                                    be32(sym + offsetof(Elf32_Sym, st_size)),
                                    unsigned(ELF32_ST_TYPE(sym[offsetof(Elf32_Sym, st_info)]))});
        }
    }
    return elf;
}

// The pointer refers into this object's own vector, so it must not outlive the ElfFile. Null when
// no name matches.
const ElfFile::Section *ElfFile::section(std::string_view name) const
{
    for (const Section &s : sections_)
        if (s.name == name)
            return &s;
    return nullptr;
}

// An empty result, not 0, marks a missing name, since 0 can be a symbol's real value.
std::optional<uint32_t> ElfFile::find_symbol(std::string_view name) const
{
    for (const Symbol &s : symbols_)
        if (s.name == name)
            return s.value;
    return std::nullopt;
}

uint32_t ElfFile::symbol(std::string_view name) const
{
    if (auto value = find_symbol(name))
        return *value;
    throw Error(path_ + ": no symbol " + std::string(name));
}

std::string ElfFile::symbol_at(uint32_t address) const
{
    // Comparing the distance avoids overflow in value + size. For value 0x1000 and size 0x20,
    // 0x101f matches and 0x1020 does not; a symbol of size 0 never matches.
    for (const Symbol &s : symbols_)
        if (s.type == STT_FUNC && address >= s.value && address - s.value < s.size)
            return s.name;
    return "";
}

std::vector<uint8_t> ElfFile::read(uint32_t vaddr, uint32_t size) const
{
    for (const Segment &s : segments_) {
        // The whole range must lie in one segment; a range spanning two throws. The sum is 64-bit
        // so a large size can't wrap into range.
        if (vaddr >= s.vaddr && uint64_t(vaddr - s.vaddr) + size <= s.memsz) {
            std::vector<uint8_t> out(size, 0);
            uint32_t from = vaddr - s.vaddr;
            // Stops where the file bytes end, leaving the rest of out at the zeros it was created
            // with.
            for (uint32_t i = 0; i < size && from + i < s.bytes.size(); ++i)
                out[i] = s.bytes[from + i];
            return out;
        }
    }
    throw Error(path_ + ": no segment holds the requested bytes");
}

} // namespace image
