/*
 * Turns inotify events on the folders that hold a set of paths into one yes/no answer: did one of
 * those paths change? The constructor splits each path into a folder and a name and records them
 * in watched_. It then adds one watch per entry through addWatch. An entry whose folder does not
 * exist yet stays at watch -1. drain() reads every pending event from the non-blocking descriptor
 * and matches each event's watch descriptor and name against watched_. It marks entries whose
 * watch the kernel dropped, then retries every entry still at -1.
 */
#include "file_watch.h"

#include <cerrno>
#include <system_error>
#include <sys/inotify.h>
#include <unistd.h>

namespace vorlentix::keeperd {

FileWatch::FileWatch(const std::vector<std::string>& paths)
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify");
    for (const std::string& path : paths) {
        const auto slash = path.find_last_of('/');
        // Example: "/etc/hosts" gives folder "/etc" and name "hosts". "/hosts" gives folder "/" (a
        // slash at 0 keeps one character). "hosts" gives folder ".". "/p/policy.d/" gives folder
        // "/p/policy.d" and an empty name, which drain() takes as any name.
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        watched_.push_back({-1, name, folder});
        // Only a missing folder (ENOENT) is tolerated: its entry stays at -1 for drain() to retry.
        // Any other failure closes the descriptor here, because a destructor does not run for an
        // object whose constructor throws.
        if (!addWatch(watched_.back()) && errno != ENOENT) {
            // errno is saved first because close() may overwrite it.
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "inotify " + folder);
        }
    }
}

bool FileWatch::addWatch(Watched& watched)
{
    // IN_ONLYDIR makes the call fail when the folder path is not a directory. Entries that share a
    // folder get the same watch descriptor from inotify, so one event can match several of them in
    // drain().
    watched.watch = ::inotify_add_watch(fd_, watched.folder.c_str(),
                                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                            IN_ATTRIB | IN_ONLYDIR);
    return watched.watch >= 0;
}

FileWatch::~FileWatch()
{
    ::close(fd_);
}

bool FileWatch::drain()
{
    bool ours = false;
    // Aligned so that the event headers cast from offsets inside the buffer are properly aligned;
    // one read can bring many events.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // A read of zero, or -1 with EAGAIN on the non-blocking descriptor, means the queue is
        // empty and ends the drain.
        if (got <= 0)
            return ours;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                ours = true; // lost events: look anyway
            for (Watched& w : watched_) {
                // An event counts when its watch matches and either its name equals the entry's
                // name or the entry has an empty name (any name in the folder). Events with no
                // name (len 0) only ever match empty-name entries.
                if (w.watch == event->wd && ((event->len > 0 && w.name == event->name) || w.name.empty()))
                    ours = true;
                if (w.watch == event->wd && (event->mask & IN_IGNORED))
                    w.watch = -1; // the folder went: watched again once it is back
            }
            // Each record is the fixed header followed by len bytes of padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // A folder that was missing (the policy's, made after the start) is watched once it is
        // there; its appearing counts as a change.
        for (Watched& w : watched_)
            if (w.watch < 0 && addWatch(w))
                ours = true;
    }
}

} // namespace vorlentix::keeperd
