// Looking up a site's addresses in DNS and cutting connections to them (Linux).
#include "platform.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <linux/inet_diag.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <csignal>
#include <fcntl.h>
#include <ifaddrs.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace vorlentix::platform {
namespace {


// An IPv4 or IPv6 address as the kernel holds it, to compare with what a socket names.
struct Address {
    int family = AF_INET;
    std::array<unsigned char, 16> bytes{};
    friend auto operator<=>(const Address&, const Address&) = default;
};

std::optional<Address> parseAddress(const std::string& text)
{
    Address address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        return address;
    address.family = AF_INET6;
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
        return address;
    return std::nullopt;
}

std::string addressText(int family, const void* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, bytes, text, sizeof text);
    return text;
}

// ---- DNS ----

// One question: a name and a record type, sent to every server; the first answer counts.
struct Question {
    std::vector<unsigned char> packet;
    std::uint16_t id = 0;
    bool answered = false;
};

void takeAnswer(const unsigned char* reply, int size, std::vector<Question>& questions, std::set<std::string>& found)
{
    if (size < HFIXEDSZ)
        return;
    const std::uint16_t id = static_cast<std::uint16_t>(reply[0] << 8 | reply[1]);
    auto question = std::find_if(questions.begin(), questions.end(),
                                 [&](const Question& q) { return q.id == id && !q.answered; });
    if (question == questions.end())
        return;
    // The reply must ask what was asked: the same question section as the query's.
    const std::size_t questionEnd = question->packet.size();
    if (static_cast<std::size_t>(size) < questionEnd ||
        std::memcmp(reply + HFIXEDSZ, question->packet.data() + HFIXEDSZ, questionEnd - HFIXEDSZ) != 0)
        return;
    question->answered = true;
    ns_msg message;
    if (::ns_initparse(reply, size, &message) != 0)
        return;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (::ns_parserr(&message, ns_s_an, i, &record) != 0)
            break;
        if (ns_rr_class(record) != ns_c_in)
            continue;
        if (ns_rr_type(record) == ns_t_a && ns_rr_rdlen(record) == 4)
            found.insert(addressText(AF_INET, ns_rr_rdata(record)));
        else if (ns_rr_type(record) == ns_t_aaaa && ns_rr_rdlen(record) == 16)
            found.insert(addressText(AF_INET6, ns_rr_rdata(record)));
    }
}

// The servers of resolv.conf, as the resolver library reads it.
std::vector<sockaddr_storage> systemServers(std::string& error)
{
    std::vector<sockaddr_storage> servers;
    struct __res_state state {};
    if (::res_ninit(&state) != 0) {
        error = "resolv.conf does not read";
        return servers;
    }
    for (int i = 0; i < state.nscount; ++i) {
        sockaddr_storage server{};
        if (state.nsaddr_list[i].sin_family == AF_INET)
            std::memcpy(&server, &state.nsaddr_list[i], sizeof(sockaddr_in));
        else if (state._u._ext.nsaddrs[i] != nullptr)
            std::memcpy(&server, state._u._ext.nsaddrs[i], sizeof(sockaddr_in6));
        else
            continue;
        servers.push_back(server);
    }
    ::res_nclose(&state);
    return servers;
}

std::vector<sockaddr_storage> givenServers(const std::vector<std::string>& given)
{
    std::vector<sockaddr_storage> servers;
    for (const auto& text : given) {
        const auto address = parseAddress(text);
        if (!address)
            continue;
        sockaddr_storage server{};
        if (address->family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&server);
            in->sin_family = AF_INET;
            in->sin_port = htons(53);
            std::memcpy(&in->sin_addr, address->bytes.data(), 4);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&server);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(53);
            std::memcpy(&in6->sin6_addr, address->bytes.data(), 16);
        }
        servers.push_back(server);
    }
    return servers;
}

// ---- sock_diag ----

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

constexpr std::uint32_t kAllStates = ~0u;
// The states of a connection that still carries (or is about to carry) a page's traffic;
// a connected UDP socket (QUIC) reports as established.
constexpr std::uint32_t kLiveTcpStates = (1u << TCP_ESTABLISHED) | (1u << TCP_SYN_SENT) | (1u << TCP_SYN_RECV) |
                                         (1u << TCP_CLOSE_WAIT);

bool sendRequest(int fd, std::uint16_t type, std::uint16_t flags, const inet_diag_req_v2& request)
{
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = type;
    message.header.nlmsg_flags = NLM_F_REQUEST | flags;
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(sizeof message);
}

