/*
 * Decides which connections to end when a write blocks new sites, and ends them. newlyBlockedNames
 * compares the sites of the hosts file's current lines with those of the lines about to be written
 * and gives the new names in small letters, each with its www form. lookUpBlockedAddresses
 * resolves those names in DNS before the write, while the hosts file does not yet answer for them,
 * and keeps only the addresses addressKind calls Remote. cutBlockedConnections runs after the
 * write: it signals a network change, cuts the kept addresses and hands them to the recut
 * scheduler. Every failure is only noted on standard error.
 */
#include "block_start.h"

#include "hosts_reader.h"
#include "string_set.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_set>

namespace vorlentix {
namespace {

// Bytes are cast to unsigned char first, because std::tolower must not be given the negative char
// values that UTF-8 bytes above 127 have.
std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// {"a", "b", "c"} gives "a, b, c"; an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// One line of the log: the keeper's standard error goes to its journal, a root tool's to
// the terminal.
void note(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// An address as its bytes: IPv4 in the first four.
struct IpAddress {
    bool v4 = false;
    std::array<unsigned char, 16> bytes{};
    // The defaulted comparison checks the v4 flag as well as all 16 bytes, so an IPv4 address
    // never equals an IPv6 one with the same leading bytes.
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

std::optional<std::array<unsigned char, 4>> parseIpv4(std::string_view text)
{
    std::array<unsigned char, 4> out{};
    for (std::size_t part = 0; part < out.size(); ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // Up to four digits are read, so an over-long part such as "1234" is caught by the digits
        // > 3 test.
        while (digits < text.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(text[digits])))
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        out[part] = static_cast<unsigned char>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty())
        return std::nullopt;
    return out;
}

// Colon-separated groups of up to four hexadecimal digits, the last one possibly an IPv4
// address (two groups).
bool parseGroups(std::string_view text, bool mayEndInIpv4, std::vector<unsigned>& groups)
{
    // An empty side of "::" holds no groups and is still valid; "::1" has an empty head.
    if (text.empty())
        return true;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && mayEndInIpv4 && group.find('.') != std::string_view::npos) {
            const auto v4 = parseIpv4(group);
            if (!v4)
                return false;
            groups.push_back(unsigned{(*v4)[0]} << 8 | (*v4)[1]);
            groups.push_back(unsigned{(*v4)[2]} << 8 | (*v4)[3]);
            return true;
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(group.data(), group.data() + group.size(), value, 16);
        // Each group must be one to four hex digits and consumed whole. A trailing colon leaves an
        // empty last group, so "1:" is refused.
        if (group.empty() || group.size() > 4 || error != std::errc() || end != group.data() + group.size())
            return false;
        groups.push_back(value);
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
    }
}

// Without "::" there must be exactly eight groups. With it, only the tail may end in IPv4, a
// second "::" is refused, and at most seven groups may be written, since "::" stands for at least
// one zero group.
std::optional<std::array<unsigned char, 16>> parseIpv6(std::string_view text)
{
    std::vector<unsigned> head, tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!parseGroups(text, true, head) || head.size() != 8)
            return std::nullopt;
    } else {
        const std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos || !parseGroups(text.substr(0, gap), false, head) ||
            !parseGroups(after, true, tail) || head.size() + tail.size() > 7)
            return std::nullopt;
    }
    std::array<unsigned char, 16> out{};
    const auto put = [&](std::size_t at, unsigned group) {
        out[at * 2] = static_cast<unsigned char>(group >> 8);
        out[at * 2 + 1] = static_cast<unsigned char>(group & 0xff);
    };
    for (std::size_t i = 0; i < head.size(); ++i)
        put(i, head[i]);
    // The tail is placed at the end and the gap stays zero. For "fe80::1" the head {0xfe80} fills
    // bytes 0 and 1, and the tail {1} fills bytes 14 and 15.
    for (std::size_t i = 0; i < tail.size(); ++i)
        put(8 - tail.size() + i, tail[i]);
    return out;
}

