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

// Runs the image step for the payload file into out_dir, with the target objects and link layout
// of the loader build in loader_dir (default: the tests' own build).
CommandResult run_image_step(const std::string &out_dir, const std::string &payload_path,
                             const std::string &loader_dir = loader_out());

// Runs make in the source tree as a user would, into out_dir with the given command-line
// variables ("NAME=value"), using the host programs already built. The variables of the make that
// runs the tests are not passed on.
CommandResult run_make(const std::string &out_dir, const std::vector<std::string> &variables,
                       const std::string &goal = "image");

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
