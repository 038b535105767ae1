// A 32-bit big-endian MIPS ELF file as the image tools and the simulated board read it: loadable segments,
// sections and the symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// A file could not be used. The message names the file and the reason.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ElfFile {
public:
    struct Segment {
        uint32_t vaddr;
        uint32_t paddr;
        uint32_t memsz;
        uint32_t flags;
        std::vector<uint8_t> bytes; // the file bytes; memsz - bytes.size() zero bytes follow
    };
    struct Section {
        std::string name;
        uint32_t type;
        uint32_t flags;
        uint32_t addr;
        uint32_t offset;
        uint32_t size;
    };

    // Reads and checks the file; throws sim::Error with the path and the reason.
    static ElfFile load(const std::string &path);

    uint32_t entry() const { return entry_; }
    const std::vector<Segment> &segments() const { return segments_; }
    const std::vector<Section> &sections() const { return sections_; }
    const Section *section(std::string_view name) const;

    std::optional<uint32_t> find_symbol(std::string_view name) const;
    // The symbol's value; throws sim::Error when the file does not define it.
    uint32_t symbol(std::string_view name) const;
    // The name of the function symbol whose range holds address, or "".
    std::string symbol_at(uint32_t address) const;

    // Bytes of the loaded image from vaddr, size bytes (from the PT_LOAD segments).
    std::vector<uint8_t> read(uint32_t vaddr, uint32_t size) const;

    const std::string &path() const { return path_; }

private:
    struct Symbol {
        std::string name;
        uint32_t value;
        uint32_t size;
        unsigned type;
    };
    std::string path_;
    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
};

} // namespace image