// The sockets of one family and protocol whose remote end is one of `targets` on port 80
// or 443. Appends to `error` when the kernel cannot be asked.
std::vector<inet_diag_sockid> findSockets(int fd, int family, int protocol, const std::set<Address>& targets,
                                          std::string& error)
{
    std::vector<inet_diag_sockid> found;
    inet_diag_req_v2 request{};
    request.sdiag_family = static_cast<std::uint8_t>(family);
    request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    request.idiag_states = protocol == IPPROTO_TCP ? kLiveTcpStates : (1u << TCP_ESTABLISHED);
    if (!sendRequest(fd, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, request)) {
        error = std::string("sock_diag: ") + std::strerror(errno);
        return found;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("sock_diag: ") + std::strerror(errno);
            return found;
        }
        int left = static_cast<int>(size);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return found;
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                error = std::string("sock_diag: ") + std::strerror(-failure->error);
                return found;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            const std::uint16_t port = ntohs(socket->id.idiag_dport);
            if (port != 80 && port != 443)
                continue;
            Address remote;
            remote.family = family;
            std::memcpy(remote.bytes.data(), socket->id.idiag_dst, family == AF_INET ? 4 : 16);
            // An IPv6 socket may talk to an IPv4 address (::ffff:a.b.c.d).
            static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            if (family == AF_INET6 && std::memcmp(remote.bytes.data(), kMapped, 12) == 0) {
                Address v4;
                std::memcpy(v4.bytes.data(), remote.bytes.data() + 12, 4);
                remote = v4;
            }
            if (targets.contains(remote))
                found.push_back(socket->id);
        }
        if (size == 0)
            return found;
    }
}

// Waits for the kernel's answer to one SOCK_DESTROY: 0 or the negative error.
int netlinkAnswer(int fd)
{
    std::array<char, 1024> buffer{};
    for (;;) {
        const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return -errno;
        const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
        if (NLMSG_OK(header, static_cast<int>(size)) && header->nlmsg_type == NLMSG_ERROR)
            return static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        return -EPROTO;
    }
}

} // namespace

NameLookup lookUpAddresses(const std::vector<std::string>& names, std::chrono::milliseconds timeout,
                           const std::vector<std::string>& serverTexts)
{
    NameLookup result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::vector<sockaddr_storage> servers =
        serverTexts.empty() ? systemServers(result.error) : givenServers(serverTexts);
    if (servers.empty()) {
        if (result.error.empty())
            result.error = "no DNS server is known";
        return result;
    }
    struct __res_state state {};
    ::res_ninit(&state);
    std::vector<Question> questions;
    for (const auto& name : names) {
        for (int type : {ns_t_a, ns_t_aaaa}) {
            Question question;
            question.packet.resize(NS_PACKETSZ);
            const int size = ::res_nmkquery(&state, ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr,
                                            question.packet.data(), static_cast<int>(question.packet.size()));
            if (size <= HFIXEDSZ)
                continue;
            question.packet.resize(static_cast<std::size_t>(size));
            question.id = static_cast<std::uint16_t>(question.packet[0] << 8 | question.packet[1]);
            questions.push_back(std::move(question));
        }
    }
    ::res_nclose(&state);
    if (questions.empty())
        return result;

    // One socket per family; every question goes to every server at once, and the first
    // answer to each counts. A reply must come from a server asked and match a question.
    UniqueFd socket4(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    UniqueFd socket6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    bool sent = false;
    for (const auto& server : servers) {
        const int fd = server.ss_family == AF_INET ? socket4.get() : socket6.get();
        const socklen_t length = server.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        for (const auto& question : questions)
            sent |= ::sendto(fd, question.packet.data(), question.packet.size(), 0,
                             reinterpret_cast<const sockaddr*>(&server), length) >= 0;
    }
    if (!sent) {
        result.error = std::string("DNS: ") + std::strerror(errno);
        return result;
    }
    std::set<std::string> found;
    const auto fromServer = [&](const sockaddr_storage& from) {
        return std::any_of(servers.begin(), servers.end(), [&](const sockaddr_storage& server) {
            if (server.ss_family != from.ss_family)
                return false;
            if (from.ss_family == AF_INET) {
                const auto& a = reinterpret_cast<const sockaddr_in&>(server);
                const auto& b = reinterpret_cast<const sockaddr_in&>(from);
                return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
            }
            const auto& a = reinterpret_cast<const sockaddr_in6&>(server);
            const auto& b = reinterpret_cast<const sockaddr_in6&>(from);
            return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, 16) == 0;
        });
    };
    const auto unanswered = [&] {
        return std::any_of(questions.begin(), questions.end(), [](const Question& q) { return !q.answered; });
    };
    std::array<unsigned char, 4096> reply{};
    while (unanswered()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd waits[2] = {{socket4.get(), POLLIN, 0}, {socket6.get(), POLLIN, 0}};
        const int ready = ::poll(waits, 2, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            break;
        for (const auto& wait : waits) {
            if (wait.fd < 0 || !(wait.revents & POLLIN))
                continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            ssize_t size;
            while ((size = ::recvfrom(wait.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                      &fromLength)) >= 0) {
                if (fromServer(from))
                    takeAnswer(reply.data(), static_cast<int>(size), questions, found);
                fromLength = sizeof from;
            }
        }
    }
    result.addresses.assign(found.begin(), found.end());
    return result;
}

ConnectionCut cutConnections(const std::vector<std::string>& addresses)
{
    ConnectionCut result;
    std::set<Address> targets;
    for (const auto& text : addresses)
        if (auto address = parseAddress(text))
            targets.insert(*address);
    if (targets.empty())
        return result;
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        result.error = std::string("sock_diag: ") + std::strerror(errno);
        return result;
    }
    for (int family : {AF_INET, AF_INET6}) {
        for (int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
            std::string error;
            for (const auto& id : findSockets(fd.get(), family, protocol, targets, error)) {
                inet_diag_req_v2 request{};
                request.sdiag_family = static_cast<std::uint8_t>(family);
                request.sdiag_protocol = static_cast<std::uint8_t>(protocol);
                request.idiag_states = kAllStates;
                request.id = id;
                const int answer = sendRequest(fd.get(), SOCK_DESTROY, NLM_F_ACK, request) ? netlinkAnswer(fd.get())
                                                                                            : -errno;
                // A socket closed meanwhile is no failure.
                if (answer == 0)
                    ++result.cut;
                else if (answer != -ENOENT && error.empty())
                    error = std::string("SOCK_DESTROY: ") + std::strerror(-answer);
            }
            if (!error.empty() && result.error.find(error) == std::string::npos)
                result.error += (result.error.empty() ? "" : "; ") + error;
        }
    }
    return result;
}

