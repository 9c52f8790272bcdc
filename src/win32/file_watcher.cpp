#include "win32/file_watcher.h"

#include "win32/wide_text.h"

#include <algorithm>

namespace vorlentix::win32 {
namespace {

// The folder a path names: itself when it is one, else the part before its last separator.
std::wstring folderToWatch(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return path;
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator + 1);
}

// A replace in several steps (backup, move, delete) is one change to the window: it reads
// the files once they have settled.
constexpr DWORD kSettleMs = 50;

} // namespace

FileWatcher::FileWatcher(HWND window, UINT message, const std::vector<std::string>& paths)
    : window_(window), message_(message), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    std::vector<std::wstring> folders;
    for (const std::string& path : paths) {
        std::wstring folder = folderToWatch(widen(path));
        while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        const bool seen = std::any_of(folders.begin(), folders.end(), [&](const std::wstring& known) {
            return CompareStringOrdinal(known.c_str(), -1, folder.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
        if (!seen)
            folders.push_back(std::move(folder));
    }
    for (const std::wstring& folder : folders) {
        HANDLE notice = FindFirstChangeNotificationW(
            folder.c_str(), FALSE,
            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
        if (notice != INVALID_HANDLE_VALUE)
            notices_.emplace_back(notice);
    }
    if (stop_ && !notices_.empty())
        thread_ = std::thread([this] { run(); });
}

FileWatcher::~FileWatcher()
{
    if (thread_.joinable()) {
        SetEvent(stop_.get());
        thread_.join();
    }
}

void FileWatcher::run()
{
    std::vector<HANDLE> waited {stop_.get()};
    for (const Notice& notice : notices_)
        waited.push_back(notice.get());
    const auto count = static_cast<DWORD>(waited.size());
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(count, waited.data(), FALSE, INFINITE);
        if (woken <= WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + count)
            return; // stopped, or the wait itself failed
        if (WaitForSingleObject(stop_.get(), kSettleMs) == WAIT_OBJECT_0)
            return;
        // Armed again before the window reads: a change after its read wakes this again.
        for (std::size_t i = 1; i < waited.size(); ++i)
            if (WaitForSingleObject(waited[i], 0) == WAIT_OBJECT_0 && !FindNextChangeNotification(waited[i]))
                return;
        if (!posted_.exchange(true))
            PostMessageW(window_, message_, 0, 0);
    }
}

} // namespace vorlentix::win32