// IPv4 and IPv6 text; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address,
// since a connection to it goes there.
std::optional<IpAddress> parseIp(std::string_view text)
{
    IpAddress address;
    if (const auto v4 = parseIpv4(text)) {
        address.v4 = true;
        std::copy(v4->begin(), v4->end(), address.bytes.begin());
        return address;
    }
    const auto v6 = parseIpv6(text);
    if (!v6)
        return std::nullopt;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(std::begin(kMapped), std::end(kMapped), v6->begin())) {
        address.v4 = true;
        std::copy(v6->begin() + 12, v6->end(), address.bytes.begin());
        return address;
    }
    address.bytes = *v6;
    return address;
}

const char* kindText(AddressKind kind)
{
    switch (kind) {
    case AddressKind::Loopback: return "локальная петля";
    case AddressKind::Unspecified: return "неопределённый адрес";
    case AddressKind::LinkLocal: return "адрес локального канала";
    case AddressKind::Multicast: return "групповой адрес";
    case AddressKind::Broadcast: return "широковещательный адрес";
    case AddressKind::Own: return "адрес этого компьютера";
    case AddressKind::Unreadable: return "не адрес";
    // Remote has no text; the log names only the addresses that are passed over.
    case AddressKind::Remote: break;
    }
    return "";
}

} // namespace

// With the test variable set, its comma-separated values are used even when none survive. Negative
// or unparsable items are skipped, and a number followed by other text keeps its number.
// "1500,x,-5,3000" gives {1500, 3000}.
std::vector<std::chrono::milliseconds> recutDelays()
{
    std::vector<std::chrono::milliseconds> delays;
    if (const auto given = platform::testVariable("VORLENTIX_RECUT_DELAYS")) {
        std::string_view text = *given;
        while (!text.empty()) {
            const std::size_t comma = text.find(',');
            const std::string_view item = text.substr(0, comma);
            long milliseconds = 0;
            if (std::from_chars(item.data(), item.data() + item.size(), milliseconds).ec == std::errc() &&
                milliseconds >= 0)
                delays.emplace_back(milliseconds);
            // The last item has no comma after it, so the rest of the text is dropped and the loop
            // ends.
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        }
        return delays;
    }
    return {std::begin(kRecutDelays), std::end(kRecutDelays)};
}

AddressKind addressKind(std::string_view text, const std::vector<std::string>& ownAddresses)
{
    const auto address = parseIp(text);
    if (!address)
        return AddressKind::Unreadable;
    const auto& b = address->bytes;
    // The IPv4 ranges tested are 127/8, 0/8, 169.254/16, 224–239 in the first byte, and the single
    // address 255.255.255.255.
    if (address->v4) {
        if (b[0] == 127)
            return AddressKind::Loopback;
        if (b[0] == 0) // "this network": no connection leaves the machine for it
            return AddressKind::Unspecified;
        if (b[0] == 169 && b[1] == 254)
            return AddressKind::LinkLocal;
        if (b[0] >= 224 && b[0] <= 239)
            return AddressKind::Multicast;
        if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255)
            return AddressKind::Broadcast;
    } else {
        // Only the first fifteen bytes are tested, so a last byte of 0 gives "::" and a last byte
        // of 1 gives "::1".
        const bool zeroHead = std::all_of(b.begin(), b.end() - 1, [](unsigned char c) { return c == 0; });
        if (zeroHead && b[15] == 0)
            return AddressKind::Unspecified;
        if (zeroHead && b[15] == 1)
            return AddressKind::Loopback;
        // A mask of 0xc0 on the second byte keeps its top two bits, so together with 0xfe this
        // matches fe80::/10.
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
            return AddressKind::LinkLocal;
        if (b[0] == 0xff)
            return AddressKind::Multicast;
    }
    // An own address that does not parse gives an empty optional, which never equals the parsed
    // address.
    for (const auto& own : ownAddresses)
        if (parseIp(own) == address)
            return AddressKind::Own;
    return AddressKind::Remote;
}

