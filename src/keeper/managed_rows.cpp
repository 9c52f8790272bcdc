/*
 * Keeps the rows the machine policy sets: records which sites the keeper applied, stores them as
 * tab-separated text beside the lock file, and turns them into locks with no end. applyManaged
 * takes the previous records and the current policy; it first removes the keeper's own rows for
 * sites the policy dropped, then makes each policy site hold. Its returned records are what
 * managedText writes and readManagedRecords reads back for managedLocks.
 */
#include "managed_rows.h"

#include "blocklist/date_time.h"
#include "blocklist/errors.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"
#include "platform/lock_place.h"

#include <algorithm>
#include <utility>

namespace vorlentix::keeper {
namespace {

// Must be the file's first line; with any other first line readManagedText returns no records.
constexpr std::string_view kHeader = "vorlentix-managed 1";
// Written in place of an empty block, since an empty field would not show a permanent row.
constexpr std::string_view kForEver = "hosts";
// A managed weekly rule or permanent row is held by no end, however late.
constexpr LocalDateTime kNoEnd{9999, 12, 31, 23, 59};

// The first record whose site matches by sameLockSite, or null when none does.
const ManagedRecord* recordOf(const std::vector<ManagedRecord>& records, std::string_view site)
{
    for (const ManagedRecord& record : records)
        if (sameLockSite(record.managed.site, site))
            return &record;
    return nullptr;
}

// True when any row of the lock's site already blocks as the lock asks, by rowHolds.
bool someRowHolds(const SiteRows& rows, const HeldLock& lock, const DateFormat& format)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (sameLockSite(rows[i].site, lock.site) && rowHolds(rows[i], lock, format))
            return true;
    return false;
}

} // namespace

std::string managedFilePath(const BlockPaths& paths)
{
    // Empty when there is no lock file, which readManagedRecords treats as no records.
    return paths.lockFile.empty() ? std::string() : paths.lockFile + ".managed";
}

std::string managedText(const std::vector<ManagedRecord>& records)
{
    std::string text(kHeader);
    text += '\n';
    for (const ManagedRecord& record : records) {
        // For example site "a.com", empty block, owned gives "a.com\thosts\t1\n".
        text += record.managed.site + '\t' + (record.managed.block.empty() ? std::string(kForEver) : record.managed.block) +
                '\t' + (record.owned ? '1' : '0') + '\n';
    }
    return text;
}

std::vector<ManagedRecord> readManagedText(std::string_view text)
{
    std::vector<ManagedRecord> records;
    bool first = true;
    bool ours = false;
    forEachLine(text, [&](std::size_t, std::string_view line) {
        if (first) {
            first = false;
            ours = trimControl(line) == kHeader;
            return;
        }
        if (!ours)
            return;
        const auto tab1 = line.find('\t');
        // Without a second tab the line is skipped.
        const auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos)
            return;
        const std::string_view block = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const std::string_view owned = trimControl(line.substr(tab2 + 1));
        // Skipped when the site is empty (tab at 0) or the owned field is neither "0" nor "1"
        // after trimming.
        if (tab1 == 0 || (owned != "0" && owned != "1"))
            return;
        // "hosts" reads back as the empty block, so managedText and readManagedText round-trip.
        records.push_back({{std::string(line.substr(0, tab1)), block == kForEver ? std::string() : std::string(block)},
                           owned == "1"});
    });
    return records;
}

std::vector<ManagedRecord> readManagedRecords(const BlockPaths& paths)
{
    const std::string path = managedFilePath(paths);
    if (path.empty())
        return {};
    const auto text = platform::readLockFile(path);
    return text ? readManagedText(*text) : std::vector<ManagedRecord>{};
}

std::vector<HeldLock> managedLocks(const std::vector<ManagedRecord>& records, const LocalDateTime& now)
{
    std::vector<HeldLock> held;
    for (const ManagedRecord& record : records) {
        // Starts with no end and its line due, which an empty (permanent) block keeps.
        HeldLock lock{record.managed.site, record.managed.block, kNoEnd, true, true};
        if (isWeeklyText(lock.block)) {
            const auto rule = readWeeklyRule(lock.block);
            // An unreadable weekly rule still yields a lock, just with no line due.
            lock.lined = rule && rule->isBlocking(now);
        } else if (!lock.block.empty()) {
            const auto end = tryReadBlockUntil(lock.block, DateFormat{});
            if (!end)
                continue; // the keeper stored it read; a damaged record holds nothing
            lock.end = *end;
            // A passed end leaves the lock held but not lined.
            lock.lined = now < *end;
        }
        held.push_back(std::move(lock));
    }
    return held;
}

std::vector<LockedRow> managedLockedRows(const std::vector<ManagedRecord>& records)
{
    std::vector<LockedRow> rows;
    for (const ManagedRecord& record : records)
        rows.push_back({record.managed.site, std::string(kManagedLockEnd)});
    return rows;
}

std::vector<ManagedRecord> applyManaged(SiteRows& rows, const std::vector<ManagedRecord>& before,
                                        const std::vector<ManagedSite>& policy, const LocalDateTime& now,
                                        const DateFormat& format, bool& changed)
{
    // Dropped by the policy: the rows the keeper put go (or a changed one, when it still
    // blocks as the policy had it); a row of the user's stays.
    for (const ManagedRecord& old : before) {
        const bool kept = std::any_of(policy.begin(), policy.end(),
                                      [&](const ManagedSite& site) { return sameLockSite(site.site, old.managed.site); });
        if (kept || !old.owned)
            continue;
        // Walks backwards so a removal does not shift the rows still to visit; only rows whose
        // block still equals the recorded one go, so a row changed since stays.
        for (std::size_t i = rows.size(); i-- > 0;)
            if (const RowView row = std::as_const(rows)[i];
                sameLockSite(row.site, old.managed.site) && row.blockUntil == old.managed.block) {
                rows.remove(i);
                changed = true;
            }
    }
    std::vector<ManagedRecord> records;
    for (const ManagedSite& site : policy) {
        const ManagedRecord* old = recordOf(before, site.site);
        // Ownership carries over from the previous look.
        ManagedRecord record{site, old && old->owned};
        const std::vector<HeldLock> held = managedLocks({record}, now);
        // Empty only when a dated block does not read; then nothing is written for the site.
        if (!held.empty() && !someRowHolds(rows, held.front(), format)) {
            std::optional<std::size_t> first;
            for (std::size_t i = 0; i < rows.size() && !first; ++i)
                if (sameLockSite(rows[i].site, site.site))
                    first = i;
            if (first) {
                // The site's first row takes the policy's block and is switched on; other rows of
                // the site stay as they are.
                rows.setColumn(*first, site.block);
                rows[*first].enabled = true;
            } else {
                rows.push_back(SiteEntry{site.site, site.block, true});
            }
            // Set only when this look wrote a row; a user's row that already held leaves the
            // carried-over value.
            record.owned = true;
            changed = true;
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace vorlentix::keeper
