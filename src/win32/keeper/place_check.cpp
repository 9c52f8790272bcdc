/*
 * Checks before the service starts. insecurePlace asks, for each of the list's folder, the list,
 * the program's folder and the program, whether an ordinary account may write it, and stops at the
 * first that can. plantedLibrary scans a folder's names for a DLL or ".local". ownProgramPath
 * reads this process's module path.
 */
#include "place_check.h"

#include "system_text.h"

#include "platform/folder_access_windows.h"
#include "platform/platform.h"

#include <windows.h>

#include <cwctype>

namespace vorlentix::win32::service {
namespace {

// Keeps the trailing separator: "C:\a\b.dat" gives "C:\a\"; a bare name gives ".".
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

std::optional<std::string> insecurePlace(const BlockPaths& paths, const std::string& program)
{
    // The order of this list decides which place the refusal names, since the loop returns at the
    // first one found.
    std::vector<std::string> places{folderOf(paths.siteListFile)};
    if (platform::fileExists(paths.siteListFile))
        places.push_back(paths.siteListFile);
    places.push_back(folderOf(program));
    places.push_back(program);
    for (const std::string& place : places) {
        try {
            if (auto writer = platform::ordinaryWriterOf(place))
                return "Служба Vorlentix не запущена: «" + place + "» может изменить не только администратор (" + *writer
                       + "). Установите программу заново: установка даёт папке права администраторов.";
        } catch (const std::exception& error) {
            // An access list that cannot be read also keeps the service from starting.
            return std::string("Служба Vorlentix не запущена: ") + error.what();
        }
    }
    return std::nullopt;
}

std::optional<std::string> plantedLibrary(const std::string& folder)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((widen(folder) + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    // A folder that is missing or cannot be searched counts as having no library.
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> planted;
    do {
        std::wstring name = found.cFileName;
        // Lowercased only for the test, so "X.DLL" matches; the name returned keeps its own case.
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(::towlower(c));
        if (name.ends_with(L".dll") || name.ends_with(L".local"))
            planted = narrow(found.cFileName);
    } while (!planted && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return planted;
}

std::string ownProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer's size means the path was cut short, so the buffer doubles
        // (260, then 520) and the call repeats.
        if (length < path.size()) {
            path.resize(length);
            return narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace vorlentix::win32::service
