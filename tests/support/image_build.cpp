/*
 * Runs the external build tools for the tests and hands back their results. The build_image
 * overloads form a chain: bytes are written to a payload file, and the path form passes it to the
 * image step with a new output folder. Failed image and make runs come back as an exit code with
 * output, while a failed lzma_alone run throws.
 */
#include "tests/support/image_build.h"
#include "tests/support/loader_facts.h"

#include <stdexcept>

namespace testing_support {

CommandResult run_image_step(const std::string &out_dir, const std::string &payload_path,
                             const std::string &loader_dir)
{
    return run_command({source_dir() + "/image/mkimage.sh", loader_dir, out_dir, payload_path}, {"V=0"});
}

CommandResult run_make(const std::string &out_dir, const std::vector<std::string> &variables,
                       const std::string &goal)
{
    // make exports its command-line variables to what it runs: none of them reaches this build.
    std::vector<std::string> argv{"env"};
    // env takes one "-u NAME" pair for each variable to drop, and runs what follows the pairs as
    // the command.
    for (const char *name : {"MAKEFLAGS", "MAKELEVEL", "MFLAGS", "O", "V", "PAYLOAD", "VERSION", "LINK_ADDRESS",
                             "LOAD_ADDRESS", "KERNEL_LOAD_ADDRESS", "UART_BASE", "STACK_SIZE", "HOST_TOOLS"})
        argv.insert(argv.end(), {"-u", name});
    argv.insert(argv.end(), {"make", "-j4", "--no-print-directory", "-C", source_dir(), "O=" + out_dir,
                             "HOST_TOOLS=" HOST_BIN, "CROSS_COMPILE=" CROSS_COMPILE});
    // The caller's variables come after the fixed ones, so a repeated name such as CROSS_COMPILE
    // takes the caller's value.
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(goal);
    return run_command(argv);
}

ImageBuild build_image(const std::string &payload_path)
{
    std::string dir = temp_dir();
    CommandResult r = run_image_step(dir, payload_path);
    // The folder is returned even when the step failed, so check exit_code before using the files
    // in it.
    return {r.exit_code, r.output, dir};
}

ImageBuild build_image(const std::vector<unsigned char> &payload)
{
    std::string path = temp_dir() + "/payload.lzma";
    write_file(path, payload);
    return build_image(path);
}

std::vector<unsigned char> lzma_alone_encode(const std::vector<unsigned char> &input,
                                             const std::vector<std::string> &switches)
{
    std::string dir = temp_dir();
    write_file(dir + "/in", input);
    std::vector<std::string> argv{"lzma_alone", "e", dir + "/in", dir + "/out.lzma"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    CommandResult r = run_command(argv);
    // The caller receives only the encoded bytes and no exit code, so a failure has to be an
    // exception.
    if (r.exit_code != 0)
        throw std::runtime_error("lzma_alone failed: " + r.output);
    return read_file(dir + "/out.lzma");
}

std::string default_linked_elf() { return loader_out() + "/loader-linked.elf"; }

const image::LinkedImage &test_image()
{
    // Loaded on the first call and kept until exit. The constants in loader_facts.h call this
    // during static initialization, possibly from other source files, and a local static is ready
    // for them whatever the order.
    static const image::LinkedImage linked = image::LinkedImage::load(default_linked_elf());
    return linked;
}
std::string default_delivered_elf() { return loader_out() + "/loader.elf"; }

} // namespace testing_support
