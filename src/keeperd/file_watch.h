// Changes to the two files by anyone: writers replace them by rename, so their folders are
// watched (inotify) for the two names, not the files themselves.
#pragma once

#include <string>
#include <vector>

namespace vorlentix::keeperd {

class FileWatch {
public:
    // Watches the folders of `paths` for those file names; a path ending in '/' stands for any
    // name in that folder. A folder missing now is watched once it appears (at a later
    // event). Throws std::system_error.
    explicit FileWatch(const std::vector<std::string>& paths);
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    ~FileWatch();
    // Non-blocking: poll it for reading.
    int fd() const { return fd_; }
    // Reads the pending events; true when one of them is about a watched file.
    bool drain();

private:
    struct Watched {
        int watch;
        std::string name; // empty: any name in the folder
        std::string folder;
    };
    bool addWatch(Watched& watched);
    int fd_ = -1;
    std::vector<Watched> watched_;
};

} // namespace vorlentix::keeperd
