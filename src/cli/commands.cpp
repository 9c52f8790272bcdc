#include "commands.h"

#include "blocklist/block_session.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "platform/platform.h"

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
    "  vorlentix-cli watch [--interval SECONDS]\n";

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
    } else if (name != "list" && name != "apply" && name != "clear" && name != "watch") {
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

// The state the program has once its window is created: hosts file read, SiteList.dat
// merged. An unreadable hosts file is passed over as at the program's start.
BlockSession startUp(const DateFormat& format)
{
    BlockSession session;
    session.paths = systemBlockPaths();
    try {
        readHostsInto(session);
    } catch (const FileError&) {
    }
    loadSiteList(session, format);
    return session;
}

// Saves both files as "Применить" does and reports as it does.
int apply(BlockSession& session, const DateFormat& format, std::FILE* out, std::FILE* err,
          bool showMessages = true)
{
    auto now = platform::currentLocalTime();
    if (saveSiteList(session, now, format) == SaveOutcome::Saved) {
        try {
            recount(session, now, format);
            if (showMessages)
                print(out, text::kSaved);
            return kOk;
        } catch (const std::exception&) {
        }
    }
    print(err, text::kSaveFailed);
    return kFailure;
}

int list(BlockSession& session, const DateFormat& format, std::FILE* out)
{
    std::string buffer;
    buffer.reserve(1 << 20);
    for (const auto& entry : session.entries) {
        buffer += entry.enabled ? "[x] " : "[ ] ";
        buffer += entry.site;
        buffer += '\t';
        buffer += entry.column();
        buffer += '\n';
        if (buffer.size() >= (1 << 20) - 4096) {
            std::fwrite(buffer.data(), 1, buffer.size(), out);
            buffer.clear();
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), out);
    recount(session, platform::currentLocalTime(), format);
    print(out, statusText(session.entries.size(), session.blockedCount));
    return kOk;
}

int add(BlockSession& session, const Command& command, const DateFormat& format, std::FILE* out,
        std::FILE* err)
{
    std::string site = command.site;
    if (site.rfind("http://", 0) == 0)
        site.erase(0, 7);
    if (!isStorableSite(site)) {
        print(err, text::kSiteHasControlChars);
        return kFailure;
    }
    SiteEntry entry{site, {}, !command.off};
    if (command.until)
        entry.setColumn(formatBlockUntil(parseDateTime(*command.until, format), format));
    session.entries.push_back(std::move(entry));
    return apply(session, format, out, err);
}

int changeSite(BlockSession& session, const Command& command, const DateFormat& format,
               std::FILE* out, std::FILE* err)
{
    std::size_t matches = 0;
    auto& entries = session.entries;
    if (command.name == "remove") {
        auto before = entries.size();
        std::erase_if(entries, [&](const SiteEntry& e) { return e.site == command.site; });
        matches = before - entries.size();
    } else {
        for (auto& entry : entries) {
            if (entry.site == command.site) {
                entry.enabled = command.name == "enable";
                ++matches;
            }
        }
    }
    if (matches == 0) {
        print(err, "Сайт «" + command.site + "» не найден в списке.");
        return kFailure;
    }
    return apply(session, format, out, err);
}

int clear(BlockSession& session, const DateFormat& format, std::FILE* out)
{
    clearHosts(session);
    recount(session, platform::currentLocalTime(), format);
    print(out, text::kCleared);
    return kOk;
}

// The minute tick, reading both files afresh every time.
int watch(const Command& command, const DateFormat& format, std::FILE* out, std::FILE* err)
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(command.interval));
        if (!platform::isAdmin())
            continue;
        try {
            BlockSession session = startUp(format);
            if (tickWrites(session, platform::currentLocalTime(), format))
                apply(session, format, out, err, false);
        } catch (const std::exception& error) {
            print(err, error.what());
        }
        std::fflush(out);
        std::fflush(err);
    }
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
    const DateFormat format = platform::userDateFormat();
    try {
        if (command->name == "watch")
            return watch(*command, format, out, err);
        BlockSession session = startUp(format);
        const std::string& name = command->name;
        if (name == "list")
            return list(session, format, out);
        if (name == "add")
            return add(session, *command, format, out, err);
        if (name == "apply")
            return apply(session, format, out, err);
        if (name == "clear")
            return clear(session, format, out);
        return changeSite(session, *command, format, out, err);
    } catch (const std::exception& error) {
        std::fflush(out);
        print(err, error.what());
        return kFailure;
    }
}

} // namespace vorlentix::cli
