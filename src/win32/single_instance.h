// One running copy per user session: two would both write the hosts file and the site list
// and undo each other's changes. The first copy holds a named mutex in the session's
// namespace; a second start finds the first window, asks it to come to the front and ends.
#pragma once

#include <windows.h>

namespace vorlentix::win32 {

class SingleInstance {
public:
    // `windowClass` names the main window's class, by which a second start finds it.
    explicit SingleInstance(const wchar_t* windowClass);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this is the only copy; otherwise the running copy has been asked to show its
    // window, and this one should end.
    bool claim();
    // The message the running copy gets when a later start wants its window.
    static UINT showRequest();

private:
    const wchar_t* windowClass_;
    HANDLE mutex_ = nullptr;
};

} // namespace vorlentix::win32
