#include "tests/support/image_build.h"

#include <stdexcept>

namespace testing_support {

CommandResult run_image_step(const std::string &out_dir, const std::string &payload_path)
{
    std::string out = loader_out();
    return run_command({source_dir() + "/boot/mkimage.sh", out_dir, payload_path},
                       {"CROSS_COMPILE=" CROSS_COMPILE, "LOADER_LIB=" + out + "/target/libloader.a",
                        "LOADER_LDS=" + out + "/target/loader.ld",
                        "HOST_BIN=" + std::string(HOST_BIN) + "/boot/host"});
}

ImageBuild build_image(const std::string &payload_path)
{
    std::string dir = temp_dir();
    CommandResult r = run_image_step(dir, payload_path);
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
    if (r.exit_code != 0)
        throw std::runtime_error("lzma_alone failed: " + r.output);
    return read_file(dir + "/out.lzma");
}

std::string default_linked_elf() { return loader_out() + "/loader-linked.elf"; }
std::string default_delivered_elf() { return loader_out() + "/loader.elf"; }

} // namespace testing_support
