#include "block_start.h"

#include "hosts_reader.h"
#include "string_set.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_set>

namespace vorlentix {
namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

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

} // namespace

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
    BlockedAddresses blocked{std::move(names), {}};
    if (blocked.names.empty())
        return blocked;
    // A block list taken in whole is no tab the user has open; asking DNS about thousands
    // of names at once would only flood the resolver.
    if (blocked.names.size() > kMostNamesLookedUp) {
        note("Заблокировано сразу больше " + std::to_string(kMostNamesLookedUp) +
             " имён: соединения с ними не прерываются");
        blocked.names.clear();
        return blocked;
    }
    platform::NameLookup found = platform::lookUpAddresses(blocked.names, kBlockLookupDeadline);
    blocked.addresses = std::move(found.addresses);
    if (!found.error.empty())
        note("Не удалось узнать адреса сайтов (" + joined(blocked.names) + "): " + found.error);
    else if (found.timedOut)
        note("DNS не ответил за " + std::to_string(kBlockLookupDeadline.count()) + " мс о сайтах: " +
             joined(blocked.names));
    return blocked;
}

void cutBlockedConnections(const BlockedAddresses& blocked)
{
    if (blocked.addresses.empty())
        return;
    const platform::ConnectionCut cut = platform::cutConnections(blocked.addresses);
    if (!cut.error.empty())
        note("Не удалось прервать соединения с сайтами (" + joined(blocked.names) + "): " + cut.error);
    if (cut.cut > 0)
        note("Прервано соединений с сайтами (" + joined(blocked.names) + "; " + joined(blocked.addresses) +
             "): " + std::to_string(cut.cut));
    if (cut.error.empty())
        platform::cutConnectionsLater(blocked.addresses, {std::begin(kRecutDelays), std::end(kRecutDelays)});
}

} // namespace vorlentix
