#include "installer_commands.h"

#include "commands.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_session.h"
#include "blocklist/hosts_uninstall.h"
#include "blocklist/messages.h"
#include "platform/platform.h"

#include <string_view>

namespace vorlentix::cli {
namespace {

void print(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

int uninstallHosts(std::FILE* out, std::FILE* err)
{
    if (!platform::isAdmin()) {
        print(err, text::kAdminRequired);
        return kFailure;
    }
    const BlockPaths paths = systemBlockPaths();
    try {
        // One writer at a time, as for every other change of the two files.
        const auto lock = lockBlockFiles(paths);
        const UninstallOutcome outcome = removeProgramLinesFromHosts(paths.winDir, paths.siteListFile);
        if (outcome.removed == 0)
            print(out, "В файле hosts нет строк программы.");
        else
            print(out, "Строки программы убраны из файла hosts: " + std::to_string(outcome.removed) + ".");
        return kOk;
    } catch (const std::exception& error) {
        print(err, error.what());
        return kFailure;
    }
}

} // namespace

std::optional<int> runInstallerCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    if (args.size() != 1)
        return std::nullopt;
    if (args[0] == "--version") {
        print(out, "vorlentix-cli " VORLENTIX_VERSION);
        return kOk;
    }
    if (args[0] == "uninstall-hosts")
        return uninstallHosts(out, err);
    return std::nullopt;
}

} // namespace vorlentix::cli
