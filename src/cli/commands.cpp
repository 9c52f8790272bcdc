#include "commands.h"

#include "keeper/keeper.h"
#include "keeper/local_keeper.h"
#include "keeper/site_edits.h"
#ifndef _WIN32
#include "keeperd/keeper_client.h"
#endif

#include "blocklist/block_lock.h"
#include "blocklist/block_session.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/hosts_size.h"
#include "blocklist/messages.h"
#include "blocklist/site_list_file.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"
#include "platform/browser_policies.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace vorlentix::cli {
namespace {

using keeper::Files;
using keeper::hostsMissing;
using keeper::kWindowOpen;
using keeper::readFiles;

// What runs a command: a change of the files, the listing, the minute tick, or one of the
// commands that run before all others: the installer's (installer_commands.h) and the
// browser policies (policy_commands.h).
enum class Handler { Edit, List, Watch, Installer };

// Every command the tool knows, in the order the usage text lists them. The changes are
// the keeper's table's (edit_table.h), by its words.
struct CommandLine {
    std::string_view name;
    bool takesSite;
    Handler handler;
    std::string_view arguments; // after the name, in the usage text
};

using keeper::commandWord;
using keeper::Edit;

constexpr CommandLine kCommandLines[] = {
    {"list", false, Handler::List, ""},
    {commandWord(Edit::Add), true, Handler::Edit,
     "SITE [--until TEXT | --weekly \"DAYS HH:MM-HH:MM\"] [--lock] [--off] [--no-www]"},
    {commandWord(Edit::Remove), true, Handler::Edit, "SITE [--only]"},
    {commandWord(Edit::Enable), true, Handler::Edit, "SITE [--only]"},
    {commandWord(Edit::Disable), true, Handler::Edit, "SITE [--only]"},
    {commandWord(Edit::Resave), false, Handler::Edit, ""},
    {commandWord(Edit::Clear), false, Handler::Edit, ""},
    {commandWord(Edit::Repair), false, Handler::Edit, ""},
    {"watch", false, Handler::Watch, "[--interval SECONDS]"},
    {"browser-policies", false, Handler::Installer, "on|off|status|refresh"},
    {"uninstall-hosts", false, Handler::Installer, "[--ansi]"},
    {"--version", false, Handler::Installer, ""},
};

std::string usageText()
{
    std::string usage = "Использование:\n";
    for (const CommandLine& command : kCommandLines) {
        usage.append("  vorlentix-cli ").append(command.name);
        if (!command.arguments.empty())
            usage.append(" ").append(command.arguments);
        usage.append("\n");
    }
    return usage;
}

constexpr std::string_view kUnreadableMark = "\t(дата не читается)";
constexpr std::string_view kNoSiteMark = "\t(не имя сайта, в hosts не пишется)";
// Why a row that is switched on blocks nothing now (`[ ]`), and a weekly row's hours.
constexpr std::string_view kWeeklyOnMark = "\t(сейчас заблокирован)";
constexpr std::string_view kWeeklyOffMark = "\t(сейчас не заблокирован)";
constexpr std::string_view kEndedMark = "\t(срок истёк)";
constexpr std::string_view kNotLinedMark = "\t(строки нет в hosts до «vorlentix-cli apply»)";
constexpr std::string_view kOffMark = "\t(выключен)";
constexpr std::string_view kLockedMark = "\t(закреплена до ";
constexpr std::string_view kLockedWeeklyMark = "\t(закреплена на часы расписания)";
constexpr std::string_view kManagedMark = "\t(задано администратором)";

// The locks as this user may learn them: root reads the keeper's file, a user asks the
// keeper. Nothing when neither answers (a machine without a keeper has none to show).
std::vector<keeper::LockedRow> visibleLocks(const BlockPaths& paths)
{
    try {
#ifndef _WIN32
        if (!platform::isAdmin())
            return keeperd::KeeperClient().locks();
#endif
        return keeper::LocalKeeper(paths, keeper::ProgramPlace{}).locks();
    } catch (const std::exception&) {
        return {};
    }
}

// " (закреплена до 25.04.2031 18:30)" for a locked row, in the user's format.
std::string lockMark(const std::vector<keeper::LockedRow>& locks, std::string_view site, const DateFormat& format)
{
    for (const keeper::LockedRow& lock : locks)
        if (keeper::sameLockSite(lock.site, site)) {
            if (lock.managed())
                return std::string(kManagedMark);
            if (lock.end.empty())
                return std::string(kLockedWeeklyMark);
            return std::string(kLockedMark) + shownBlockUntil(lock.end, format) + ")";
        }
    return {};
}

struct Command {
    Handler handler = Handler::Edit;
    std::string name;
    Edit edit = Edit::Resave; // Handler::Edit
    std::string site;
    std::optional<std::string> until;
    std::optional<std::string> weekly; // as typed; becomes `until` in its stored form
    bool off = false;
    bool www = true;
    bool lock = false;
    int interval = 60;
};

// Every option a command takes: what it sets on the command line read so far, or false
// where the line is refused.
struct Option {
    std::string_view command;
    std::string_view name;
    bool takesValue;
    bool (*set)(Command& command, const std::string& value);
};

bool onlyTheRow(Command& command, const std::string&)
{
    command.www = false;
    return true;
}

constexpr Option kOptions[] = {
    {commandWord(Edit::Add), "--off", false,
     [](Command& command, const std::string&) {
         command.off = true;
         return true;
     }},
    // The block cannot be lifted or shortened before its end (at most 31 days).
    {commandWord(Edit::Add), "--lock", false,
     [](Command& command, const std::string&) {
         command.lock = true;
         return true;
     }},
    {commandWord(Edit::Add), "--no-www", false,
     [](Command& command, const std::string&) {
         command.www = false;
         return true;
     }},
    // The site's row alone, not its www (or bare) twin with the same block.
    {commandWord(Edit::Remove), "--only", false, onlyTheRow},
    {commandWord(Edit::Enable), "--only", false, onlyTheRow},
    {commandWord(Edit::Disable), "--only", false, onlyTheRow},
    // An end and a schedule exclude each other.
    {commandWord(Edit::Add), "--until", true,
     [](Command& command, const std::string& value) {
         command.until = value;
         return !command.weekly;
     }},
    {commandWord(Edit::Add), "--weekly", true,
     [](Command& command, const std::string& value) {
         command.weekly = value;
         return !command.until;
     }},
    {"watch", "--interval", true,
     [](Command& command, const std::string& value) {
         try {
             command.interval = std::stoi(value);
         } catch (const std::exception&) {
             return false;
         }
         return command.interval >= 1;
     }},
};

std::optional<Command> parse(const std::vector<std::string>& args)
{
    if (args.empty())
        return std::nullopt;
    const auto known = std::find_if(std::begin(kCommandLines), std::end(kCommandLines),
                                    [&](const CommandLine& line) { return line.name == args[0]; });
    // The installer's commands that get here had the wrong arguments.
    if (known == std::end(kCommandLines) || known->handler == Handler::Installer)
        return std::nullopt;
    Command command;
    command.handler = known->handler;
    command.name = args[0];
    if (known->handler == Handler::Edit)
        command.edit = *keeper::editOfCommand(command.name);
    std::size_t i = 1;
    if (known->takesSite) {
        if (args.size() < 2)
            return std::nullopt;
        command.site = args[1];
        i = 2;
    }
    for (; i < args.size(); ++i) {
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const Option& each) {
            return each.command == command.name && each.name == args[i];
        });
        if (option == std::end(kOptions) || (option->takesValue && i + 1 == args.size()))
            return std::nullopt;
        const std::string& value = option->takesValue ? args[++i] : args[i];
        if (!option->set(command, value))
            return std::nullopt;
    }
    return command;
}

