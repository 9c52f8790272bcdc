#include "keeper/local_keeper.h"

#include "keeper/managed_rows.h"
#include "keeper/site_edits.h"
#include "platform/lock_place.h"

#include <filesystem>
#include <system_error>

namespace vorlentix::keeper {
namespace {

bool folderExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(std::u8string(path.begin(), path.end())), error);
}

std::string folderOf(const std::string& path)
{
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

// An edit's answer as the link reports it: the reason it gave, or the failure's own.
void finish(int code, const std::string& err)
{
    if (code == kOk)
        return;
    std::string reason = err;
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    throw KeeperError(reason.empty() ? "Unknown error" : reason);
}

// Runs `edit` and returns what it said for the user; a refusal or failure throws.
template <class Edit>
std::string runLocally(Edit&& edit)
{
    std::string out, err;
    int code = kFailure;
    try {
        code = edit(out, err);
    } catch (const KeeperError&) {
        throw;
    } catch (const std::exception& error) {
        err = error.what();
    }
    finish(code, err);
    return out;
}

} // namespace

bool programGone(const BlockPaths& paths, const ProgramPlace& program)
{
    return !folderExists(folderOf(paths.siteListFile)) || (!program.dir.empty() && !folderExists(program.dir)) ||
           (!program.file.empty() && !platform::fileExists(program.file));
}

LocalKeeper::LocalKeeper(BlockPaths paths, ProgramPlace program, std::function<LocalDateTime()> clock)
    : paths_(std::move(paths)), program_(std::move(program)), clock_(std::move(clock))
{
}

void LocalKeeper::checkFolders() const
{
    if (programGone(paths_, program_))
        throw KeeperError(std::string(kProgramGone));
}

void LocalKeeper::applyList(std::string_view siteListText, const DateFormat& format,
                            const std::vector<std::string>& lockSites)
{
    checkFolders();
    runLocally([&](std::string& out, std::string& err) {
        const auto now = clock_ ? std::optional(clock_()) : std::nullopt;
        return keeper::applyList(paths_, std::string(siteListText), format, out, err, std::nullopt, {}, now,
                                 lockSites);
    });
}

std::vector<LockedRow> LocalKeeper::locks()
{
    if (paths_.lockFile.empty())
        return {};
    try {
        std::vector<LockedRow> rows = lockedRows(readLocks(paths_.lockFile).locks, platform::readLockClock());
        const std::vector<LockedRow> managed = managedLockedRows(readManagedRecords(paths_));
        rows.insert(rows.end(), managed.begin(), managed.end());
        return rows;
    } catch (const std::exception& error) {
        throw KeeperError(error.what());
    }
}

void LocalKeeper::clearHosts()
{
    runWithoutArguments(Edit::Clear);
}

void LocalKeeper::repairHosts()
{
    runWithoutArguments(Edit::Repair);
}

void LocalKeeper::runWithoutArguments(Edit edit)
{
    SiteCommand command;
    command.edit = edit;
    run(command, DateFormat {});
}

std::string LocalKeeper::run(const SiteCommand& command, const DateFormat& format)
{
    checkFolders();
    const auto now = clock_ ? std::optional(clock_()) : std::nullopt;
    return runLocally([&](std::string& out, std::string& err) {
        return runEdit(paths_, command, format, out, err, std::nullopt, {}, now);
    });
}

std::optional<KeepResult> keepOnceIfPresent(const BlockPaths& paths, const ProgramPlace& program,
                                            const LocalDateTime& now, const DateFormat& format)
{
    if (programGone(paths, program))
        return std::nullopt;
    return keepOnce(paths, now, format);
}

} // namespace vorlentix::keeper
