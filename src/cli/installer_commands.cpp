#include "installer_commands.h"

#include "commands.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_session.h"
#include "blocklist/hosts_uninstall.h"
#include "blocklist/messages.h"
#include "keeper/site_edits.h"
#include "platform/platform.h"

#include <string_view>

namespace vorlentix::cli {
namespace {

// `ansi`: the text in the system's ANSI code page, for a reader that shows that (the
// Windows uninstaller's log) rather than UTF-8.
void print(std::FILE* stream, std::string_view text, bool ansi = false)
{
    const std::string bytes = ansi ? platform::utf8ToAnsi(std::string(text)) : std::string(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fputc('\n', stream);
}

int uninstallHosts(std::FILE* out, std::FILE* err, bool ansi)
{
    if (!platform::isAdmin()) {
        print(err, text::kAdminRequired, ansi);
        return kFailure;
    }
    const BlockPaths paths = systemBlockPaths();
    try {
        // One writer at a time, as for every other change of the two files.
        const auto lock = lockBlockFiles(paths);
        // A locked block stays until its end: the package removes the lock file first, as
        // an administrator's uninstall lifts locks; a command alone does not.
        if (auto locks = keeper::readEditLocks(paths))
            if (auto refusal = keeper::clearRefusal(locks->held, platform::userDateFormat())) {
                print(err, "Строки программы не убраны. " + *refusal, ansi);
                return kFailure;
            }
        const UninstallOutcome outcome = removeProgramLinesFromHosts(paths.winDir, paths.siteListFile);
        if (outcome.removed == 0)
            print(out, "В файле hosts нет строк программы.", ansi);
        else
            print(out, "Строки программы убраны из файла hosts: " + std::to_string(outcome.removed) + ".", ansi);
        // Blocks the file held before the program came are the user's: they stay, and the
        // user is told so.
        if (outcome.keptFromBefore > 0)
            print(out,
                  "Остались строки, которые были в файле hosts до программы: " +
                      std::to_string(outcome.keptFromBefore) + ".",
                  ansi);
        return kOk;
    } catch (const std::exception& error) {
        print(err, error.what(), ansi);
        return kFailure;
    }
}

} // namespace

std::optional<int> runInstallerCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    if (args.size() == 1 && args[0] == "--version") {
        print(out, "vorlentix-cli " VORLENTIX_VERSION);
        return kOk;
    }
    if (!args.empty() && args[0] == "uninstall-hosts") {
        if (args.size() == 1)
            return uninstallHosts(out, err, false);
        if (args.size() == 2 && args[1] == "--ansi")
            return uninstallHosts(out, err, true);
    }
    return std::nullopt;
}

} // namespace vorlentix::cli