// A site counts as held before when it is in the file exactly as written, or when its small-letter
// form is that of a site the file writes with capitals.
std::vector<std::string> newlyBlockedNames(const StringList& currentLines, const LineWalk& programLines,
                                           const std::vector<std::string>& ownNames)
{
    // A hosts file may hold 700,000 sites: they are looked at in place, and only the few
    // written with capitals are copied, in small letters.
    StringSet before(currentLines.size());
    std::unordered_set<std::string> loweredBefore;
    for (std::string_view line : currentLines) {
        if (auto site = hostsLineSite(line, ownNames)) {
            before.insert(*site);
            if (std::any_of(site->begin(), site->end(), [](unsigned char c) { return std::isupper(c); }))
                loweredBefore.insert(lowered(*site));
        }
    }
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    programLines([&](std::string_view line) {
        // Beyond the most looked up, what is more tells nothing new.
        if (names.size() > kMostNamesLookedUp)
            return;
        auto site = hostsLineSite(line, ownNames);
        if (!site || before.contains(*site))
            return;
        std::string name = lowered(*site);
        if (loweredBefore.contains(name) || !seen.insert(name).second)
            return;
        names.push_back(name);
        // A site is mostly opened by its www name as well, which the block covers too.
        if (!name.starts_with("www.") && seen.insert("www." + name).second)
            names.push_back("www." + name);
    });
    return names;
}

BlockedAddresses lookUpBlockedAddresses(std::vector<std::string> names)
{
    // This flag is set before the size test, so a write of too many names still signals the
    // network change even though nothing is looked up or cut.
    const bool blocksNewNames = !names.empty();
    BlockedAddresses blocked{std::move(names), {}, blocksNewNames};
    if (blocked.names.empty())
        return blocked;
    // A block list taken in whole is no tab the user has open; asking DNS about thousands
    // of names at once would only flood the resolver.
    if (blocked.names.size() > kMostNamesLookedUp) {
        note("Заблокировано сразу больше " + std::to_string(kMostNamesLookedUp) +
             " имён: соединения с ними не прерываются");
        // The names are cleared so that nothing is looked up and no later note lists them.
        blocked.names.clear();
        return blocked;
    }
    platform::NameLookup found = platform::lookUpAddresses(blocked.names, kBlockLookupDeadline);
    // Once, here, before any cut: DNS may name the machine itself for a site.
    if (!found.addresses.empty()) {
        // The machine's addresses are fetched once per write, and only when DNS returned any
        // addresses.
        const std::vector<std::string> own = platform::machineAddresses();
        std::vector<std::string> passedOver;
        for (auto& address : found.addresses) {
            const AddressKind kind = addressKind(address, own);
            if (kind == AddressKind::Remote)
                blocked.addresses.push_back(std::move(address));
            else
                passedOver.push_back(address + " (" + kindText(kind) + ")");
        }
        if (!passedOver.empty())
            note("Соединения с адресами, которые DNS дал сайтам (" + joined(blocked.names) +
                 "), не прерываются: " + joined(passedOver));
    }
    // An error is reported in preference to a timeout; both cases keep whatever addresses arrived.
    if (!found.error.empty())
        note("Не удалось узнать адреса сайтов (" + joined(blocked.names) + "): " + found.error);
    else if (found.timedOut)
        note("DNS не ответил за " + std::to_string(kBlockLookupDeadline.count()) + " мс о сайтах: " +
             joined(blocked.names));
    return blocked;
}

void cutBlockedConnections(const BlockedAddresses& blocked, const RecutScheduler& recut)
{
    // The signal depends only on new names, so it is sent even when no address was found to cut.
    if (blocked.blocksNewNames && !platform::testVariable("VORLENTIX_NO_NUDGE")) {
        const std::string error = platform::signalNetworkChange();
        if (!error.empty())
            note("Браузеры не узнали о новой блокировке через смену сети: " + error);
    }
    // With no addresses there is nothing to cut, and the recut scheduler is not called either.
    if (blocked.addresses.empty())
        return;
    const platform::ConnectionCut cut = platform::cutConnections(blocked.addresses);
    if (!cut.error.empty())
        note("Не удалось прервать соединения с сайтами (" + joined(blocked.names) + "): " + cut.error);
    if (cut.cut > 0)
        note("Прервано соединений с сайтами (" + joined(blocked.names) + "; " + joined(blocked.addresses) +
             "): " + std::to_string(cut.cut));
    // Without the right to cut (no CAP_NET_ADMIN), a repeat would fail the same way.
    if (cut.error.empty() && recut)
        recut(blocked.addresses);
}

} // namespace vorlentix
