// The lock file and clocks on Windows. The service owns the file; its folder's access list
// is administrators and SYSTEM only (made so by whoever creates it, and by the service at
// every start).
#include "platform/lock_place.h"

#include "platform/folder_access_windows.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <objbase.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <realtimeapiset.h>

#include <algorithm>
#include <charconv>

namespace vorlentix::platform {
namespace {

std::int64_t wallSeconds()
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// This boot's name, kept in a volatile key, which Windows drops at every restart. A name
// made from the wall clock would change when the clock is set, and a lock would then count
// the step as time the machine was off. Nothing where the key cannot be made (a user
// without rights, who cannot read the lock file either).
std::string bootName()
{
    HKEY key = nullptr;
    DWORD created = 0;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlentix\\Boot", 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, &created) != ERROR_SUCCESS)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    std::string result;
    if (::RegQueryValueExW(key, L"Id", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        result = narrow(name);
    } else {
        GUID id{};
        if (SUCCEEDED(::CoCreateGuid(&id)) && ::StringFromGUID2(id, name, 64) > 0 &&
            ::RegSetValueExW(key, L"Id", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                             static_cast<DWORD>((::lstrlenW(name) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS)
            result = narrow(name);
    }
    ::RegCloseKey(key);
    return result;
}

} // namespace

LockClockReading readLockClock()
{
    // The unbiased interrupt time (100 ns units since boot) stops while the machine sleeps;
    // the tick count runs on through sleep. Neither can be set. A lock counts down through a
    // sleep as it does on Linux (CLOCK_BOOTTIME), so the sleep is added back.
    ULONGLONG interrupt = 0;
    ::QueryUnbiasedInterruptTime(&interrupt);
    const auto awake = static_cast<std::int64_t>(interrupt / 10000000ULL);
    const auto ticks = static_cast<std::int64_t>(::GetTickCount64() / 1000ULL);
    const std::int64_t asleep = std::max<std::int64_t>(0, ticks - awake);
    std::string boot = bootName();
    if (boot.empty()) {
        // When the boot started, to the hour: good while nobody sets the clock.
        boot = "t" + std::to_string((wallSeconds() - ticks) / 3600);
    }
    return {wallSeconds() + clockOffsetSeconds(), awake + asleep, std::move(boot)};
}

std::string lockFilePath()
{
    if (auto path = testVariable("VORLENTIX_LOCK_FILE"))
        return *path;
    // Asked of the shell, not the environment: a service's environment need not name it,
    // and the window and the service must find the same file.
    std::string base = "C:\\ProgramData";
    wchar_t* folder = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)) && folder != nullptr)
        base = narrow(folder);
    ::CoTaskMemFree(folder);
    return base + "\\Vorlentix\\locks";
}

void writeLockFile(const std::string& path, std::string_view text)
{
    // A folder made here would inherit the program data folder's list, which lets every
    // user read and create: it is made the administrators' alone from the start.
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string::npos && !fileExists(path)) {
        const std::string folder = path.substr(0, slash);
        const DWORD attributes = ::GetFileAttributesW(widen(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            securePrivateFolder(folder);
    }
    replaceFile(path, text);
}

} // namespace vorlentix::platform