namespace {

// A host-only address on loopback that nothing uses: adding and removing it is a change of
// the machine's addresses, which browsers watch over netlink and answer by dropping their
// name caches, and it changes no route (127.0.0.0/8 is loopback's already).
constexpr std::uint8_t kNudgeAddress[4] = {127, 0, 0, 99};
// How long the address would stay if this process died between adding and removing it;
// the kernel removes it then (a change too).
constexpr std::uint32_t kNudgeLifetimeSeconds = 10;
constexpr int kNudgeAnswerMs = 1000;

struct AddressRequest {
    nlmsghdr header;
    ifaddrmsg address;
    char attributes[64];
};

void addAttribute(AddressRequest& request, std::uint16_t type, const void* data, std::size_t size)
{
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

// Adds (RTM_NEWADDR) or removes (RTM_DELADDR) the address on loopback: 0 or -errno.
int changeLoopbackAddress(int fd, unsigned loopback, std::uint16_t type)
{
    AddressRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (type == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_EXCL : 0);
    request.address.ifa_family = AF_INET;
    request.address.ifa_prefixlen = 32;
    request.address.ifa_scope = RT_SCOPE_HOST;
    request.address.ifa_index = loopback;
    addAttribute(request, IFA_LOCAL, kNudgeAddress, sizeof kNudgeAddress);
    addAttribute(request, IFA_ADDRESS, kNudgeAddress, sizeof kNudgeAddress);
    if (type == RTM_NEWADDR) {
        const std::uint32_t flags = IFA_F_NOPREFIXROUTE;
        addAttribute(request, IFA_FLAGS, &flags, sizeof flags);
        ifa_cacheinfo lifetime{};
        lifetime.ifa_prefered = kNudgeLifetimeSeconds;
        lifetime.ifa_valid = kNudgeLifetimeSeconds;
        addAttribute(request, IFA_CACHEINFO, &lifetime, sizeof lifetime);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(request.header.nlmsg_len))
        return -errno;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, kNudgeAnswerMs) != 1)
        return -ETIMEDOUT;
    return netlinkAnswer(fd);
}

} // namespace

std::string signalNetworkChange()
{
    const unsigned loopback = ::if_nametoindex("lo");
    if (loopback == 0)
        return std::string("lo: ") + std::strerror(errno);
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (fd.get() < 0)
        return std::string("netlink: ") + std::strerror(errno);
    const int added = changeLoopbackAddress(fd.get(), loopback, RTM_NEWADDR);
    // Already there: another writer's change, whose removal the browsers see after this
    // write (or the kernel's, when its lifetime ends); it is not this writer's to remove.
    if (added == -EEXIST)
        return {};
    if (added != 0)
        return std::string("RTM_NEWADDR 127.0.0.99/32 lo: ") + std::strerror(-added);
    const int removed = changeLoopbackAddress(fd.get(), loopback, RTM_DELADDR);
    if (removed != 0 && removed != -EADDRNOTAVAIL)
        return std::string("RTM_DELADDR 127.0.0.99/32 lo: ") + std::strerror(-removed);
    return {};
}

