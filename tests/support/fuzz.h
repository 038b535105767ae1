// What the fuzzers share: their command line and the serial form of console text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

// The serial-port form of console text: CR behind every LF.
std::string on_the_line(const std::string &text);

struct FuzzOptions {
    unsigned cases;
    uint64_t seed;
    std::string replay; // a saved failing input to run alone, or ""
};

// Reads --short, --cases N, --seed S and --replay FILE. Prints the usage line of program and
// returns nothing when the command line is not of that form.
std::optional<FuzzOptions> parse_fuzz_options(int argc, char **argv, const char *program, unsigned default_cases,
                                              unsigned short_cases, uint64_t default_seed);

} // namespace testing_support
