// imagecheck: checks a linked loader image against the rules that let it boot, and prints its
// memory map.
//
//   imagecheck [--payload NAME] loader-linked.elf
//
// The layout comes from the linked file's symbols, the payload header from its bytes. Exit
// status 0 when the image boots, 1 with a message naming the figures when it cannot; the message
// names the payload as NAME (the file the image was built from) when given.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "loader/layout.h"
#include "sim/elf_file.h"

namespace {

struct Layout {
    uint32_t image_start, payload_start, payload_end, state_start, state_end, stack_top, workspace_start;
    uint32_t load_address, kernel_load_address;
    uint32_t code_bytes, rodata_bytes;
};

struct Header {
    unsigned properties;
    uint64_t declared; // the 64-bit uncompressed size
};

std::string subject; // what the messages name: the payload file, or the linked file

int refuse(const std::string &message)
{
    std::fprintf(stderr, "imagecheck: %s: %s\n", subject.c_str(), message.c_str());
    return 1;
}

std::string hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08" PRIx64, v);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    std::string path;
    if (argc == 2) {
        path = argv[1];
        subject = path;
    } else if (argc == 4 && std::string(argv[1]) == "--payload") {
        path = argv[3];
        subject = "payload '" + std::string(argv[2]) + "'";
    } else {
        std::fprintf(stderr, "usage: imagecheck [--payload NAME] loader-linked.elf\n");
        return 2;
    }
    try {
        sim::ElfFile elf = sim::ElfFile::load(path);
        auto section_size = [&](const char *name) {
            const sim::ElfFile::Section *s = elf.section(name);
            return s ? s->size : 0u;
        };
        Layout l{elf.symbol("_image_start"),     elf.symbol("_payload_start"),   elf.symbol("_payload_end"),
                 elf.symbol("_state_start"),     elf.symbol("_state_end"),       elf.symbol("_stack_top"),
                 elf.symbol("_workspace_start"), elf.symbol("_load_address"),    elf.symbol("_kernel_load_address"),
                 section_size(".text"),          section_size(".rodata")};
        const uint32_t payload_bytes = l.payload_end - l.payload_start;
        const uint32_t image_bytes = l.payload_end - l.image_start;
        if (l.kernel_load_address >= l.image_start)
            return refuse("the kernel's load address " + hex(l.kernel_load_address) +
                          " is not below the link address " + hex(l.image_start) + ": the kernel has no room");
        const uint32_t room = l.image_start - l.kernel_load_address;

        if (payload_bytes < LZMA_HEADER_SIZE)
            return refuse("the payload is " + std::to_string(payload_bytes) +
                                    " bytes, shorter than the 13-byte LZMA-alone header");
        std::vector<uint8_t> h = elf.read(l.payload_start, LZMA_HEADER_SIZE);
        Header header{h[0], 0};
        for (int i = 12; i >= 5; --i)
            header.declared = header.declared << 8 | h[i];

        if (header.properties >= LZMA_PROPERTIES_LIMIT)
            return refuse("the payload's properties byte is " + std::to_string(header.properties) +
                                    ", not below 225: this is not an LZMA-alone stream");
        if (header.declared == UINT64_MAX)
            return refuse("the payload declares no decoded size (all ones: size unknown); the loader "
                                "needs the real size: make the payload with lzma_alone, not xz --format=lzma");
        if (header.declared == 0)
            return refuse("the payload declares a decoded size of 0 bytes");
        if (header.declared > room)
            return refuse("the payload declares " + std::to_string(header.declared) +
                                    " decoded bytes, more than the room of " + std::to_string(room) +
                                    " bytes from KERNEL_LOAD_ADDRESS " + hex(l.kernel_load_address) +
                                    " to LINK_ADDRESS " + hex(l.image_start));
        // The start-up copy reads the image and filler at the load address; it must lie below the
        // link address, or the copy overwrites its own source.
        const uint64_t copy_end = uint64_t(l.load_address) + (l.state_start - l.image_start);
        if (copy_end > l.image_start)
            return refuse("the image and its filler (" + std::to_string(l.state_start - l.image_start) +
                                    " bytes) at LOAD_ADDRESS " + hex(l.load_address) + " end at " + hex(copy_end) +
                          ", above LINK_ADDRESS " + hex(l.image_start) + ": start-up would copy over its own source");

        const unsigned lc = header.properties % 9, lp = header.properties / 9 % 5, pb = header.properties / 45;
        const uint32_t cells = LZMA_BASE_CELLS + (LZMA_LITERAL_CELLS << (lc + lp));
        const uint64_t workspace_end = uint64_t(l.workspace_start) + cells * LZMA_CELL_SIZE;
        // The loader's regions behind the image must stay in kseg0, the segment it runs in.
        if (workspace_end > KSEG1_BASE)
            return refuse("the decoder workspace for lc " + std::to_string(lc) + " lp " + std::to_string(lp) +
                          " ends at " + hex(workspace_end) + ", beyond kseg0's end " + hex(KSEG1_BASE));
        const uint32_t kernel_end = l.kernel_load_address + uint32_t(header.declared);

        std::printf("loader image: %u bytes linked at %s (code %u, read-only data %u, payload %u)\n",
                    image_bytes, hex(l.image_start).c_str(), l.code_bytes, l.rodata_bytes, payload_bytes);
        std::printf("  payload     %s-%s  lc %u lp %u pb %u, decodes to %" PRIu64 " bytes\n",
                    hex(l.payload_start).c_str(), hex(l.payload_end - 1).c_str(), lc, lp, pb, header.declared);
        std::printf("  state area  %s-%s\n", hex(l.state_start).c_str(), hex(l.state_end - 1).c_str());
        std::printf("  stack       %s-%s  %u bytes\n", hex(l.state_end).c_str(), hex(l.stack_top - 1).c_str(),
                    l.stack_top - l.state_end);
        std::printf("  workspace   %s-%s  %u cells, %u bytes\n", hex(l.workspace_start).c_str(),
                    hex(workspace_end - 1).c_str(), cells, cells * LZMA_CELL_SIZE);
        std::printf("  kernel      %s-%s  room %u bytes, %u left\n", hex(l.kernel_load_address).c_str(),
                    hex(kernel_end - 1).c_str(), room, room - uint32_t(header.declared));
        std::printf("  RAM needed  up to physical %s\n", hex((workspace_end - 1) & 0x1fffffff).c_str());
        return 0;
    } catch (const sim::Error &e) {
        return refuse(e.what());
    }
}
