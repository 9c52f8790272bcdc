// Looking up addresses in DNS and cutting connections to them, with real sockets on
// loopback addresses (not those of the browser test). Both need root: ports 53 and 80,
// and CAP_NET_ADMIN for the cut.
#include "platform/platform.h"
#include "dns_responder.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vorlentix;
using vorlentix::testing::DnsResponder;

namespace {

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_in endpoint(const char* address, int port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

Socket listener(const char* address, int port)
{
    Socket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in at = endpoint(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), 4) != 0)
        throw std::runtime_error(std::string("cannot listen on ") + address + ": " + std::strerror(errno));
    return fd;
}

Socket connected(const char* address, int port, int type = SOCK_STREAM)
{
    Socket fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const sockaddr_in at = endpoint(address, port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
        throw std::runtime_error(std::string("cannot connect to ") + address + ": " + std::strerror(errno));
    return fd;
}

// A connection from a client to a listener, both ends held.
struct Connection {
    Socket client;
    Socket server;
};
Connection connection(const Socket& listening, const char* address, int port)
{
    Socket client = connected(address, port);
    Socket server(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return {std::move(client), std::move(server)};
}

// Whether a byte sent from one end arrives at the other; the error when it does not.
int passByte(int from, int to)
{
    const char byte = 'x';
    if (::send(from, &byte, 1, MSG_NOSIGNAL) != 1)
        return errno;
    char got = 0;
    if (::recv(to, &got, 1, 0) != 1)
        return errno;
    return 0;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

TEST(CutConnections, EndsOnlyConnectionsToTheAddressOnWebPorts)
{
    if (!isRoot())
        GTEST_SKIP() << "ports 80 and 53 and CAP_NET_ADMIN need root";
    const Socket site = listener("127.0.0.21", 80);
    const Socket sitesOtherPort = listener("127.0.0.21", 8080);
    const Socket otherSite = listener("127.0.0.22", 80);
    Connection blocked = connection(site, "127.0.0.21", 80);
    Connection samePortElsewhere = connection(otherSite, "127.0.0.22", 80);
    Connection sameAddressOtherPort = connection(sitesOtherPort, "127.0.0.21", 8080);
    // QUIC: a connected UDP socket to port 443.
    const Socket quic = connected("127.0.0.21", 443, SOCK_DGRAM);

    const platform::ConnectionCut result = platform::cutConnections({"127.0.0.21", "not an address"});

    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.cut, 2);
    // The client's end is aborted, and the server is told by a reset.
    EXPECT_EQ(passByte(blocked.client.get(), blocked.server.get()), ECONNABORTED);
    char byte = 0;
    EXPECT_EQ(::recv(blocked.server.get(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(::recv(quic.get(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, ECONNABORTED);
    for (const Connection* alive : {&samePortElsewhere, &sameAddressOtherPort}) {
        EXPECT_EQ(passByte(alive->client.get(), alive->server.get()), 0);
        EXPECT_EQ(passByte(alive->server.get(), alive->client.get()), 0);
    }
}

TEST(CutConnections, WithoutTheRightItSaysWhyAndEndsNothing)
{
    if (!isRoot())
        GTEST_SKIP() << "port 80 needs root";
    const Socket site = listener("127.0.0.27", 80);
    Connection open = connection(site, "127.0.0.27", 80);
    // A process without CAP_NET_ADMIN, as a writer in a sandbox that lacks it would be.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        const platform::ConnectionCut result = platform::cutConnections({"127.0.0.27"});
        ::_exit(result.cut == 0 && result.error.find(std::strerror(EPERM)) != std::string::npos ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(passByte(open.client.get(), open.server.get()), 0);
}

TEST(CutConnections, NothingToCutIsNoError)
{
    const platform::ConnectionCut result = platform::cutConnections({});
    EXPECT_EQ(result.cut, 0);
    EXPECT_EQ(result.error, "");
}

TEST(LookUpAddresses, AsksTheServersWithinTheDeadline)
{
    if (!isRoot())
        GTEST_SKIP() << "port 53 needs root";
    const DnsResponder answering("127.0.0.23", {{"site.test", "127.0.0.21"}, {"www.site.test", "127.0.0.25"}});
    const DnsResponder silent("127.0.0.24", {}, DnsResponder::Mode::Silent);
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> servers;
        std::vector<std::string> addresses;
        bool timedOut;
    };
    const Case cases[] = {
        {{"site.test", "www.site.test"}, {"127.0.0.23"}, {"127.0.0.21", "127.0.0.25"}, false},
        {{"unknown.test"}, {"127.0.0.23"}, {}, false},
        // One server never answers: the other's answers count, and the call ends at its deadline.
        {{"site.test"}, {"127.0.0.24", "127.0.0.23"}, {"127.0.0.21"}, false},
        {{"site.test"}, {"127.0.0.24"}, {}, true},
    };
    for (const Case& each : cases) {
        const platform::NameLookup found =
            platform::lookUpAddresses(each.names, std::chrono::milliseconds(300), each.servers);
        EXPECT_EQ(found.addresses, each.addresses) << each.names[0] << " from " << each.servers[0];
        EXPECT_EQ(found.timedOut, each.timedOut) << each.names[0] << " from " << each.servers[0];
        EXPECT_EQ(found.error, "");
    }
    EXPECT_GT(silent.questions(), 0);
}

namespace {

// The helpers of a turn file that are alive (vorlentix-recut TURN-FILE ...), and what each
// holds in memory, in KiB.
std::vector<std::pair<pid_t, long>> helpersOf(const std::string& turnFile)
{
    std::vector<std::pair<pid_t, long>> helpers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string program, turn;
        std::getline(cmdline, program, '\0');
        std::getline(cmdline, turn, '\0');
        if (!program.ends_with("/vorlentix-recut") || turn != turnFile)
            continue;
        long rss = -1;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmRSS:"))
                rss = std::stol(line.substr(6));
        helpers.emplace_back(std::stoi(name), rss);
    }
    return helpers;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds most = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(LaterCuts, CutsAReconnectionAndHoldsNothingOfTheCaller)
{
    if (!isRoot())
        GTEST_SKIP() << "port 80 and CAP_NET_ADMIN need root";
    const vorlentix::testing::TempFolder folder;
    const std::string lockPath = folder.str() + "/held.lock";
    const std::string turnFile = folder.str() + "/recut.lock";
    const Socket site = listener("127.0.0.26", 80);
    int held = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600); // inherited, as a careless caller's would be
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    platform::LaterCuts later(turnFile);
    later.schedule({"127.0.0.26"}, {std::chrono::seconds(2), std::chrono::seconds(4)});

    // The caller's lock goes when the caller lets go: the helper holds no copy.
    ::close(held);
    const int other = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    const auto helpers = helpersOf(turnFile);
    ASSERT_EQ(helpers.size(), 1u);
    // The helper holds none of the caller's memory: a small program of its own.
    EXPECT_LT(helpers[0].second, 4 * 1024) << "KiB"; // 1.2 MiB measured
    // A browser reconnects at once, to the address it still knows; each later cut ends it.
    for (int repeat = 0; repeat < 2; ++repeat) {
        Connection reconnected = connection(site, "127.0.0.26", 80);
        pollfd wait{reconnected.client.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 30000), 1) << "later cut " << repeat << " never came";
        char byte = 0;
        EXPECT_EQ(::recv(reconnected.client.get(), &byte, 1, 0), -1);
        EXPECT_EQ(errno, ECONNABORTED);
    }
    // Past its last cut, nothing stays.
    EXPECT_TRUE(waitFor([&] { return helpersOf(turnFile).empty(); }));
    Connection after = connection(site, "127.0.0.26", 80);
    EXPECT_EQ(passByte(after.client.get(), after.server.get()), 0);
}

TEST(LaterCuts, ANewerSetReplacesThePendingOne)
{
    if (!isRoot())
        GTEST_SKIP() << "port 80 and CAP_NET_ADMIN need root";
    const vorlentix::testing::TempFolder folder;
    const std::string turnFile = folder.str() + "/recut.lock";
    const Socket first = listener("127.0.0.29", 80);
    const Socket second = listener("127.0.0.30", 80);
    // Two writers without a keeper, one after the other: they share the turn file.
    platform::LaterCuts oneWriter(turnFile);
    platform::LaterCuts anotherWriter(turnFile);
    oneWriter.schedule({"127.0.0.29"}, {std::chrono::seconds(2)});
    anotherWriter.schedule({"127.0.0.30"}, {std::chrono::seconds(2)});
    Connection stays = connection(first, "127.0.0.29", 80);
    Connection ends = connection(second, "127.0.0.30", 80);
    // The first helper gives way at once: one is left.
    EXPECT_TRUE(waitFor([&] { return helpersOf(turnFile).size() == 1; }, std::chrono::seconds(5)));
    pollfd wait{ends.client.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 30000), 1) << "the newer set was never cut";
    EXPECT_TRUE(waitFor([&] { return helpersOf(turnFile).empty(); }));
    EXPECT_EQ(passByte(stays.client.get(), stays.server.get()), 0);
    EXPECT_EQ(passByte(stays.server.get(), stays.client.get()), 0);
}

TEST(MachineAddresses, HasItsLoopback)
{
    const std::vector<std::string> addresses = platform::machineAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
}

namespace {

// What the address events of a network namespace of its own said while `act` ran, as
// "+127.0.0.99 -127.0.0.99 ...", or "error: ..." (a child process: the test's own
// namespace stays the machine's).
std::string addressEventsInOwnNetwork(const std::function<std::string()>& act)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "error: pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string out;
        if (::unshare(CLONE_NEWNET) != 0) {
            out = "error: unshare";
        } else {
            Socket events(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
            sockaddr_nl group{};
            group.nl_family = AF_NETLINK;
            group.nl_groups = RTMGRP_IPV4_IFADDR;
            ::bind(events.get(), reinterpret_cast<sockaddr*>(&group), sizeof group);
            out = act();
            std::array<char, 8192> buffer{};
            ssize_t size;
            while ((size = ::recv(events.get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
                for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, size);
                     header = NLMSG_NEXT(header, size)) {
                    if (header->nlmsg_type != RTM_NEWADDR && header->nlmsg_type != RTM_DELADDR)
                        continue;
                    auto* address = static_cast<ifaddrmsg*>(NLMSG_DATA(header));
                    int length = static_cast<int>(IFA_PAYLOAD(header));
                    for (auto* attribute = IFA_RTA(address); RTA_OK(attribute, length);
                         attribute = RTA_NEXT(attribute, length)) {
                        if (attribute->rta_type != IFA_LOCAL)
                            continue;
                        char text[INET_ADDRSTRLEN] = {};
                        ::inet_ntop(AF_INET, RTA_DATA(attribute), text, sizeof text);
                        out += std::string(out.empty() ? "" : " ") + (header->nlmsg_type == RTM_NEWADDR ? "+" : "-") +
                               text;
                    }
                }
            }
        }
        (void)!::write(pipeFds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char chunk[256];
    ssize_t size;
    while ((size = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, static_cast<std::size_t>(size));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

bool hasAddress(const char* address)
{
    const auto addresses = platform::machineAddresses();
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

} // namespace

TEST(SignalNetworkChange, AddsAndRemovesAHostOnlyLoopbackAddress)
{
    if (!isRoot())
        GTEST_SKIP() << "CAP_NET_ADMIN needs root";
    // The browsers hear an address come and go; nothing of it stays.
    EXPECT_EQ(addressEventsInOwnNetwork([] {
                  const std::string error = platform::signalNetworkChange();
                  return error.empty() ? (hasAddress("127.0.0.99") ? "stayed" : "") : "error: " + error;
              }),
              "+127.0.0.99 -127.0.0.99");
    // There already (another writer's change under way): no failure, and it is left to its owner.
    EXPECT_EQ(addressEventsInOwnNetwork([] {
                  if (std::system("ip addr add 127.0.0.99/32 dev lo") != 0)
                      return std::string("error: ip addr add");
                  const std::string error = platform::signalNetworkChange();
                  return error.empty() ? (hasAddress("127.0.0.99") ? "" : "removed") : "error: " + error;
              }),
              "+127.0.0.99");
}

TEST(SignalNetworkChange, FailsWithoutTheRightAndSaysWhy)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to give the right up";
    const std::string result = addressEventsInOwnNetwork([] {
        // An unprivileged writer (no keeper, a user's own tool) has no CAP_NET_ADMIN.
        if (::setresuid(65534, 65534, 65534) != 0)
            return std::string("error: setresuid");
        return platform::signalNetworkChange();
    });
    EXPECT_NE(result.find("RTM_NEWADDR"), std::string::npos) << result;
    EXPECT_EQ(result.find("+127.0.0.99"), std::string::npos) << result;
}