void print(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

// What a hosts file of `size` means for the resolvers that read it, said after the counts or
// a change; nothing while it is small enough. The browsers' policies are read only when the
// note depends on them, and policies that cannot be read count as not holding.
void printHostsSizeNote(const HostsSize& size, std::FILE* out)
{
    bool throughHosts = false;
    if (hostsSizeNeedsPolicies(size)) {
        try {
            throughHosts = platform::browsersResolveThroughHosts(platform::browserPolicies());
        } catch (const std::exception&) {
        }
    }
    if (const auto note = hostsSizeNote(size, throughHosts))
        print(out, note->full);
}

// The rows as the window shows them after its start, walked without building them: a
// list of 700,000 rows costs little more than the files' text. `[x]` marks a row that
// blocks now (switched on, its rule blocking, its line in the hosts file), as the count.
int list(const BlockPaths& paths, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    // What a killed writer left goes now, if no other copy is writing: one command after a
    // crash, nothing of it remains.
    tidyBlockFilesIfFree(paths);
    Files files = readFiles(paths);
    const auto now = platform::currentLocalTime();
    const std::vector<keeper::LockedRow> locks = visibleLocks(paths);
    const std::vector<std::string>& ownNames = files.session.ownHostNames;
    std::vector<std::string> unreadable;
    std::size_t rows = 0;
    int blocked = 0;
    std::string buffer;
    constexpr std::size_t kChunk = 1 << 16; // a pipe's buffer: no more held than the reader takes at once
    buffer.reserve(kChunk);
    files.walkLined(format, [&](const RowView& row, bool lined) {
        // A row of an older list that breaks the site rule is listed, marked and named, and
        // blocks nothing: it never gets a hosts line.
        const bool site = row.siteChecked || isWritableSite(row.site, ownNames);
        const bool readable = !site || row.permanent() || readsAsBlockText(row.blockUntil, format);
        if (!site)
            unreadable.push_back(describeRow(paths, row.site, row.blockUntil, storedSiteProblem(row.site, ownNames)));
        else if (!readable)
            unreadable.push_back(
                describeRow(paths, row.site, row.blockUntil, ConversionError::dateTime(row.blockUntil).what()));
        const bool blocks = showsBlocking(row, lined, now, format, ownNames);
        blocked += blocks ? 1 : 0;
        const bool weekly = site && readable && isWeeklyText(row.blockUntil);
        ++rows;
        buffer += blocks ? "[x] " : "[ ] ";
        if (!shownAsStored(row.site))
            buffer += siteForDisplay(row.site);
        else
            buffer += row.site;
        buffer += '\t';
        // An end in the user's format, whatever form the file holds it in.
        if (weekly)
            buffer += describeWeeklyRule(*readWeeklyRule(row.blockUntil));
        else if (row.permanent())
            buffer += kPermanentMarker;
        else if (readable)
            buffer += shownBlockUntil(row.blockUntil, format);
        else
            buffer += row.blockUntil;
        if (row.enabled && site && readable) {
            if (!blocks && rowBlocks(row, now, format, ownNames))
                buffer += kNotLinedMark;
            else if (weekly)
                buffer += blocks ? kWeeklyOnMark : kWeeklyOffMark;
            else if (!blocks)
                buffer += kEndedMark;
        }
        if (!locks.empty() && row.enabled)
            buffer += lockMark(locks, row.site, format);
        if (!row.enabled)
            buffer += kOffMark;
        if (!readable)
            buffer += kUnreadableMark;
        if (!site)
            buffer += kNoSiteMark;
        buffer += '\n';
        if (buffer.size() >= kChunk - 4096) {
            std::fwrite(buffer.data(), 1, buffer.size(), out);
            buffer.clear();
        }
    });
    std::fwrite(buffer.data(), 1, buffer.size(), out);
    print(out, statusText(rows, blocked));
    printHostsSizeNote(hostsSizeOf(files.session), out);
    std::fflush(out);
    for (const auto& message : unreadable)
        print(err, message);
    if (!files.session.hostsFound)
        print(err, hostsMissing(files.session));
    if (!files.hostsError.empty())
        print(err, files.hostsError);
    return unreadable.empty() && files.session.hostsFound && files.hostsError.empty() ? kOk : kFailure;
}

// The minute tick of a machine without a keeper, reading both files afresh every time: the
// keeper's own look, so both write at the same moments. While a window runs, it ticks.
int watch(const Command& command, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    const BlockPaths paths = systemBlockPaths();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(command.interval));
        if (!platform::isAdmin() || windowRunning(paths))
            continue;
        try {
            // A row whose date does not read keeps its line and never holds up the others.
            const keeper::KeepResult look = keeper::keepOnce(paths, platform::currentLocalTime(), format);
            // Quiet when it worked or had nothing to do.
            if (!look.error.empty())
                print(err, text::saveFailedText(look.error, false, true));
        } catch (const std::exception& error) {
            print(err, error.what());
        }
        std::fflush(out);
        std::fflush(err);
    }
}

