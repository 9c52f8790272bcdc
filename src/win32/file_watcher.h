// Tells the window when the files it shows may have changed, whoever changed them: a thread
// of its own waits on the system's change notices for their folders and posts one message
// to the window, then no other until the window has taken it.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorlentix::win32 {

class FileWatcher {
public:
    // `paths` are files and folders (UTF-8); a file is watched through its folder, since a
    // file swapped in whole is a new file there. A folder that cannot be watched is left out.
    FileWatcher(HWND window, UINT message, const std::vector<std::string>& paths);
    // Stops the thread and closes every notice before the window goes.
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // How many folders are watched.
    std::size_t folderCount() const { return notices_.size(); }
    // On the window's thread, before it reads the files: the next change posts again.
    void noticeTaken() { posted_ = false; }

private:
    struct NoticeClose {
        void operator()(HANDLE notice) const { FindCloseChangeNotification(notice); }
    };
    struct HandleClose {
        void operator()(HANDLE handle) const { CloseHandle(handle); }
    };
    using Notice = std::unique_ptr<void, NoticeClose>;
    using Event = std::unique_ptr<void, HandleClose>;

    void run();

    HWND window_;
    UINT message_;
    std::vector<Notice> notices_;
    Event stop_;
    std::atomic<bool> posted_ {false};
    std::thread thread_;
};

} // namespace vorlentix::win32
