#include "commands.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_session.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "blocklist/site_list_file.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace vorlentix::cli {
namespace {

constexpr const char* kUsageText =
    "Использование:\n"
    "  vorlentix-cli list\n"
    "  vorlentix-cli add SITE [--until TEXT] [--off]\n"
    "  vorlentix-cli remove SITE\n"
    "  vorlentix-cli enable SITE\n"
    "  vorlentix-cli disable SITE\n"
    "  vorlentix-cli apply\n"
    "  vorlentix-cli clear\n"
    "  vorlentix-cli repair\n"
    "  vorlentix-cli watch [--interval SECONDS]\n";

constexpr std::string_view kWindowOpen =
    "Открыто окно Vorlentix: при сохранении оно запишет свой список поверх изменений из "
    "командной строки. Внесите изменения в окне или закройте его и повторите команду.";
constexpr std::string_view kUnreadableMark = "\t(дата не читается)";
constexpr std::string_view kNoSiteMark = "\t(не имя сайта, в hosts не пишется)";

struct Command {
    std::string name;
    std::string site;
    std::optional<std::string> until;
    bool off = false;
    int interval = 60;
};

std::optional<Command> parse(const std::vector<std::string>& args)
{
    if (args.empty())
        return std::nullopt;
    Command command;
    command.name = args[0];
    const std::string& name = command.name;
    std::size_t i = 1;
    if (name == "add" || name == "remove" || name == "enable" || name == "disable") {
        if (args.size() < 2)
            return std::nullopt;
        command.site = args[1];
        i = 2;
    } else if (name != "list" && name != "apply" && name != "clear" && name != "watch" && name != "repair") {
        return std::nullopt;
    }
    for (; i < args.size(); ++i) {
        if (name == "add" && args[i] == "--off") {
            command.off = true;
        } else if (name == "add" && args[i] == "--until" && i + 1 < args.size()) {
            command.until = args[++i];
        } else if (name == "watch" && args[i] == "--interval" && i + 1 < args.size()) {
            try {
                command.interval = std::stoi(args[++i]);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (command.interval < 1)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return command;
}

void print(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

std::string hostsMissing(const BlockSession& session)
{
    return "Файл hosts не найден: " + session.paths.hosts.hosts +
           ". Команда «vorlentix-cli repair» создаёт его заново.";
}

// Saves both files as "Применить" does, and says why when it cannot: the system's reason,
// and the advice about rights only where rights are what is missing.
int report(SaveOutcome outcome, const std::string& reason, std::FILE* out, std::FILE* err, bool showMessages = true,
           bool accessDenied = false)
{
    if (outcome != SaveOutcome::Saved) {
        print(err, text::saveFailedText(reason, accessDenied, platform::isAdmin()));
        return kFailure;
    }
    if (showMessages)
        print(out, text::kSaved);
    return kOk;
}

// The two files as the window reads them at its start, without building the rows: they
// are walked from the files' text (merged as the window merges them) when saved or listed.
struct Files {
    BlockSession session; // the hosts reading; no entries
    StringList siteListLines;
    std::optional<MergedRows> rows;
    RowWalk merged(const DateFormat& format)
    {
        if (!rows)
            rows.emplace(siteListLines, session.hostList, format);
        return [this](const std::function<void(const RowView&)>& visit) { rows->walk(visit); };
    }
};

Files readFiles(const BlockPaths& paths)
{
    Files files;
    BlockSession& session = files.session;
    session.paths = paths;
    session.hostsFound = true;
    try {
        HostsReading reading = readHosts(paths.hosts, session.ownHostNames, false);
        session.hostsFound = reading.found;
        session.hostsStamp = reading.stamp;
        session.lst = std::move(reading.lst);
        session.hostList = std::move(reading.hostList);
    } catch (const FileError&) {
        // Unreadable now: no sites from it, as at the window's start.
    }
    if (platform::fileExists(paths.siteListFile))
        files.siteListLines = readTextFile(paths.siteListFile).lines;
    return files;
}

int save(const Files& files, const RowWalk& rows, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    std::string reason;
    bool accessDenied = false;
    const SaveOutcome outcome = saveRows(files.session, rows, platform::currentLocalTime(), format, &reason,
                                         UnreadableText::Refuse, &accessDenied);
    return report(outcome, reason, out, err, true, accessDenied);
}

// The rows as the window shows them after its start, walked without building them: a
// list of 700,000 rows costs little more than the files' text.
int list(const BlockPaths& paths, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    Files files = readFiles(paths);
    const auto now = platform::currentLocalTime();
    std::vector<std::string> unreadable;
    std::size_t rows = 0;
    int blocked = 0;
    std::string buffer;
    buffer.reserve(1 << 20);
    const std::vector<std::string>& ownNames = files.session.ownHostNames;
    files.merged(format)([&](const RowView& row) {
        bool readable = true;
        // A row of an older list that breaks the site rule is listed, marked and named, and
        // blocks nothing: it never gets a hosts line.
        const bool site = isWritableSite(row.site, ownNames);
        if (!site) {
            unreadable.push_back(describeRow(paths, row.site, row.blockUntil, storedSiteProblem(row.site, ownNames)));
        } else if (row.permanent()) {
            blocked += row.enabled ? 1 : 0;
        } else {
            if (auto until = tryReadBlockUntil(row.blockUntil, format)) {
                blocked += row.enabled && siteNeededBlock(row.site, *until, now) ? 1 : 0;
            } else {
                readable = false;
                unreadable.push_back(
                    describeRow(paths, row.site, row.blockUntil, ConversionError::dateTime(row.blockUntil).what()));
            }
        }
        ++rows;
        buffer += row.enabled ? "[x] " : "[ ] ";
        if (!shownAsStored(row.site))
            buffer += siteForDisplay(row.site);
        else
            buffer += row.site;
        buffer += '\t';
        buffer += row.permanent() ? kPermanentMarker : row.blockUntil;
        if (!readable)
            buffer += kUnreadableMark;
        if (!site)
            buffer += kNoSiteMark;
        buffer += '\n';
        if (buffer.size() >= (1 << 20) - 4096) {
            std::fwrite(buffer.data(), 1, buffer.size(), out);
            buffer.clear();
        }
    });
    std::fwrite(buffer.data(), 1, buffer.size(), out);
    print(out, statusText(rows, blocked));
    std::fflush(out);
    for (const auto& message : unreadable)
        print(err, message);
    if (!files.session.hostsFound)
        print(err, hostsMissing(files.session));
    return unreadable.empty() && files.session.hostsFound ? kOk : kFailure;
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

int add(Files& files, const Command& command, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    const SiteName name = siteFromInput(command.site, files.session.ownHostNames);
    if (!name.ok()) {
        print(err, name.error);
        return kFailure;
    }
    // The user's format, or ISO 8601 as scripts pass it; stored as the user's format. An end
    // that has passed (as stored, to the minute) would block nothing and is refused.
    std::string until;
    if (command.until) {
        const LocalDateTime end = parseEndInput(*command.until, format);
        until = formatBlockUntil(end, format);
        if (!siteNeededBlock(name.host, readBlockUntil(until, format), platform::currentLocalTime())) {
            print(err, pastEndText(until));
            return kFailure;
        }
    }
    const RowView added{name.host, until, !command.off};
    // A site already in the list has its row changed, not a second row.
    const RowWalk merged = files.merged(format);
    const RowWalk rows = [&](const std::function<void(const RowView&)>& visit) {
        bool changed = false;
        merged([&](const RowView& row) {
            const bool mine = !changed && isRowOf(row.site, command, name);
            visit(mine ? added : row);
            changed = changed || mine;
        });
        if (!changed)
            visit(added);
    };
    return save(files, rows, format, out, err);
}

int changeSite(Files& files, const Command& command, const DateFormat& format, std::FILE* out,
               std::FILE* err)
{
    const SiteName name = siteFromInput(command.site);
    const RowWalk merged = files.merged(format);
    std::size_t found = 0;
    merged([&](const RowView& row) { found += isRowOf(row.site, command, name) ? 1 : 0; });
    if (found == 0) {
        print(err, "Сайт «" + command.site + "» не найден в списке.");
        return kFailure;
    }
    const RowWalk rows = [&](const std::function<void(const RowView&)>& visit) {
        merged([&](const RowView& row) {
            if (!isRowOf(row.site, command, name)) {
                visit(row);
            } else if (command.name != "remove") {
                RowView changed = row;
                changed.enabled = command.name == "enable";
                visit(changed);
            }
        });
    };
    return save(files, rows, format, out, err);
}

int clear(const BlockPaths& paths, std::FILE* out)
{
    // Only the hosts file is written, so an unreadable site list does not matter here.
    BlockSession session;
    session.paths = paths;
    try {
        readHostsInto(session);
    } catch (const FileError&) {
    }
    clearHosts(session);
    print(out, text::kCleared);
    return kOk;
}

int repair(const BlockPaths& paths, std::FILE* out, std::FILE* err)
{
    BlockSession session;
    session.paths = paths;
    if (platform::fileExists(paths.hosts.hosts)) {
        print(err, "Файл hosts на месте (" + paths.hosts.hosts + "): восстанавливать нечего.");
        return kFailure;
    }
    repairHosts(session);
    print(out, text::kRepaired);
    return kOk;
}

// The minute tick, reading both files afresh every time. While a window runs, it ticks.
int watch(const Command& command, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    const BlockPaths paths = systemBlockPaths();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(command.interval));
        if (!platform::isAdmin() || windowRunning(paths))
            continue;
        try {
            auto lock = lockBlockFiles(paths);
            BlockSession session = startSession(paths, format);
            // A row whose date does not read keeps its line and never holds up the others.
            const auto now = platform::currentLocalTime();
            if (session.hostsFound && tickWrites(session, now, format)) {
                std::string reason;
                report(saveSiteList(session, now, format, &reason, UnreadableText::KeepBlocking), reason, out, err,
                       false);
            }
        } catch (const std::exception& error) {
            print(err, error.what());
        }
        std::fflush(out);
        std::fflush(err);
    }
}

int runCommand(const Command& command, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    const std::string& name = command.name;
    if (name == "watch")
        return watch(command, format, out, err);
    const BlockPaths paths = systemBlockPaths();
    if (name == "list")
        return list(paths, format, out, err);

    // Every other command writes. A running window would write its own list over it.
    if (windowRunning(paths)) {
        print(err, kWindowOpen);
        return kFailure;
    }
    auto lock = lockBlockFiles(paths);
    if (name == "clear")
        return clear(paths, out);
    if (name == "repair")
        return repair(paths, out, err);
    Files files = readFiles(paths);
    if (!files.session.hostsFound) {
        print(err, hostsMissing(files.session));
        return kFailure;
    }
    if (name == "add")
        return add(files, command, format, out, err);
    if (name == "apply")
        return save(files, files.merged(format), format, out, err);
    return changeSite(files, command, format, out, err);
}

} // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    auto command = parse(args);
    if (!command) {
        std::fputs(kUsageText, err);
        return kUsage;
    }
    if (!platform::isAdmin()) {
        print(err, text::kAdminRequired);
        return kFailure;
    }
    try {
        return runCommand(*command, platform::userDateFormat(), out, err);
    } catch (const std::exception& error) {
        std::fflush(out);
        print(err, error.what());
        return kFailure;
    }
}

} // namespace vorlentix::cli