// `list` reads and is done; every other command writes, and a running window would write
// its own list over it, so they stop here while one runs.
std::optional<int> listOrRefuseBesideWindow(const Command& command, const BlockPaths& paths,
                                            const DateFormat& format, std::FILE* out, std::FILE* err)
{
    if (command.handler == Handler::List)
        return list(paths, format, out, err);
    if (windowRunning(paths)) {
        print(err, kWindowOpen);
        return kFailure;
    }
    return std::nullopt;
}

keeper::SiteCommand siteCommand(const Command& command)
{
    return {command.edit, command.site, command.until, command.off, command.www, command.lock};
}

// Every change goes through a keeper link: the local keeper where the tool may write the
// files itself (an administrator, root), otherwise vorlentixd, which writes as root once
// polkit says yes (asking on this terminal where it must). A user reads the files as they are.
int runCommand(const Command& command, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    if (command.handler == Handler::Watch)
        return watch(command, format, out, err);
    const BlockPaths paths = systemBlockPaths();
    if (auto done = listOrRefuseBesideWindow(command, paths, format, out, err))
        return *done;
    std::unique_ptr<keeper::KeeperLink> link;
#ifndef _WIN32
    if (!platform::isAdmin())
        link = std::make_unique<keeperd::KeeperClient>(true);
#endif
    if (!link)
        link = std::make_unique<keeper::LocalKeeper>(paths, keeper::ProgramPlace {});
    try {
        std::string said = link->run(siteCommand(command), format);
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        if (!said.empty())
            print(out, said);
        // The file as the change left it; a file that cannot be read now fails nothing.
        try {
            if (const auto size = measureHostsFile(paths.hosts.hosts))
                printHostsSizeNote(*size, out);
        } catch (const FileError&) {
        }
        return kOk;
    } catch (const keeper::KeeperError& error) {
        std::fflush(out);
        print(err, error.what());
        return kFailure;
    }
}

// Runs a command; what it throws is said on `err`, after what it wrote to `out`.
template <class Run>
int sayingErrors(std::FILE* out, std::FILE* err, const Run& run)
{
    try {
        return run();
    } catch (const std::exception& error) {
        std::fflush(out);
        print(err, error.what());
        return kFailure;
    }
}

} // namespace

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    auto command = parse(args);
    if (!command) {
        std::fputs(usageText().c_str(), err);
        return kUsage;
    }
    if (command->weekly) {
        // Checked before anything is asked for: the reason, and nothing changes.
        try {
            command->until = weeklyRuleText(parseWeeklyInput(*command->weekly));
        } catch (const ConversionError& error) {
            print(err, error.what());
            return kFailure;
        }
    }
#ifdef _WIN32
    const bool mayRun = platform::isAdmin();
#else
    const bool mayRun = platform::isAdmin() || command->handler != Handler::Watch;
#endif
    if (!mayRun) {
        print(err, text::kAdminRequired);
        return kFailure;
    }
    return sayingErrors(out, err, [&] { return runCommand(*command, platform::userDateFormat(), out, err); });
}

} // namespace vorlentix::cli