std::vector<std::string> machineAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* each = list; each != nullptr; each = each->ifa_next) {
        if (each->ifa_addr == nullptr)
            continue;
        if (each->ifa_addr->sa_family == AF_INET)
            addresses.push_back(addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr));
        else if (each->ifa_addr->sa_family == AF_INET6)
            addresses.push_back(
                addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(each->ifa_addr)->sin6_addr));
    }
    ::freeifaddrs(list);
    return addresses;
}

struct LaterCuts::State {
    std::string turnFile;
};

LaterCuts::LaterCuts(std::string turnFile) : state_(std::make_unique<State>(State{std::move(turnFile)})) {}

LaterCuts::~LaterCuts() = default;

namespace {

constexpr const char* kHelperName = "vorlentix-recut";

// The helper beside the running program (a build tree), or in the libexec folder beside
// its bin folder (an installed one).
std::string helperPath()
{
    char exe[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (size <= 0)
        return {};
    std::string dir(exe, static_cast<std::size_t>(size));
    dir.erase(dir.find_last_of('/') + 1);
    for (const std::string& candidate : {dir + kHelperName, dir + "../libexec/" + kHelperName})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

void closeDescriptorsFrom(unsigned first)
{
    if (::close_range(first, ~0U, 0) == 0)
        return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    for (rlim_t fd = first; fd < std::min<rlim_t>(limit.rlim_cur, 65536); ++fd)
        ::close(static_cast<int>(fd));
}

void drain(int fd)
{
    std::array<char, 4096> events{};
    while (::read(fd, events.data(), events.size()) > 0) {
    }
}

} // namespace

void LaterCuts::schedule(const std::vector<std::string>& addresses,
                         const std::vector<std::chrono::milliseconds>& delays)
{
    if (addresses.empty() || delays.empty())
        return;
    const std::string helper = helperPath();
    if (helper.empty()) {
        std::fprintf(stderr, "%s не найден: соединения не прерываются повторно\n", kHelperName);
        return;
    }
    std::string delayText;
    for (const auto delay : delays)
        delayText += (delayText.empty() ? "" : ",") + std::to_string(delay.count());
    std::vector<std::string> arguments{helper, state_->turnFile, delayText};
    arguments.insert(arguments.end(), addresses.begin(), addresses.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* noEnvironment[] = {nullptr};

    // posix_spawn shares the caller's memory until the exec instead of copying it, and the
    // helper starts with every signal at its default, nothing blocked, in a session of its
    // own (a closed terminal does not end the repeats), and no terminal or pipe of ours.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int rc = ::posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), noEnvironment);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "%s не запускается: %s\n", kHelperName, std::strerror(rc));
        return;
    }
    // It hands its work to a process of its own once it holds none of our descriptors (not
    // the writers' lock, not a pipe someone reads to its end), and ends.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

int runLaterCuts(const std::string& turnFile, const std::vector<std::string>& addresses,
                 const std::vector<std::chrono::milliseconds>& delays)
{
    const auto start = std::chrono::steady_clock::now();
    closeDescriptorsFrom(3);
    // Detached: the caller waits for this first process only, and nothing is left for it
    // to reap.
    const pid_t child = ::fork();
    if (child != 0)
        ::_exit(child > 0 ? 0 : 1);

    // The turn file is root's alone: no other user may take the turn or end a helper.
    UniqueFd turn(::open(turnFile.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (turn.get() < 0 || ::fstat(turn.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return 1;
    // Told of each write to it: a newer helper's claim.
    UniqueFd claims(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const std::string watched = "/proc/self/fd/" + std::to_string(turn.get());
    if (claims.get() < 0 || ::inotify_add_watch(claims.get(), watched.c_str(), IN_MODIFY) < 0)
        return 1;
    // The claim: one byte appended; where it ends is this helper's place. A helper whose
    // file grew past its place has been replaced by a newer one and gives way at once, so
    // at most one waits for its moments and the newest set of addresses is the one cut.
    if (::write(turn.get(), "x", 1) != 1)
        return 1;
    const off_t place = ::lseek(turn.get(), 0, SEEK_CUR);
    const auto replaced = [&] {
        struct stat now {};
        return ::fstat(turn.get(), &now) != 0 || now.st_size > place;
    };
    // The helper before gives way on the claim; its lock goes when it ends.
    while (::flock(turn.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return 1;
    for (const auto delay : delays) {
        for (;;) {
            if (replaced())
                return 0;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(start + delay - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd wait{claims.get(), POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30))) > 0)
                drain(claims.get());
        }
        cutConnections(addresses);
    }
    // The last in line empties the file, so it does not grow by a byte per block for ever;
    // a claim made meanwhile still finds its place at or past the file's end.
    if (!replaced())
        (void)::ftruncate(turn.get(), 0);
    return 0;
}

} // namespace vorlentix::platform
