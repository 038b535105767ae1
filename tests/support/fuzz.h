// What the fuzzers share: their command line, the driver that runs their cases, and the serial
// form of console text.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// A case's random choices, all drawn from one seeded engine: the same seed makes the same case.
struct Random {
    std::mt19937_64 engine;
    explicit Random(uint64_t seed) : engine(seed) {}
    uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(engine); }
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T> const T &pick(const std::vector<T> &v) { return v[below(v.size())]; }
    template <class T> T pick(std::initializer_list<T> v) { return *(v.begin() + long(below(v.size()))); }
};

// The seed of case number index of a run: the same for the same seed and index on every run.
uint64_t fuzz_case_seed(uint64_t seed, uint64_t index);

// A case that misbehaved.
struct FuzzFailure {
    std::string report;               // what the case was and what went wrong; lines, the last ends in '\n'
    std::vector<unsigned char> input; // the file that --replay runs again
};

// What is a fuzzer's own. It is made after the command line is read; its constructor sets up the
// board and prints its own setup lines.
class Fuzzer {
public:
    virtual ~Fuzzer() = default;
    // Makes case index of the run from its case seed, runs and checks it: nothing when it behaved.
    virtual std::optional<FuzzFailure> run_case(uint64_t case_seed, unsigned index) = 0;
    // Runs a saved input alone and prints what it did; true when it behaved.
    virtual bool replay(const std::string &path) = 0;
    // The fuzzer's own summary lines, printed behind the driver's.
    virtual void summary() = 0;
};

struct FuzzProgram {
    const char *name;     // the program's name, which starts its output lines
    const char *saved_as; // a failing case is saved as fuzz-failures/<saved_as>-seed<S>-case<N><suffix>
    const char *suffix;
    unsigned default_cases, short_cases;
    uint64_t default_seed;
};

// A fuzzer's whole main: reads the command line, makes the fuzzer, then either replays the saved
// input or runs the cases. A run prints a progress line every 2 s, each failing case with its
// replay command (the first 20 are saved under the build's fuzz-failures/ folder) and the summary.
// Returns the exit status: 0 every case behaved, 1 one did not, 2 bad usage or a failed setup.
int fuzz_main(int argc, char **argv, const FuzzProgram &program,
              const std::function<std::unique_ptr<Fuzzer>()> &make_fuzzer);

} // namespace testing_support
