/*
 * Gives the tests their paths, scratch folders, file access and child processes. The folders and
 * the cross-tool prefix are macros fixed at compile time. Scratch folders are numbered children of
 * one root, made on first use and deleted by a static destructor. A command runs through
 * posix_spawnp with its output captured from one pipe, which is read to its end before the child
 * is reaped.
 */
#include "tests/support/paths.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char **environ;

namespace testing_support {
namespace {

struct TempRoot {
    std::string path;
    ~TempRoot()
    {
        // The path is still empty when making the root failed, and then there is nothing to
        // delete. The error_code form keeps a failed removal from throwing out of a destructor.
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

TempRoot &temp_root()
{
    static TempRoot root;
    if (root.path.empty()) {
        std::filesystem::create_directories(loader_out() + "/tmp");
        std::string templ = loader_out() + "/tmp/test-XXXXXX";
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
        // Stored after mkdtemp succeeded, so a call that threw leaves the path empty and the next
        // call tries again.
        root.path = templ;
    }
    return root;
}

} // namespace

std::string loader_out() { return LOADER_OUT; }
std::string source_dir() { return SOURCE_DIR; }

std::string host_tool(const std::string &name)
{
    if (name == "boardsim")
        return std::string(HOST_BIN) + "/sim/boardsim";
    return std::string(HOST_BIN) + "/image/" + name;
}

std::string cross_tool(const std::string &name) { return std::string(CROSS_COMPILE) + name; }

std::string temp_dir()
{
    static unsigned counter = 0;
    std::string dir = temp_root().path + "/" + std::to_string(counter++);
    std::filesystem::create_directories(dir);
    return dir;
}

CommandResult run_command(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);

    // The entries given replace the inherited ones of the same name.
    auto named = [](const std::string &entry, const std::string &other) {
        // Compares up to and including the '=', so "PATH=/a" matches "PATH=/b" but not "PATHX=/a".
        return entry.substr(0, entry.find('=') + 1) == other.substr(0, other.find('=') + 1);
    };
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e)
        if (std::none_of(env.begin(), env.end(), [&](const std::string &given) { return named(*e, given); }))
            envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    // These arrays point into the strings of argv and envs, so neither vector may change before
    // the spawn.
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid;
    // The error comes back as the return value, not in errno.
    int err = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    close(pipefd[1]);
    if (err != 0) {
        close(pipefd[0]);
        return {127, "cannot run " + argv[0] + ": " + std::strerror(err)};
    }
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Reading comes before waitpid: a child that fills the pipe blocks until someone drains it,
    // and waiting first would then hang both.
    while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 11 gives 128 + 11 = 139.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, output};
}

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace testing_support
