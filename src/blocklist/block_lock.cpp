#include "block_lock.h"

namespace vorlentix {
namespace {

std::string besideSiteList(const BlockPaths& paths, std::string_view name)
{
    const std::string& list = paths.siteListFile;
    auto separator = list.find_last_of("/\\");
    return list.substr(0, separator == std::string::npos ? 0 : separator + 1) + std::string(name);
}

} // namespace

platform::FileLock lockBlockFiles(const BlockPaths& paths, std::chrono::milliseconds timeout)
{
    auto lock = platform::lockFile(besideSiteList(paths, kLockFileName), timeout);
    if (!lock)
        throw LockError("Список сайтов сейчас сохраняет другая копия Vorlentix. "
                        "Повторите попытку через несколько секунд.");
    return std::move(*lock);
}

platform::FileLock holdWindowLock(const BlockPaths& paths)
{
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
