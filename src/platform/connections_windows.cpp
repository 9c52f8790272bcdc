// Looking up a site's addresses in DNS and cutting connections to them (Windows).
#include "platform.h"

#include "platform/connections_windows.h"
#include "platform/windows_text.h"

#include <windns.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vorlentix::platform {
namespace {

// Formats an IPv4 or IPv6 address held in network byte order as text. The buffer is zeroed first,
// so if inet_ntop fails the result is an empty string.
std::string addressText(int family, const void* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, bytes, text, sizeof text);
    return text;
}

// The answers so far; shared with the lookups still running, which may outlive the wait.
struct Lookups {
    // Guards every field below. The worker threads and the waiting caller touch them only while
    // holding this lock.
    std::mutex mutex;
    std::condition_variable done;
    // The number of queries started but not yet finished. The waiter is done when this count
    // reaches zero.
    int running = 0;
    std::set<std::string> addresses;
};

// Runs a single query of one record type and adds its answers to the shared set. The thread
// receives its own copy of the shared_ptr, so the Lookups block stays alive after the caller has
// returned.
void lookUp(const std::shared_ptr<Lookups>& lookups, std::wstring name, WORD type,
            std::shared_ptr<std::vector<IP4_ADDRESS>> servers)
{
    std::vector<char> serverList;
    PIP4_ARRAY serverArray = nullptr;
    // With no usable server, serverArray stays null and the query goes to the system's configured
    // servers.
    if (!servers->empty()) {
        // sizeof(IP4_ARRAY) already contains one AddrArray slot, so the buffer has one slot to
        // spare. Two servers, for example, get room for three.
        serverList.resize(sizeof(IP4_ARRAY) + servers->size() * sizeof(IP4_ADDRESS));
        serverArray = reinterpret_cast<PIP4_ARRAY>(serverList.data());
        serverArray->AddrCount = static_cast<DWORD>(servers->size());
        std::copy(servers->begin(), servers->end(), serverArray->AddrArray);
    }
    PDNS_RECORD records = nullptr;
    std::set<std::string> found;
    // Never the hosts file: it may block the name already, or soon.
    if (::DnsQuery_W(name.c_str(), type, DNS_QUERY_NO_HOSTS_FILE, serverArray, &records, nullptr) == 0) {
        for (PDNS_RECORD record = records; record != nullptr; record = record->pNext) {
            // Only records of the type asked for are kept. CNAME records in the chain are passed
            // over, as are any records of the other address type.
            if (record->wType == DNS_TYPE_A && record->wType == type)
                found.insert(addressText(AF_INET, &record->Data.A.IpAddress));
            else if (record->wType == DNS_TYPE_AAAA && record->wType == type)
                found.insert(addressText(AF_INET6, &record->Data.AAAA.Ip6Address));
        }
        ::DnsRecordListFree(records, DnsFreeRecordList);
    }
    // The counter must be lowered even when the query failed. Otherwise the waiter would see the
    // count stay above zero and would always run into the timeout.
    std::lock_guard lock(lookups->mutex);
    lookups->addresses.insert(found.begin(), found.end());
    --lookups->running;
    lookups->done.notify_all();
}

bool carriesTraffic(DWORD state)
{
    // These are the states that are in use or being set up. LISTEN, TIME_WAIT and the other
    // closing states carry no page traffic.
    return state == MIB_TCP_STATE_ESTAB || state == MIB_TCP_STATE_SYN_SENT || state == MIB_TCP_STATE_SYN_RCVD ||
           state == MIB_TCP_STATE_CLOSE_WAIT;
}

} // namespace

