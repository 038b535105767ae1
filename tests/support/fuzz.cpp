#include "tests/support/fuzz.h"

#include <cstdio>
#include <stdexcept>

namespace testing_support {

std::string on_the_line(const std::string &text)
{
    std::string line;
    for (char c : text) {
        line.push_back(c);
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
                options.cases = short_cases;
            } else if ((opt == "--cases" || opt == "--seed" || opt == "--replay") && i + 1 < argc) {
                const std::string value = argv[++i];
                if (opt == "--cases")
                    options.cases = unsigned(std::stoul(value, nullptr, 0));
                else if (opt == "--seed")
                    options.seed = std::stoull(value, nullptr, 0);
                else
                    options.replay = value;
            } else {
                throw std::invalid_argument(opt);
            }
        }
    } catch (const std::exception &) {
        std::fprintf(stderr, "usage: %s [--short] [--cases N] [--seed S] [--replay FILE]\n", program);
        return std::nullopt;
    }
    return options;
}

} // namespace testing_support
