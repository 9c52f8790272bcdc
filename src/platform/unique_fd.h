/*
 * Gives one owner to a POSIX file descriptor: a move hands it over and leaves -1 behind, copying
 * is refused, and reset or the destructor closes any non-negative descriptor held.
 */
#pragma once
// POSIX only: one owner for a file descriptor, closed when its owner goes.

#include <unistd.h>

namespace vorlentix::platform {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    // Gives up ownership without closing; the caller must then close the returned descriptor (-1
    // when none was held).
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held before taking fd, so fd must not be the one already held.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace vorlentix::platform