NameLookup lookUpAddresses(const std::vector<std::string>& names, std::chrono::milliseconds timeout,
                           const std::vector<std::string>& serverTexts)
{
    NameLookup result;
    auto servers = std::make_shared<std::vector<IP4_ADDRESS>>();
    for (const auto& text : serverTexts) {
        IN_ADDR address{};
        // Servers given as IPv6 text, or as text that doesn't parse, are dropped without notice.
        if (::inet_pton(AF_INET, text.c_str(), &address) == 1)
            servers->push_back(address.S_un.S_addr);
    }
    // DnsQuery_W has no deadline of its own: each question runs on a thread, and what has
    // not come by the deadline is left to finish on its own.
    auto lookups = std::make_shared<Lookups>();
    for (const auto& name : names) {
        // Each name gets two queries, A and AAAA. Three names therefore start six threads.
        for (WORD type : {WORD{DNS_TYPE_A}, WORD{DNS_TYPE_AAAA}}) {
            {
                std::lock_guard lock(lookups->mutex);
                // The counter is raised before the thread starts, so a lookup that finishes at
                // once cannot bring it below zero.
                ++lookups->running;
            }
            try {
                std::thread(lookUp, lookups, widen(name), type, servers).detach();
            } catch (const std::system_error& error) {
                // The query never started, so its count is taken back here. If several threads
                // fail to start, only the last error is kept.
                std::lock_guard lock(lookups->mutex);
                --lookups->running;
                result.error = error.what();
            }
        }
    }
    std::unique_lock lock(lookups->mutex);
    // The predicate is checked before the wait begins. With no names it is already true, and
    // timedOut is false at once. On a timeout, the addresses gathered so far are still returned.
    result.timedOut = !lookups->done.wait_for(lock, timeout, [&] { return lookups->running == 0; });
    result.addresses.assign(lookups->addresses.begin(), lookups->addresses.end());
    return result;
}

std::vector<MIB_TCPROW> tcpRowsToCut(const MIB_TCPTABLE& table, const std::vector<std::string>& addresses)
{
    std::set<DWORD> targets;
    for (const auto& text : addresses) {
        IN_ADDR address{};
        if (::inet_pton(AF_INET, text.c_str(), &address) == 1)
            targets.insert(address.S_un.S_addr);
    }
    std::vector<MIB_TCPROW> rows;
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        const MIB_TCPROW& row = table.table[i];
        // dwRemotePort keeps the port in network order in its low 16 bits. Port 443 (0x01BB) reads
        // as 0xBB01 on a little-endian host, and ntohs turns it back into 443.
        const u_short port = ::ntohs(static_cast<u_short>(row.dwRemotePort));
        if ((port == 80 || port == 443) && targets.contains(row.dwRemoteAddr) && carriesTraffic(row.dwState))
            rows.push_back(row);
    }
    return rows;
}

std::vector<char> tcpTable()
{
    std::vector<char> buffer;
    // The first pass has an empty buffer, so it only asks for the size. Later passes fill the
    // buffer, and growth between passes is allowed for. After three passes the result is empty.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        const DWORD status =
            ::GetTcpTable(buffer.empty() ? nullptr : reinterpret_cast<PMIB_TCPTABLE>(buffer.data()), &size, FALSE);
        if (status == NO_ERROR && !buffer.empty())
            return buffer;
        // The loop goes on only after a size request: either "insufficient buffer", or success on
        // the empty first pass. Any other status gives an empty table.
        if (status != ERROR_INSUFFICIENT_BUFFER && !(status == NO_ERROR && buffer.empty()))
            return {};
        // The sixteen extra rows cover connections that open between the size query and the next
        // read.
        buffer.resize(size + 16 * sizeof(MIB_TCPROW)); // room for connections opened meanwhile
    }
    return {};
}

ConnectionCut cutConnections(const std::vector<std::string>& addresses)
{
    ConnectionCut result;
    if (addresses.empty())
        return result;
    const std::vector<char> table = tcpTable();
    if (table.empty()) {
        // An empty table is treated as a failure to read it.
        result.error = "GetTcpTable: " + systemMessage(::GetLastError());
        return result;
    }
    // Windows can end IPv4 TCP connections only; IPv6 and UDP (QUIC) ones stay.
    for (MIB_TCPROW row : tcpRowsToCut(*reinterpret_cast<const MIB_TCPTABLE*>(table.data()), addresses)) {
        // Each row is a copy, so its state can be overwritten. SetTcpEntry with DELETE_TCB asks
        // the system to end that connection.
        row.dwState = MIB_TCP_STATE_DELETE_TCB;
        const DWORD status = ::SetTcpEntry(&row);
        // Failures don't stop the loop. The remaining rows are still cut, and only the first error
        // is kept.
        if (status == NO_ERROR)
            ++result.cut;
        else if (result.error.empty())
            result.error = "SetTcpEntry: " + systemMessage(status);
    }
    return result;
}

