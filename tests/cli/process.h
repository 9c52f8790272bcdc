// Running the tool and helpers as child processes, and looking at a folder before and after.
#pragma once

#include "../blocklist/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlentix::test {

// Runs `argv` without a shell: stdin from /dev/null, stdout and stderr into files.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& outPath = "/dev/null", const std::string& errPath = "/dev/null")
{
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct RunResult {
    int exitCode = -1; // -1 when ended by a signal
    std::string out;
    std::string err;
};

inline int waitExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    // Output goes to a folder of its own so that the folders under test stay as they are.
    TempDir outputs;
    RunResult result;
    pid_t pid = spawn(argv, env, outputs.file("out"), outputs.file("err"));
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    result.exitCode = waitExit(pid);
    result.out = readBytes(outputs.file("out"));
    result.err = readBytes(outputs.file("err"));
    return result;
}

// As run, but a process still running after `limit` is killed; its exitCode is then -1. For
// commands that must never wait on what they meet.
inline RunResult runWithin(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           std::chrono::milliseconds limit)
{
    TempDir outputs;
    RunResult result;
    pid_t pid = spawn(argv, env, outputs.file("out"), outputs.file("err"));
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << argv[0] << " still ran after " << limit.count() << " ms";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readBytes(outputs.file("out"));
    result.err = readBytes(outputs.file("err"));
    return result;
}

// Every file below a folder with its bytes, mode and change time: "untouched" means equal.
struct FileState {
    std::string bytes;
    mode_t mode;
    long long mtime;
    friend bool operator==(const FileState&, const FileState&) = default;
};
using FolderState = std::map<std::string, FileState>;

inline FolderState folderState(const fs::path& root)
{
    FolderState state;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        state[fs::relative(item.path(), root).string()] =
            FileState{item.is_regular_file() ? readBytes(item.path()) : std::string(), st.st_mode,
                      st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return state;
}

inline void PrintTo(const FileState& state, std::ostream* os)
{
    *os << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec;
}

} // namespace vorlentix::test
