/*
 * Drives a fuzz run from command line to exit status. fuzz_main parses the options first, since
 * the fuzzer is built only for a valid command line, then hands over to a replay or to run_cases.
 * There each case gets a seed derived from the run seed and its number, so a printed seed and case
 * number identify it again. A Progress object reports from a second thread while the cases run one
 * after another on the calling thread; the two share atomic counters and a stop flag guarded by a
 * mutex.
 */
#include "tests/support/fuzz.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/paths.h"

namespace testing_support {

std::string on_the_line(const std::string &text)
{
    std::string line;
    for (char c : text) {
        line.push_back(c);
        // The CR follows the LF, so "a\nb" becomes "a\n\rb". A CR already in the text is kept as
        // it is.
        if (c == '\n')
            line.push_back('\r');
    }
    return line;
}

std::optional<FuzzOptions> parse_fuzz_options(int argc, char **argv, const char *program, unsigned default_cases,
                                              unsigned short_cases, uint64_t default_seed)
{
    FuzzOptions options{default_cases, default_seed, ""};
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string opt = argv[i];
            if (opt == "--short") {
                // Options apply from left to right and the last one wins: "--short --cases 5" runs
                // 5 cases, "--cases 5 --short" runs short_cases.
                options.cases = short_cases;
            } else if ((opt == "--cases" || opt == "--seed" || opt == "--replay") && i + 1 < argc) {
                const std::string value = argv[++i];
                // Base 0 also accepts hex and octal: 0x10 is 16 and 010 is 8. Text that does not
                // start with a number makes the conversion throw, which ends in the usage line.
                if (opt == "--cases")
                    options.cases = unsigned(std::stoul(value, nullptr, 0));
                else if (opt == "--seed")
                    options.seed = std::stoull(value, nullptr, 0);
                else
                    options.replay = value;
            } else {
                // An option without its value, such as a final "--seed", lands here too.
                throw std::invalid_argument(opt);
            }
        }
    } catch (const std::exception &) {
        std::fprintf(stderr, "usage: %s [--short] [--cases N] [--seed S] [--replay FILE]\n", program);
        return std::nullopt;
    }
    return options;
}

uint64_t fuzz_case_seed(uint64_t seed, uint64_t index)
{
    // Adding 1 keeps seed 0, case 0 away from z = 0, which the steps below would leave at 0. Each
    // step is reversible modulo 2^64, so two different indexes under one seed never give the same
    // case seed.
    uint64_t z = seed * 0x9e3779b97f4a7c15ull + index + 1;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

namespace {

constexpr unsigned saved_failures_max = 20;
constexpr auto progress_interval = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string self_path(const char *argv0)
{
    std::error_code ec;
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::string(argv0) : p.string();
}

// Prints "<name>: D/N cases, V violations, T s" every progress_interval from its start until it
// is destroyed, also while a single case runs long.
class Progress {
public:
    Progress(const char *name, unsigned cases) : name_(name), cases_(cases), thread_([this] { report(); }) {}

    ~Progress()
    {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the
            // reporter's check of stop_ and its sleep; otherwise the join could wait out a whole
            // interval.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void case_done(bool violation)
    {
        violations_ += violation ? 1 : 0;
        ++done_;
    }

private:
    void report()
    {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value: false after a timeout, which prints a line, and
        // true once stop_ is set, which ends the thread without a last line.
        while (!wake_.wait_for(lock, progress_interval, [this] { return stop_; })) {
            std::printf("%s: %u/%u cases, %u violations, %.1f s\n", name_, done_.load(), cases_, violations_.load(),
                        seconds_since(start_));
            std::fflush(stdout);
        }
    }

    const char *name_;
    const unsigned cases_;
    const Clock::time_point start_ = Clock::now();
    std::atomic<unsigned> done_{0}, violations_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_; // last: it starts once the members it reads are set
};

int run_cases(Fuzzer &fuzzer, const FuzzProgram &program, const FuzzOptions &options, const char *argv0)
{
    const std::string failures_dir = loader_out() + "/fuzz-failures";
    const Clock::time_point start = Clock::now();
    unsigned violations = 0, saved = 0;
    {
        // The inner block ends the reporter before the summary is printed, so no progress line can
        // follow it.
        Progress progress(program.name, options.cases);
        for (unsigned n = 0; n < options.cases; ++n) {
            const std::optional<FuzzFailure> failure = fuzzer.run_case(fuzz_case_seed(options.seed, n), n);
            progress.case_done(failure.has_value());
            if (!failure)
                continue;
            ++violations;
            std::string lines = "FAIL seed " + std::to_string(options.seed) + " case " + std::to_string(n) + ": " +
                                failure->report;
            // Failures past the limit are still counted and reported, only without a saved input
            // and replay command.
            if (saved < saved_failures_max) {
                std::filesystem::create_directories(failures_dir);
                const std::string path = failures_dir + "/" + program.saved_as + "-seed" +
                                         std::to_string(options.seed) + "-case" + std::to_string(n) + program.suffix;
                write_file(path, failure->input);
                ++saved;
                lines += "  replay: " + self_path(argv0) + " --replay " + path + "\n";
            }
            // One call, so that no progress line comes between the lines of a failure.
            std::fputs(lines.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    std::printf("%s: seed %" PRIu64 ", %u cases in %.1f s, %u violations\n", program.name, options.seed,
                options.cases, seconds_since(start), violations);
    fuzzer.summary();
    return violations == 0 ? 0 : 1;
}

} // namespace

int fuzz_main(int argc, char **argv, const FuzzProgram &program,
              const std::function<std::unique_ptr<Fuzzer>()> &make_fuzzer)
{
    const std::optional<FuzzOptions> options = parse_fuzz_options(
        argc, argv, program.name, program.default_cases, program.short_cases, program.default_seed);
    if (!options)
        return 2;
    try {
        const std::unique_ptr<Fuzzer> fuzzer = make_fuzzer();
        if (!options->replay.empty())
            return fuzzer->replay(options->replay) ? 0 : 1;
        // If a case throws, unwinding destroys Progress and joins its thread before the handler
        // below returns 2, so this differs from the status 1 of a violation.
        return run_cases(*fuzzer, program, *options, argv[0]);
    } catch (const std::exception &e) {
        // Flushing first puts buffered normal output ahead of the error line when both streams go
        // to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", program.name, e.what());
        return 2;
    }
}

} // namespace testing_support
