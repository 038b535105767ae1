// Building loader images for chosen payloads, with the same step the Makefile uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace testing_support {

struct ImageBuild {
    int exit_code;
    std::string output;  // what the image step printed (memory map or refusal)
    std::string dir;     // holds loader.bin, loader.elf, loader-linked.elf on success
    std::string linked() const { return dir + "/loader-linked.elf"; }
    std::string delivered() const { return dir + "/loader.elf"; }
    std::string image() const { return dir + "/loader.bin"; }
};

// Runs the image step for the payload file into out_dir.
CommandResult run_image_step(const std::string &out_dir, const std::string &payload_path);

// Runs the image step for the payload file into a fresh folder.
ImageBuild build_image(const std::string &payload_path);
// Writes the bytes to a payload file first.
ImageBuild build_image(const std::vector<unsigned char> &payload);

// lzma_alone e <input> <output> with the given switches, e.g. {"-lc1", "-lp2", "-pb2"}.
std::vector<unsigned char> lzma_alone_encode(const std::vector<unsigned char> &input,
                                             const std::vector<std::string> &switches);

// The default build's outputs.
std::string default_linked_elf(); // loader-linked.elf of `make` (demo kernel payload)
std::string default_delivered_elf();

} // namespace testing_support
