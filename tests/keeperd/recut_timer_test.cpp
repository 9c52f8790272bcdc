// The keeper's repeats of a cut on a real event loop, with real connections on loopback
// addresses (those of no other test): root only, for port 80 and CAP_NET_ADMIN.
#include "keeperd/recut_timer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlentix::keeperd {
namespace {

using namespace std::chrono_literals;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in endpoint(const char* address)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(80);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

Fd listener(const char* address)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in at = endpoint(address);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 4) != 0)
        throw std::runtime_error(std::string("cannot listen on ") + address);
    return fd;
}

// The client's end of a connection; the server's end is accepted into `accepted`.
Fd connected(const Fd& listening, const char* address, std::vector<Fd>& accepted)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in at = endpoint(address);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
        throw std::runtime_error(std::string("cannot connect to ") + address);
    accepted.emplace_back(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return fd;
}

bool ended(const Fd& client)
{
    pollfd wait{client.get(), POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

class Loop {
public:
    Loop() { sd_event_new(&loop_); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    ~Loop() { sd_event_unref(loop_); }
    sd_event* get() const { return loop_; }
    // Runs the loop until `done`, at most 30 s.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            sd_event_run(loop_, 20 * 1000);
        }
        return true;
    }

private:
    sd_event* loop_ = nullptr;
};

TEST(RecutTimer, CutsTheNewestSetAtEachDelayAndThenRests)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "port 80 and CAP_NET_ADMIN need root";
    Loop loop;
    RecutTimer timer(loop.get(), {300ms, 900ms});
    const Fd earlier = listener("127.0.0.31");
    const Fd newer = listener("127.0.0.32");
    std::vector<Fd> servers;

    timer.schedule({"127.0.0.31"});
    timer.schedule({"127.0.0.32"}); // a second block before the first set's moment
    EXPECT_TRUE(timer.pending());
    const Fd stays = connected(earlier, "127.0.0.31", servers);
    // A browser reconnects after each cut: each repeat ends its new connection.
    for (int repeat = 0; repeat < 2; ++repeat) {
        const Fd reconnected = connected(newer, "127.0.0.32", servers);
        ASSERT_TRUE(loop.runUntil([&] { return ended(reconnected); })) << "repeat " << repeat << " never came";
    }
    EXPECT_FALSE(timer.pending());
    // Past the last delay the loop has nothing of it left to run.
    const Fd after = connected(newer, "127.0.0.32", servers);
    sd_event_run(loop.get(), 1200 * 1000);
    EXPECT_FALSE(ended(after));
    EXPECT_FALSE(ended(stays));
    EXPECT_EQ(::send(stays.get(), "x", 1, MSG_NOSIGNAL), 1);
}

} // namespace
} // namespace vorlentix::keeperd
