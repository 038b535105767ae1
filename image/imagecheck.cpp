// imagecheck: checks a linked loader image against the rules that let it boot, and prints its
// memory map.
//
//   imagecheck [--payload NAME] loader-linked.elf
//
// The layout and the settings come from the linked file's symbols, the payload header from its
// bytes. Exit status 0 when the image boots, 1 with a message naming the figures when it cannot;
// the message names the payload as NAME (the file the image was built from) when given.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "image/linked_image.h"
#include "loader/layout.h"

namespace {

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
        const image::LinkedImage l = image::LinkedImage::load(path);
        if (l.kernel_load_address >= l.image_start)
            return refuse("the kernel's load address " + hex(l.kernel_load_address) +
                          " is not below the link address " + hex(l.image_start) + ": the kernel has no room");
        const uint32_t room = l.image_start - l.kernel_load_address;

        const std::optional<image::LzmaHeader> header = l.header();
        if (!header)
            return refuse("the payload is " + std::to_string(l.payload_bytes()) + " bytes, shorter than the " +
                          std::to_string(LZMA_HEADER_SIZE) + "-byte LZMA-alone header");
        if (!header->properties_valid())
            return refuse("the payload's properties byte is " + std::to_string(header->properties) + ", not below " +
                          std::to_string(LZMA_PROPERTIES_LIMIT) + ": this is not an LZMA-alone stream");
        if (!header->size_known())
            return refuse("the payload declares no decoded size (all ones: size unknown); the loader "
                          "needs the real size: make the payload with lzma_alone, not xz --format=lzma");
        if (header->uncompressed_size == 0)
            return refuse("the payload declares a decoded size of 0 bytes");
        if (header->uncompressed_size > room)
            return refuse("the payload declares " + std::to_string(header->uncompressed_size) +
                          " decoded bytes, more than the room of " + std::to_string(room) +
                          " bytes from KERNEL_LOAD_ADDRESS " + hex(l.kernel_load_address) + " to LINK_ADDRESS " +
                          hex(l.image_start));
        // The start-up copy reads the image and filler at the load address; it must lie below the
        // link address, or the copy overwrites its own source.
        const uint64_t copy_end = uint64_t(l.load_address) + (l.state_start - l.image_start);
        if (copy_end > l.image_start)
            return refuse("the image and its filler (" + std::to_string(l.state_start - l.image_start) +
                          " bytes) at LOAD_ADDRESS " + hex(l.load_address) + " end at " + hex(copy_end) +
                          ", above LINK_ADDRESS " + hex(l.image_start) + ": start-up would copy over its own source");
        // The loader's regions behind the image must stay in kseg0, the segment it runs in.
        const uint64_t workspace_end = l.workspace_end();
        if (workspace_end > KSEG1_BASE)
            return refuse("the decoder workspace for lc " + std::to_string(header->lc()) + " lp " +
                          std::to_string(header->lp()) + " ends at " + hex(workspace_end) + ", beyond kseg0's end " +
                          hex(KSEG1_BASE));

        const uint32_t declared = header->decoded_size();
        std::printf("loader image: %u bytes linked at %s (code %u, read-only data %u, payload %u)\n", l.image_bytes(),
                    hex(l.image_start).c_str(), l.code_bytes, l.rodata_bytes, l.payload_bytes());
        std::printf("  loaded at   %s-%s  entry %s; start-up copies this to the link address\n",
                    hex(l.load_address).c_str(), hex(copy_end - 1).c_str(), hex(l.load_address).c_str());
        std::printf("  payload     %s-%s  lc %u lp %u pb %u, decodes to %u bytes\n", hex(l.payload_start).c_str(),
                    hex(l.payload_end - 1).c_str(), header->lc(), header->lp(), header->pb(), declared);
        std::printf("  state area  %s-%s\n", hex(l.state_start).c_str(), hex(l.state_end - 1).c_str());
        std::printf("  stack       %s-%s  %u bytes\n", hex(l.state_end).c_str(), hex(l.stack_top - 1).c_str(),
                    l.stack_size());
        std::printf("  workspace   %s-%s  %u cells, %u bytes\n", hex(l.workspace_start).c_str(),
                    hex(workspace_end - 1).c_str(), header->cells(), header->workspace_bytes());
        std::printf("  kernel      %s-%s  room %u bytes, %u left\n", hex(l.kernel_load_address).c_str(),
                    hex(l.kernel_load_address + declared - 1).c_str(), room, room - declared);
        std::printf("  UART        %s\n", hex(l.uart_base).c_str());
        std::printf("  RAM needed  up to physical %s\n", hex((workspace_end - 1) & 0x1fffffff).c_str());
        return 0;
    } catch (const image::Error &e) {
        return refuse(e.what());
    }
}
