// A tiny DNS server for tests, on a loopback address and port 53: it answers an A question
// for the names it knows with their IPv4 address, any other question with no records, or,
// when told to be silent, nothing at all. It serves from a thread of its own until destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorlentix::testing {

class DnsResponder {
public:
    enum class Mode { Answer, Silent };

    DnsResponder(const std::string& address, std::map<std::string, std::string> names, Mode mode = Mode::Answer)
        : names_(std::move(names)), mode_(mode)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_port = htons(53);
        ::inet_pton(AF_INET, address.c_str(), &self.sin_addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
            throw std::runtime_error("cannot serve DNS on " + address + ":53 (root is needed)");
        thread_ = std::thread([this] { serve(); });
    }
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;
    ~DnsResponder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int questions() const { return questions_; }

private:
    void serve()
    {
        unsigned char packet[512];
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size =
                ::recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size < 12)
                continue;
            ++questions_;
            if (mode_ == Mode::Silent)
                continue;
            // The question: labels up to the root, then type and class.
            std::string name;
            std::size_t at = 12;
            while (at < static_cast<std::size_t>(size) && packet[at] != 0) {
                const std::size_t length = packet[at];
                if (!name.empty())
                    name += '.';
                for (std::size_t i = 1; i <= length && at + i < static_cast<std::size_t>(size); ++i)
                    name += static_cast<char>(std::tolower(packet[at + i]));
                at += length + 1;
            }
            const std::size_t questionEnd = at + 5;
            if (questionEnd > static_cast<std::size_t>(size))
                continue;
            const int type = packet[at + 1] << 8 | packet[at + 2];
            unsigned char reply[600];
            std::copy(packet, packet + questionEnd, reply);
            reply[2] = 0x81; // a response, recursion desired as asked
            reply[3] = 0x80; // recursion available, no error
            reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
            std::size_t end = questionEnd;
            const auto known = names_.find(name);
            if (known != names_.end() && type == 1) {
                reply[7] = 1;
                const unsigned char record[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 5, 0, 4};
                std::copy(std::begin(record), std::end(record), reply + end);
                end += sizeof record;
                ::inet_pton(AF_INET, known->second.c_str(), reply + end);
                end += 4;
            }
            ::sendto(fd_, reply, end, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    std::map<std::string, std::string> names_;
    Mode mode_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

} // namespace vorlentix::testing
