// The lock file and clocks on Windows. The service owns the file; its folder's access list
// (administrators and SYSTEM only) is the service's setup's to give.
#include "platform/lock_place.h"

#include "platform/platform.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <realtimeapiset.h>

#include <charconv>

namespace vorlentix::platform {
namespace {

std::int64_t wallOffset()
{
    const auto file = clockOffsetFile();
    if (!file)
        return 0;
    try {
        const std::string text = readFile(*file);
        std::int64_t offset = 0;
        std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), text.data() + text.size(), offset);
        return offset;
    } catch (const FileError&) {
        return 0;
    }
}

std::int64_t wallSeconds()
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

} // namespace

LockClockReading readLockClock()
{
    ULONGLONG interrupt = 0; // 100 ns units since boot, suspend left out: no user sets it
    ::QueryUnbiasedInterruptTime(&interrupt);
    const std::int64_t boot = static_cast<std::int64_t>(interrupt / 10000000ULL);
    // The boot is named by when it started, to the hour: the wall clock moves it only by
    // a set clock, and a smaller boot reading than saved tells a new boot anyway.
    const std::int64_t started = (wallSeconds() - static_cast<std::int64_t>(::GetTickCount64() / 1000)) / 3600;
    return {wallSeconds() + wallOffset(), boot, std::to_string(started)};
}

std::optional<std::string> clockOffsetFile()
{
    return testVariable("VORLENTIX_CLOCK_OFFSET_FILE");
}

std::string lockFilePath()
{
    if (auto path = testVariable("VORLENTIX_LOCK_FILE"))
        return *path;
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH);
    const std::string base = length > 0 && length < MAX_PATH ? narrow(folder) : std::string("C:\\ProgramData");
    return base + "\\Vorlentix\\locks";
}

std::optional<std::string> readLockFile(const std::string& path)
{
    if (!fileExists(path))
        return std::nullopt;
    return readFile(path);
}

void writeLockFile(const std::string& path, std::string_view text)
{
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string::npos)
        ::CreateDirectoryW(widen(path.substr(0, slash)).c_str(), nullptr);
    replaceFile(path, text);
}

} // namespace vorlentix::platform
