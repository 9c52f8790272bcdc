#include "keeper.h"

#include "keeper/managed_rows.h"
#include "platform/machine_policy.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"
#include "blocklist/site_locks.h"
#include "blocklist/site_list_file.h"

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

namespace {

// The site's first row made to block until the lock's end, or a row added for it.
void putBack(SiteRows& rows, const HeldLock& lock, std::optional<std::size_t> first)
{
    const std::string block = heldBlockText(lock);
    if (first) {
        rows.setColumn(*first, block);
        rows[*first].enabled = true;
    } else {
        rows.push_back(SiteEntry{lock.site, block, true});
    }
}

std::optional<std::size_t> firstRowOf(const SiteRows& rows, std::string_view site)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (sameLockSite(rows[i].site, site))
            return i;
    return std::nullopt;
}

} // namespace

bool holdLockedRows(SiteRows& rows, const std::vector<HeldLock>& held, const DateFormat& format)
{
    bool changed = false;
    for (const HeldLock& lock : held) {
        bool holds = false;
        for (std::size_t i = 0; i < rows.size() && !holds; ++i)
            holds = sameLockSite(rows[i].site, lock.site) && rowHolds(rows[i], lock, format);
        if (!holds) {
            putBack(rows, lock, firstRowOf(rows, lock.site));
            changed = true;
        }
    }
    return changed;
}

std::vector<HeldLock> locksLostFromList(const std::string* listText, const std::vector<HeldLock>& held,
                                        const DateFormat& format)
{
    std::vector<bool> kept(held.size(), false);
    if (listText)
        forEachLine(*listText, [&](std::size_t, std::string_view line) {
            const auto row = parseSiteListLine(line);
            if (!row)
                return;
            const RowView view{row->site, row->permanent() ? std::string_view() : row->value, row->enabled};
            for (std::size_t i = 0; i < held.size(); ++i)
                kept[i] = kept[i] || (sameLockSite(view.site, held[i].site) && rowHolds(view, held[i], format));
        });
    std::vector<HeldLock> lost;
    for (std::size_t i = 0; i < held.size(); ++i)
        if (!kept[i])
            lost.push_back(held[i]);
    return lost;
}

bool lockedLineMissing(const BlockSession& session, const std::vector<HeldLock>& held)
{
    for (const HeldLock& lock : held) {
        if (!lock.lined)
            continue;
        bool lined = false;
        for (std::string_view site : session.linedSites)
            lined = lined || sameLockSite(site, lock.site);
        if (!lined && isWritableSite(lock.site, session.ownHostNames))
            return true;
    }
    return false;
}

namespace {

// The locks the look keeps: read (a damaged record dropped and noted), counted down.
struct LookLocks {
    std::vector<SiteLock> records;
    std::vector<HeldLock> held;
    platform::LockClockReading clock;
    bool read = false; // false: the file did not read, and is left alone
};

LookLocks readLookLocks(const BlockPaths& paths, const std::optional<platform::LockClockReading>& clock,
                        std::vector<std::string>& notes)
{
    LookLocks locks;
    if (paths.lockFile.empty())
        return locks;
    locks.clock = clock ? *clock : platform::readLockClock();
    try {
        LockFileReading reading = readLocks(paths.lockFile);
        notes.insert(notes.end(), reading.dropped.begin(), reading.dropped.end());
        locks.records = std::move(reading.locks);
        locks.read = true;
    } catch (const std::exception& error) {
        notes.push_back(std::string("Файл замков не читается: ") + error.what());
    }
    locks.held = locksInForce(locks.records, locks.clock);
    return locks;
}

void saveLookLocks(const BlockPaths& paths, const LookLocks& locks, const SiteRows& rows, bool dropped,
                   std::vector<std::string>& notes)
{
    if (!locks.read || (locks.records.empty() && !dropped))
        return;
    const RowWalk walk = [&](const std::function<void(const RowView&)>& visit) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            visit(rows[i]);
    };
    try {
        writeLocks(paths.lockFile, locksAfterSave(locks.records, walk, {}, locks.clock));
    } catch (const std::exception& error) {
        notes.push_back(std::string("Файл замков не записан: ") + error.what());
    }
}

// The machine policy read and applied to the rows; the record of it saved when it changed.
// Returns the managed rows as locks. A policy that cannot be read now leaves the last record.
std::vector<HeldLock> holdManaged(const BlockPaths& paths, BlockSession& session, const LocalDateTime& now,
                                  const DateFormat& format, bool& changed, KeepResult& result)
{
    const std::string recordPath = managedFilePath(paths);
    if (paths.policyPlace.empty() || recordPath.empty())
        return {};
    std::vector<ManagedRecord> before;
    try {
        before = readManagedRecords(paths);
    } catch (const std::exception& error) {
        result.notes.push_back(std::string("Файл заданных администратором сайтов не читается: ") + error.what());
    }
    const PolicyReading policy = readPolicy(platform::readMachinePolicy(paths.policyPlace), session.ownHostNames);
    result.policyNotes = policy.notes;
    const std::vector<ManagedRecord> records = applyManaged(session.entries, before, policy.sites, now, format, changed);
    if (records != before) {
        try {
            platform::writeLockFile(recordPath, managedText(records));
        } catch (const std::exception& error) {
            result.notes.push_back(std::string("Файл заданных администратором сайтов не записан: ") + error.what());
        }
    }
    return managedLocks(records, now);
}

} // namespace

KeepResult keepOnce(const BlockPaths& paths, const LocalDateTime& now, const DateFormat& format,
                    const std::optional<platform::LockClockReading>& clock)
{
    auto lock = lockBlockFiles(paths);
    KeepResult result;
    const LookLocks locks = readLookLocks(paths, clock, result.notes);
    BlockSession session = startSession(paths, format);
    if (!session.hostsFound && !locks.held.empty()) {
        // A hosts file deleted outright takes the locked lines with it: it is made anew.
        repairHosts(session);
        session = startSession(paths, format);
    }
    const bool dropped = !result.notes.empty();
    bool restored = false;
    const std::vector<HeldLock> managed = holdManaged(paths, session, now, format, restored, result);
    restored = holdLockedRows(session.entries, locks.held, format) || restored;
    std::vector<HeldLock> held = locks.held;
    held.insert(held.end(), managed.begin(), managed.end());
    if (!held.empty()) {
        const auto listText = readSiteListText(paths);
        for (const HeldLock& lost : locksLostFromList(listText.get(), held, format)) {
            putBack(session.entries, lost, firstRowOf(session.entries, lost.site));
            restored = true;
        }
    }
    if (session.hostsFound && (restored || lockedLineMissing(session, held) || keeperWrites(session, now, format))) {
        const SaveOutcome outcome = saveSiteList(session, now, format, &result.error, UnreadableText::KeepBlocking);
        result.wrote = outcome == SaveOutcome::Saved;
    }
    saveLookLocks(paths, locks, session.entries, dropped, result.notes);
    result.next = nextChange(session, now, format);
    // While locks are kept, their remaining time is saved every minute.
    if (!locks.records.empty()) {
        LocalDateTime minute = platform::localTimeAt(locks.clock.wall + 60);
        if (!result.next || minute < *result.next)
            result.next = minute;
    }
    return result;
}

} // namespace vorlentix::keeper
