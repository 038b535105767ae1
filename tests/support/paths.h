// Where the tests find the build's outputs and tools, and running a host command.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

std::string loader_out();                      // the tests' own loader build (default settings)
std::string source_dir();                      // the repository
std::string host_tool(const std::string &name); // "wrap-elf", "imagecheck", "boardsim"
std::string cross_tool(const std::string &name); // "readelf" -> mips-linux-gnu-readelf

// A fresh folder under the build's output folder, removed when the test program exits.
std::string temp_dir();

struct CommandResult {
    int exit_code; // the exit status, or 128 + signal
    std::string output; // stdout and stderr together
};
// Runs argv[0] with the arguments, no shell; env entries "NAME=value" are added, replacing
// inherited ones of the same name.
CommandResult run_command(const std::vector<std::string> &argv,
                          const std::vector<std::string> &env = {});

std::vector<unsigned char> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<unsigned char> &bytes);

} // namespace testing_support
