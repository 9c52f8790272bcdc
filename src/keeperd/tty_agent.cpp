/*
 * Runs pkttyagent as a child for the lifetime of a TtyAgent: the constructor spawns it with a
 * pipe's write end as its notify descriptor and blocks until the read end becomes readable or 5
 * seconds pass, and the destructor sends SIGTERM and reaps it.
 */
#include "tty_agent.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorlentix::keeperd {
namespace {

constexpr const char* kAgent = "/usr/bin/pkttyagent";
constexpr int kReadyWaitMs = 5000;

} // namespace

TtyAgent::TtyAgent()
{
    if (!::isatty(STDIN_FILENO) || ::access(kAgent, X_OK) != 0)
        return;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    // The agent writes to this descriptor once it has registered with polkit.
    const std::string notifyFd = std::to_string(ready[1]);
    const std::string pid = std::to_string(::getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]); // keeps it open across exec
    const char* argv[] = {kAgent, "--notify-fd", notifyFd.c_str(), "--process", pid.c_str(), "--fallback", nullptr};
    pid_t child = -1;
    const int r = ::posix_spawn(&child, kAgent, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (r == 0) {
        pid_ = child;
        pollfd wait{ready[0], POLLIN, 0};
        // Our own write end is already closed, so an agent that exits ends the wait at once;
        // poll's result is not inspected, so readiness, exit and the 5 s timeout all let
        // construction go on.
        while (::poll(&wait, 1, kReadyWaitMs) < 0 && errno == EINTR) {
        }
    }
    ::close(ready[0]);
}

TtyAgent::~TtyAgent()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace vorlentix::keeperd