std::vector<std::string> machineAddresses()
{
    std::vector<std::string> addresses;
    // The buffer starts at 16 KiB. When GetAdaptersAddresses reports the size it needs, the buffer
    // grows to that size, with up to three tries in all. If it still fails, the list comes back
    // empty.
    std::vector<char> buffer(16 * 1024);
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        ULONG size = static_cast<ULONG>(buffer.size());
        status = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                        reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
        if (status == ERROR_BUFFER_OVERFLOW)
            buffer.resize(size);
    }
    if (status != NO_ERROR)
        return addresses;
    for (auto* adapter = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        // Only unicast addresses are listed, for all adapters and for both families. Entries that
        // have no sockaddr are skipped.
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr)
                continue;
            if (address->sa_family == AF_INET)
                addresses.push_back(addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr));
            else if (address->sa_family == AF_INET6)
                addresses.push_back(
                    addressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr));
        }
    }
    return addresses;
}

// Windows keeps no name cache in the browsers that a change of addresses would be measured
// to clear sooner than the cuts do: the flush and the cuts stand alone here.
std::string signalNetworkChange()
{
    return {};
}

// A process that is never copied needs no helper: one thread of this object keeps the
// pending set, and a set scheduled later takes its place.
struct LaterCuts::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> addresses;
    std::vector<std::chrono::milliseconds> delays;
    std::chrono::steady_clock::time_point start;
    // A counter of schedules. run() compares it with the count it last took up, so every new set
    // is noticed, even one that arrives during a wait.
    std::uint64_t scheduled = 0; // sets scheduled so far
    bool stopping = false;
    std::thread thread;

    // Waits for a set, then cuts its addresses at start+delay for each delay in turn. With delays
    // {1s, 5s} the cuts come at 1 s and 5 s. If a new set is scheduled at 3 s, the 5 s cut is
    // dropped and the new delays count from the new start.
    void run()
    {
        std::unique_lock lock(mutex);
        std::uint64_t done = 0;
        for (;;) {
            changed.wait(lock, [&] { return stopping || scheduled != done; });
            if (stopping)
                return;
            done = scheduled;
            // The delays are copied so that a new schedule can replace them while this pass is
            // still running.
            const auto delaysNow = delays;
            for (const auto delay : delaysNow) {
                if (changed.wait_until(lock, start + delay, [&] { return stopping || scheduled != done; }))
                    break;
                const auto cut = addresses;
                // The lock is released during the cut, so schedule() and the destructor are not
                // held up by the system calls.
                lock.unlock();
                cutConnections(cut);
                lock.lock();
            }
        }
    }
};

// The string argument is ignored. The worker thread starts on the first schedule, not here.
LaterCuts::LaterCuts(std::string /*turnFile: one process, one thread*/) : state_(std::make_unique<State>()) {}

LaterCuts::~LaterCuts()
{
    {
        std::lock_guard lock(state_->mutex);
        // The flag is set under the lock so that run() cannot miss it between checking its
        // predicate and going to sleep.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // The thread holds a raw pointer to State, so it must be joined before the unique_ptr frees
    // it.
    if (state_->thread.joinable())
        state_->thread.join();
}

void LaterCuts::schedule(const std::vector<std::string>& addresses,
                         const std::vector<std::chrono::milliseconds>& delays)
{
    // An empty call returns without touching anything. It leaves a pending set running; it doesn't
    // cancel it.
    if (addresses.empty() || delays.empty())
        return;
    std::lock_guard lock(state_->mutex);
    state_->addresses = addresses;
    state_->delays = delays;
    state_->start = std::chrono::steady_clock::now();
    ++state_->scheduled;
    // If starting the thread failed earlier, it isn't joinable, so the next schedule tries again
    // to start it.
    if (!state_->thread.joinable()) {
        try {
            state_->thread = std::thread([state = state_.get()] { state->run(); });
        } catch (const std::system_error&) {
            // No thread: the first cut stands alone.
        }
    }
    state_->changed.notify_all();
}

} // namespace vorlentix::platform
