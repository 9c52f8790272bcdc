// Which connections a cut ends on Windows, checked against the TCP table of real sockets.
// Wine has no SetTcpEntry, so the choice is checked and not the ending itself.
#include "platform/platform.h"
#include "platform/connections_windows.h"

#include <gtest/gtest.h>

using namespace vorlentix;

namespace {

class Winsock {
public:
    Winsock()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { ::WSACleanup(); }
};

class Socket {
public:
    Socket() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    explicit Socket(SOCKET s) : s_(s) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket()
    {
        if (s_ != INVALID_SOCKET)
            ::closesocket(s_);
    }
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

sockaddr_in endpoint(const char* address, int port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = ::htons(static_cast<u_short>(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    return at;
}

bool listenOn(const Socket& socket, const char* address, int port)
{
    const sockaddr_in at = endpoint(address, port);
    return ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
           ::listen(socket.get(), 4) == 0;
}

bool connectTo(const Socket& socket, const char* address, int port)
{
    const sockaddr_in at = endpoint(address, port);
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
}

// The client's port was picked by the system at connect, so it is read back here in host order to
// compare with the chosen row.
u_short localPort(const Socket& socket)
{
    sockaddr_in self{};
    int length = sizeof self;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&self), &length);
    return ::ntohs(self.sin_port);
}

} // namespace

TEST(CutConnections, ChoosesTheRowsToTheAddressOnWebPorts)
{
    const Winsock winsock;
    const Socket site, siteOtherPort, otherSite;
    if (!listenOn(site, "127.0.0.12", 443))
        GTEST_SKIP() << "port 443 needs root on the Linux that Wine runs on";
    ASSERT_TRUE(listenOn(siteOtherPort, "127.0.0.12", 8443));
    ASSERT_TRUE(listenOn(otherSite, "127.0.0.13", 443));
    const Socket blocked, otherPort, otherAddress;
    ASSERT_TRUE(connectTo(blocked, "127.0.0.12", 443));
    ASSERT_TRUE(connectTo(otherPort, "127.0.0.12", 8443));
    ASSERT_TRUE(connectTo(otherAddress, "127.0.0.13", 443));
    // Accepting puts the server's end in the table too: local port 443, remote port the client's.
    // Expecting a single row shows that end is not chosen.
    const Socket accepted(::accept(site.get(), nullptr, nullptr));

    const std::vector<char> table = platform::tcpTable();
    ASSERT_FALSE(table.empty());
    const auto rows = platform::tcpRowsToCut(*reinterpret_cast<const MIB_TCPTABLE*>(table.data()),
                                             {"127.0.0.12", "::1", "no address"});

    ASSERT_EQ(rows.size(), 1u);
    // Table ports are in network order in a DWORD, so they are narrowed and converted before
    // comparing.
    EXPECT_EQ(::ntohs(static_cast<u_short>(rows[0].dwLocalPort)), localPort(blocked));
    EXPECT_EQ(::ntohs(static_cast<u_short>(rows[0].dwRemotePort)), 443);
}

TEST(CutConnections, NothingToCutIsNoError)
{
    const platform::ConnectionCut result = platform::cutConnections({"192.0.2.1"});
    EXPECT_EQ(result.cut, 0);
}
