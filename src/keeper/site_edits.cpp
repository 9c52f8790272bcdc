#include "site_edits.h"

#include "keeper/managed_rows.h"
#include "blocklist/block_lock.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "blocklist/site_list_file.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>
#include <unordered_set>

namespace vorlentix::keeper {
namespace {

using Command = SiteCommand;

void print(std::string& stream, std::string_view text)
{
    stream += text;
    stream += '\n';
}

// Saves both files as "Применить" does, and says why when it cannot: the system's reason,
// and the advice about rights only where rights are what is missing.
int report(SaveOutcome outcome, const std::string& reason, std::string& out, std::string& err,
           bool showMessages = true, bool accessDenied = false)
{
    if (outcome != SaveOutcome::Saved) {
        print(err, text::saveFailedText(reason, accessDenied, platform::isAdmin()));
        return kFailure;
    }
    if (showMessages)
        print(out, text::kSaved);
    return kOk;
}

// The locks after a save: counted down, new ones added, spent ones gone. The file is
// written only where there are locks, or were.
int keepLocks(const Files& files, const RowWalk& rows, std::string& out, std::string& err)
{
    const EditLocks& locks = *files.locks;
    for (const std::string& line : locks.dropped)
        print(out, line);
    if (locks.records.empty() && locks.added.empty() && locks.dropped.empty())
        return kOk;
    try {
        writeLocks(files.session.paths.lockFile, locksAfterSave(locks.records, rows, locks.added, locks.clock));
        return kOk;
    } catch (const std::exception& error) {
        print(err, std::string("Изменения сохранены, но замок не записан: ") + error.what());
        return kFailure;
    }
}

// Every edit's rows are saved here, so the lock rule is checked in one place: what the edit
// would save must keep each held lock's site blocked until the lock's end.
int save(Files& files, const RowWalk& rows, const DateFormat& format, std::string& out, std::string& err)
{
    if (files.locks)
        if (auto refusal = liftRefusal(rows, locksKeptBy(files.merged(format), files.locks->held, format), format)) {
            print(err, *refusal);
            return kFailure;
        }
    std::string reason;
    bool accessDenied = false;
    const SaveOutcome outcome = saveRows(files.session, rows, files.now, format, &reason,
                                         UnreadableText::Refuse, &accessDenied);
    const int code = report(outcome, reason, out, err, true, accessDenied);
    return code == kOk && files.locks ? keepLocks(files, rows, out, err) : code;
}

// A lock asked for `site`'s row blocking as `block`: added to the edit's locks, or the
// reason it cannot be (no lock file here, no end, longer than the term).
bool askLock(Files& files, std::string_view site, std::string_view block, bool enabled, const DateFormat& format,
             std::string& err)
{
    if (!files.locks) {
        print(err, "Замки здесь не хранятся: закрепить блокировку нельзя.");
        return false;
    }
    EditLocks& locks = *files.locks;
    if (auto refusal = lockTermRefusal(site, block, enabled, locks.clock, format)) {
        print(err, *refusal);
        return false;
    }
    // Kept as the row is stored: an end in ISO 8601, a weekly rule as it stands.
    std::string stored(block);
    if (!isWeeklyText(block))
        stored = storedBlockUntil(*tryReadBlockUntil(block, format));
    locks.added.push_back(newLock(std::string(site), std::move(stored), locks.clock));
    return true;
}

// A row is the one meant when it holds exactly what was typed (so that rows of older,
// odd lists can be reached), the same host name once the site rule has read both, or what
// the list shows for it.
bool isRowOf(std::string_view site, const Command& command, const SiteName& name)
{
    if (site == command.site || trimControl(site) == trimControl(command.site))
        return true;
    if (name.ok() && sameHostName(asciiSite(trimControl(site)), name.host))
        return true;
    return !shownAsStored(site) && siteForDisplay(site) == trimControl(command.site);
}

} // namespace

std::optional<std::string> addedTwin(const SiteCommand& command, const SiteName& name)
{
    return command.www ? wwwForm(name.host) : std::nullopt;
}

void forEachAddTarget(const RowWalk& merged, const SiteCommand& command, const SiteName& name,
                      const std::optional<std::string>& twin,
                      const std::function<void(const RowView&, AddTarget)>& visit)
{
    const std::string twinSite = twin.value_or("");
    const Command twinCommand{command.edit, twinSite, {}, false, false};
    const SiteName twinName{twinSite, twin ? "" : "-"};
    // A site already in the list has its row changed, not a second row.
    bool changed = false, twinChanged = !twin;
    merged([&](const RowView& row) {
        const bool mine = !changed && isRowOf(row.site, command, name);
        const bool twins = !mine && !twinChanged && isRowOf(row.site, twinCommand, twinName);
        visit(row, mine ? AddTarget::Site : twins ? AddTarget::Twin : AddTarget::None);
        changed = changed || mine;
        twinChanged = twinChanged || twins;
    });
}

namespace {

int add(Files& files, const Command& command, const DateFormat& format, const DateFormat& rowsFormat,
        std::string& out, std::string& err)
{
    const SiteName name = siteFromInput(command.site, files.session.ownHostNames);
    if (!name.ok()) {
        print(err, name.error);
        return kFailure;
    }
    // The user's format, or ISO 8601 as scripts pass it; stored in ISO 8601, which reads the
    // same for every later reader. An end that has passed (as stored, to the minute) would
    // block nothing and is refused, named in the user's format.
    std::string until;
    if (command.until && isWeeklyText(*command.until)) {
        // Stored form only: the tool turns what the user typed into it.
        if (!readWeeklyRule(*command.until)) {
            print(err, "Неверное расписание «" + *command.until + "».");
            return kFailure;
        }
        until = *command.until;
    } else if (command.until) {
        LocalDateTime end = parseEndInput(*command.until, format);
        end.second = 0;
        until = storedBlockUntil(end);
        if (!siteNeededBlock(name.host, end, files.now)) {
            print(err, pastEndText(formatBlockUntil(end, format)));
            return kFailure;
        }
    }
    if (command.lock && !askLock(files, name.host, until, !command.off, format, err))
        return kFailure;
    const RowView added{name.host, until, !command.off};
    // The site's other usual name blocks the same way, as a row of its own.
    const std::optional<std::string> twin = addedTwin(command, name);
    const RowView twinAdded{twin ? std::string_view(*twin) : std::string_view(), until, !command.off};
    if (command.lock && twin && !askLock(files, *twin, until, !command.off, format, err))
        return kFailure;
    const RowWalk merged = files.merged(rowsFormat);
    const RowWalk rows = [&](const std::function<void(const RowView&)>& visit) {
        bool changed = false, twinChanged = !twin;
        forEachAddTarget(merged, command, name, twin, [&](const RowView& row, AddTarget target) {
            visit(target == AddTarget::Site ? added : target == AddTarget::Twin ? twinAdded : row);
            changed = changed || target == AddTarget::Site;
            twinChanged = twinChanged || target == AddTarget::Twin;
        });
        if (!changed)
            visit(added);
        if (!twinChanged)
            visit(twinAdded);
    };
    return save(files, rows, rowsFormat, out, err);
}

// The line that says the twin row moved with the site.
std::string twinMoved(Edit edit, std::string_view twin, std::string_view site)
{
    const std::string_view done = edit == Edit::Remove ? "удалена" : edit == Edit::Enable ? "включена" : "выключена";
    return "Строка «" + std::string(twin) + "» " + std::string(done) + " вместе с «" + std::string(site) +
           "»: у неё та же блокировка (только одну строку меняет --only).";
}

int changeSite(Files& files, const Command& command, const DateFormat& format, std::string& out,
               std::string& err)
{
    const SiteName name = siteFromInput(command.site);
    const RowWalk merged = files.merged(format);
    // The site's other usual name (www or bare) moves with it where its row carries the same
    // block, as add made the pair: a block that leaves one name open does not hold.
    const std::optional<std::string> twin = command.www && name.ok() ? wwwForm(name.host) : std::nullopt;
    const Command twinCommand{command.edit, twin.value_or(""), {}, false, false};
    const SiteName twinName{twin.value_or(""), twin ? "" : "-"};
    std::vector<std::pair<std::string, bool>> blocks; // the site's rows: column text, switched on
    merged([&](const RowView& row) {
        if (isRowOf(row.site, command, name))
            blocks.emplace_back(row.blockUntil, row.enabled);
    });
    if (blocks.empty()) {
        print(err, "Сайт «" + command.site + "» не найден в списке.");
        return kFailure;
    }
    const auto movesWith = [&](const RowView& row) {
        return twin && isRowOf(row.site, twinCommand, twinName) &&
               std::find(blocks.begin(), blocks.end(), std::pair(std::string(row.blockUntil), row.enabled)) !=
                   blocks.end();
    };
    std::optional<std::string> twinShown; // as the list holds it
    const RowWalk rows = [&](const std::function<void(const RowView&)>& visit) {
        merged([&](const RowView& row) {
            const bool twins = !isRowOf(row.site, command, name) && movesWith(row);
            if (twins && !twinShown)
                twinShown = std::string(row.site);
            if (!twins && !isRowOf(row.site, command, name)) {
                visit(row);
            } else if (command.edit != Edit::Remove) {
                RowView changed = row;
                changed.enabled = command.edit == Edit::Enable;
                visit(changed);
            }
        });
    };
    const int code = save(files, rows, format, out, err);
    if (code == kOk && twinShown)
        print(out, twinMoved(command.edit, *twinShown, name.host));
    return code;
}

int clear(const BlockPaths& paths, const std::optional<EditLocks>& locks, const DateFormat& format,
          std::string& out, std::string& err)
{
    if (locks)
        if (auto refusal = clearRefusal(locks->held, format)) {
            print(err, "Файл hosts не очищен. " + *refusal);
            return kFailure;
        }
    // Only the hosts file is written, so an unreadable site list does not matter here.
    BlockSession session = openSession(paths, HostsLines::AsNeeded);
    clearHosts(session);
    print(out, text::kCleared);
    return kOk;
}

int repair(const BlockPaths& paths, std::string& out)
{
    // Nothing to do is no failure: the file the command would make is there.
    if (platform::fileExists(paths.hosts.hosts)) {
        print(out, "Файл hosts на месте (" + paths.hosts.hosts + "): восстанавливать нечего.");
        return kOk;
    }
    BlockSession session = openSession(paths, HostsLines::AsNeeded);
    repairHosts(session);
    print(out, text::kRepaired);
    return kOk;
}

} // namespace

std::string hostsMissing(const BlockSession& session)
{
    return "Файл hosts не найден: " + session.paths.hosts.hosts +
           ". Команда «vorlentix-cli repair» создаёт его заново.";
}

namespace {

// The hosts reading of readFiles alone. A file unreadable now gives no sites, as at the
// window's start; a write meets the same error, and list reports it.
Files readHostsOf(const BlockPaths& paths)
{
    std::string error;
    BlockSession session = openSession(paths, HostsLines::AsNeeded, &error);
    return Files{std::move(session), std::move(error), nullptr, std::nullopt, std::nullopt};
}

void readSiteListInto(Files& files)
{
    BlockSession& session = files.session;
    files.siteListText = readSiteListText(session.paths);
    if (files.siteListText && files.hostsSitesText() != nullptr)
        session.hostList = listHostsSites(session.hostsText, session.ownHostNames);
}

} // namespace

RowWalk Files::merged(const DateFormat& format)
{
    if (!siteListText) {
        // Without SiteList.dat the rows are the hosts file's sites as they stand, walked in
        // its text: nothing is listed for the 700,000 lines of a big file.
        return [this](const std::function<void(const RowView&)>& visit) {
            if (const std::string* text = hostsSitesText())
                forEachHostsSite(*text, session.ownHostNames,
                                 [&](std::string_view site) { visit(RowView{site, {}, true, isAscii(site)}); });
        };
    }
    if (!rows)
        rows.emplace(siteListText, session.hostList, format);
    return [this](const std::function<void(const RowView&)>& visit) { rows->walk(visit); };
}

void Files::walkLined(const DateFormat& format, const std::function<void(const RowView&, bool)>& visit)
{
    if (!siteListText) {
        // Every row is a hosts site, read from its line.
        merged(format)([&](const RowView& row) { visit(row, true); });
        return;
    }
    if (!rows)
        rows.emplace(siteListText, session.hostList, format);
    rows->walkLined(visit);
}

std::optional<EditLocks> readEditLocks(const BlockPaths& paths)
{
    if (paths.lockFile.empty())
        return std::nullopt;
    LockFileReading reading = readLocks(paths.lockFile);
    EditLocks locks{std::move(reading.locks), std::move(reading.dropped), platform::readLockClock(), {}, {}};
    locks.held = locksInForce(locks.records, locks.clock);
    // The machine policy's rows, as the keeper applied them: locks with no end.
    const auto managed = managedLocks(readManagedRecords(paths), platform::localTimeAt(locks.clock.wall));
    locks.held.insert(locks.held.end(), managed.begin(), managed.end());
    return locks;
}

namespace {

// The moment an edit is made at: the caller's, else the clock locks are counted by (the
// system's, or the test seam's), else the system's.
LocalDateTime editMoment(const Files& files, const std::optional<LocalDateTime>& now)
{
    if (now)
        return *now;
    return files.locks ? platform::localTimeAt(files.locks->clock.wall) : files.now;
}

// The editor's lock on a row of a handed-over list: the row's block as the list holds it.
bool lockListRow(Files& files, const RowWalk& rows, std::string_view site, const DateFormat& format,
                 std::string& err)
{
    std::optional<RowView> found;
    std::string block;
    rows([&](const RowView& row) {
        if (!found && trimControl(row.site) == trimControl(site)) {
            block = row.blockUntil;
            found = RowView{site, block, row.enabled};
        }
    });
    if (!found) {
        print(err, "Сайт «" + std::string(site) + "» не найден в списке.");
        return false;
    }
    return askLock(files, site, block, found->enabled, format, err);
}

} // namespace

Files readFiles(const BlockPaths& paths)
{
    // As at the window's start: a hosts file changed while the list was read is read again
    // with it, so a reader without the lock never pairs an old one with a new list.
    for (int round = 0;; ++round) {
        Files files = readHostsOf(paths);
        readSiteListInto(files);
        if (round >= 3 || platform::fileStamp(paths.hosts.hosts) == files.session.hostsStamp)
            return files;
    }
}

int runEdit(const BlockPaths& paths, const SiteCommand& command, const DateFormat& format, std::string& out,
            std::string& err, const std::optional<DateFormat>& olderRows, const LockedCheck& check,
            const std::optional<LocalDateTime>& now)
{
    const DateFormat& rowsFormat = olderRows ? *olderRows : format;
    auto lock = lockBlockFiles(paths);
    if (check && !check(err))
        return kFailure;
    switch (command.edit) {
    case Edit::Clear:
        return clear(paths, readEditLocks(paths), format, out, err);
    case Edit::Repair:
        return repair(paths, out);
    case Edit::ApplyList:
        throw std::invalid_argument("runEdit: a list is applied by applyList");
    default:
        break;
    }
    Files files = readFiles(paths);
    files.locks = readEditLocks(paths);
    files.now = editMoment(files, now);
    if (!files.session.hostsFound) {
        print(err, hostsMissing(files.session));
        return kFailure;
    }
    if (command.edit == Edit::Add)
        return add(files, command, format, rowsFormat, out, err);
    if (command.edit == Edit::Resave)
        return save(files, files.merged(rowsFormat), rowsFormat, out, err);
    return changeSite(files, command, rowsFormat, out, err);
}

int applyList(const BlockPaths& paths, std::string siteListText, const DateFormat& userFormat, std::string& out,
              std::string& err, const std::optional<DateFormat>& olderRows, const LockedListCheck& check,
              const std::optional<LocalDateTime>& now, const std::vector<std::string>& lockSites)
{
    // The window hands back the rows it read: its new ends in ISO 8601, an older row's end
    // as the files hold it (read here as the files' other readers read it).
    const DateFormat& format = olderRows ? *olderRows : userFormat;
    auto lock = lockBlockFiles(paths);
    if (check && !check(siteListText, err))
        return kFailure;
    const StringList lines = splitLines(std::move(siteListText));
    Files files = readHostsOf(paths);
    files.locks = readEditLocks(paths);
    files.now = editMoment(files, now);
    if (!files.session.hostsFound) {
        print(err, hostsMissing(files.session));
        return kFailure;
    }
    // What the files hold now passes as it stands: the window hands back the rows it read,
    // older names and ends included. Looked up only for rows the rules would refuse.
    struct Stored {
        std::unordered_set<std::string_view> sites;
        std::unordered_set<std::string> ends; // site, line break, block-until text
    };
    const auto endKey = [](std::string_view site, std::string_view value) {
        return std::string(trimControl(site)) + '\n' + std::string(value);
    };
    std::optional<Stored> stored;
    const auto held = [&]() -> const Stored& {
        if (!stored) {
            stored.emplace();
            readSiteListInto(files);
            if (files.siteListText)
                forEachLine(*files.siteListText, [&](std::size_t, std::string_view line) {
                    if (const auto row = parseSiteListLine(line)) {
                        stored->sites.insert(trimControl(row->site));
                        if (!row->permanent())
                            stored->ends.insert(endKey(row->site, row->value));
                    }
                });
            if (const std::string* text = files.hostsSitesText())
                forEachHostsSite(*text, files.session.ownHostNames,
                                 [&](std::string_view site) { stored->sites.insert(trimControl(site)); });
        }
        return *stored;
    };
    std::size_t number = 0;
    for (std::string_view line : lines) {
        ++number;
        const auto row = parseSiteListLine(line);
        if (!row)
            continue;
        const auto refuse = [&](std::string_view reason) {
            print(err, "Строка " + std::to_string(number) + ", сайт «" + std::string(row->site) + "»: " +
                           std::string(reason));
            return kFailure;
        };
        const SiteName name = siteFromInput(row->site, files.session.ownHostNames);
        if (!(name.ok() && name.host == row->site) && !held().sites.contains(trimControl(row->site))) {
            if (!name.ok())
                return refuse(name.error);
            return refuse("адрес сайта хранится в виде «" + name.host + "».");
        }
        if (!row->permanent() && !readsAsBlockText(row->value, format) &&
            !held().ends.contains(endKey(row->site, row->value)))
            return refuse(ConversionError::dateTime(row->value).what());
    }
    const RowWalk rows = [&](const std::function<void(const RowView&)>& visit) {
        for (std::string_view line : lines)
            if (const auto row = parseSiteListLine(line))
                visit(RowView{row->site, row->permanent() ? std::string_view() : row->value, row->enabled});
    };
    for (const std::string& site : lockSites)
        if (!lockListRow(files, rows, site, format, err))
            return kFailure;
    return save(files, rows, format, out, err);
}

} // namespace vorlentix::keeper
