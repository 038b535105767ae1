// The linked loader, loader-linked.elf: its layout symbols, the settings it was built with and
// its payload's header. What the image tools, the simulated board and the tests know of a build
// they read from here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/elf_file.h"
#include "image/lzma_header.h"

namespace image {

struct LinkedImage {
    ElfFile elf;
    // Layout symbols.
    uint32_t image_start;   // the link address; startup's first instruction
    uint32_t payload_start; // the payload's first byte
    uint32_t payload_end;   // one past its last: the image's end
    uint32_t state_start, state_end;
    uint32_t stack_top;
    uint32_t workspace_start;
    // Settings of the build.
    uint32_t load_address;        // the delivered file's load address and entry
    uint32_t kernel_load_address; // where the kernel is decoded and entered
    uint32_t uart_base;
    // Bytes of code and of read-only data.
    uint32_t code_bytes, rodata_bytes;

    // Reads the file; throws image::Error naming what is missing.
    static LinkedImage load(const std::string &path);
    // loader-linked.elf in the folder of the delivered file at delivered_path.
    static std::string beside(const std::string &delivered_path);

    uint32_t stack_size() const { return stack_top - state_end; }
    uint32_t image_bytes() const { return payload_end - image_start; }
    uint32_t payload_bytes() const { return payload_end - payload_start; }
    std::vector<uint8_t> payload() const { return elf.read(payload_start, payload_bytes()); }
    // Nothing when the payload is shorter than the header.
    std::optional<LzmaHeader> header() const;
    // One past the decoder workspace's last byte for the payload's lc and lp (a valid header).
    uint64_t workspace_end() const;
};

} // namespace image
