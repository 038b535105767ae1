/*
 * Gathers a build's layout from the symbols of its linked ELF file, and keeps the parsed file
 * beside them so that payload bytes can be read later by address. header() reads through that
 * copy, and workspace_end() builds on header().
 */
#include "image/linked_image.h"

#include <filesystem>

namespace image {

LinkedImage LinkedImage::load(const std::string &path)
{
    ElfFile elf = ElfFile::load(path);
    auto section_size = [&](const char *name) {
        const ElfFile::Section *s = elf.section(name);
        return s ? s->size : 0u;
    };
    // The values must follow the member order of LinkedImage: neighbours share a type, so a
    // swapped pair would still compile.
    LinkedImage l{elf,
                  elf.symbol("_image_start"),
                  elf.symbol("_payload_start"),
                  elf.symbol("_payload_end"),
                  elf.symbol("_state_start"),
                  elf.symbol("_state_end"),
                  elf.symbol("_stack_top"),
                  elf.symbol("_workspace_start"),
                  elf.symbol("_load_address"),
                  elf.symbol("_kernel_load_address"),
                  elf.symbol("_uart_base"),
                  section_size(".text"),
                  section_size(".rodata")};
    return l;
}

std::string LinkedImage::beside(const std::string &delivered_path)
{
    // A bare file name has an empty parent, which gives a path relative to the current folder.
    return (std::filesystem::path(delivered_path).parent_path() / "loader-linked.elf").string();
}

std::optional<LzmaHeader> LinkedImage::header() const
{
    if (payload_bytes() < LZMA_HEADER_SIZE)
        return std::nullopt;
    return LzmaHeader::parse(elf.read(payload_start, LZMA_HEADER_SIZE));
}

uint64_t LinkedImage::workspace_end() const
{
    // value() throws std::bad_optional_access on a short payload, so check header() first. The
    // 64-bit sum lets an end past 4 GiB show.
    return uint64_t(workspace_start) + header().value().workspace_bytes();
}

} // namespace image
