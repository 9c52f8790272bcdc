/*
 * Takes the program's lock files, kept in the folder of SiteList.dat: the writer lock around each
 * read-modify-write, which waits and then settles an interrupted save; a no-wait attempt at the
 * same lock for readers; the window's lock, held for its run; and a check of whether that lock is
 * held.
 */
#include "block_lock.h"

#include "save_record.h"

namespace vorlentix {
namespace {

std::string besideSiteList(const BlockPaths& paths, std::string_view name)
{
    const std::string& list = paths.siteListFile;
    auto separator = list.find_last_of("/\\");
    // With no separator the name stands alone: "SiteList.dat" with "x.lock" gives "x.lock".
    return list.substr(0, separator == std::string::npos ? 0 : separator + 1) + std::string(name);
}

} // namespace

platform::FileLock lockBlockFiles(const BlockPaths& paths, std::chrono::milliseconds timeout)
{
    auto lock = platform::lockFile(besideSiteList(paths, kLockFileName), timeout);
    if (!lock)
        throw LockError("Список сайтов сейчас сохраняет другая копия Vorlentix. "
                        "Повторите попытку через несколько секунд.");
    // Whoever holds the lock first finishes what a killed writer left.
    settleInterruptedSave(paths);
    return std::move(*lock);
}

bool tidyBlockFilesIfFree(const BlockPaths& paths)
{
    try {
        // A zero wait: a busy lock means skip, never block the reader.
        auto lock = platform::lockFile(besideSiteList(paths, kLockFileName), std::chrono::milliseconds(0));
        if (!lock)
            return false;
        settleInterruptedSave(paths);
        return true;
    } catch (const FileError&) {
        return false; // not ours to tidy (another user's files), or not now
    }
}

platform::FileLock holdWindowLock(const BlockPaths& paths)
{
    // No wait, so a second window fails at once instead of queuing.
    auto lock = platform::lockFile(besideSiteList(paths, kWindowLockFileName), std::chrono::milliseconds(0));
    if (!lock)
        throw LockError("Окно Vorlentix уже открыто.");
    return std::move(*lock);
}

bool windowRunning(const BlockPaths& paths)
{
    return platform::isFileLocked(besideSiteList(paths, kWindowLockFileName));
}

} // namespace vorlentix
