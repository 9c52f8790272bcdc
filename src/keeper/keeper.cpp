#include "keeper.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"

#include <unordered_map>

namespace vorlentix::keeper {
namespace {

// The form both files are compared in: trimmed, non-ASCII names in their ASCII form, and
// ASCII letters in one case, as resolvers compare them.
std::string hostKey(std::string_view site)
{
    std::string key = asciiSite(trimControl(site));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

std::optional<LocalDateTime> nextChange(const BlockSession& session, const LocalDateTime& now,
                                        const DateFormat& format)
{
    std::optional<LocalDateTime> next;
    // Lists repeat a handful of rules over many rows: each is worked out once.
    std::unordered_map<std::string_view, std::optional<LocalDateTime>> ruleChanges;
    for (const auto& entry : session.entries) {
        if (!entry.enabled || entry.permanent())
            continue;
        if (isWeeklyText(entry.blockUntil)) {
            auto [slot, added] = ruleChanges.try_emplace(entry.blockUntil);
            if (added)
                if (const auto rule = readWeeklyRule(entry.blockUntil))
                    slot->second = rule->nextChange(now);
            if (slot->second && (!next || *slot->second < *next))
                next = slot->second;
            continue;
        }
        const auto until = tryReadBlockUntil(entry.blockUntil, format);
        // Pending as the clock's moment says, so an end in the hour the clocks repeat that
        // has passed is no next moment (it would name a time already gone, over and over).
        if (until && siteNeededBlock(entry.site, *until, now) && (!next || *until < *next))
            next = *until;
    }
    return next;
}

bool keeperWrites(const BlockSession& session, const LocalDateTime& now, const DateFormat& format)
{
    // Temporary rows are few even in a list of 700,000: only their sites are looked up.
    // A site ended for one row and pending for another stays blocked.
    std::unordered_map<std::string, bool> ended; // site -> every enabled temporary row has ended
    std::vector<std::string> opened; // sites of weekly rows whose window is open
    for (const auto& entry : session.entries) {
        if (!entry.enabled || entry.permanent())
            continue;
        const auto pending = textBlocks(entry.site, entry.blockUntil, now, format);
        if (!pending)
            continue; // an end that does not read keeps whatever line it has
        // A weekly window that opens gives its site a line; a site that never gets one
        // would have the keeper write at every look.
        if (*pending && isWeeklyText(entry.blockUntil) && isWritableSite(entry.site, session.ownHostNames))
            opened.push_back(hostKey(entry.site));
        auto [slot, added] = ended.try_emplace(hostKey(entry.site), !*pending);
        slot->second = slot->second && !*pending;
    }
    if (ended.empty())
        return false;
    if (!opened.empty()) {
        std::unordered_map<std::string, bool> lined;
        for (std::string_view site : session.linedSites)
            lined.emplace(hostKey(site), true);
        for (const auto& site : opened)
            if (!lined.contains(site))
                return true;
    }
    for (const auto& entry : session.entries)
        if (entry.enabled && entry.permanent())
            if (auto found = ended.find(hostKey(entry.site)); found != ended.end())
                found->second = false; // a permanent row keeps the line
    for (std::string_view site : session.linedSites)
        if (auto found = ended.find(hostKey(site)); found != ended.end() && found->second)
            return true;
    return false;
}

KeepResult keepOnce(const BlockPaths& paths, const LocalDateTime& now, const DateFormat& format)
{
    auto lock = lockBlockFiles(paths);
    BlockSession session = startSession(paths, format);
    KeepResult result;
    if (session.hostsFound && keeperWrites(session, now, format)) {
        const SaveOutcome outcome = saveSiteList(session, now, format, &result.error, UnreadableText::KeepBlocking);
        result.wrote = outcome == SaveOutcome::Saved;
    }
    result.next = nextChange(session, now, format);
    return result;
}

} // namespace vorlentix::keeper
