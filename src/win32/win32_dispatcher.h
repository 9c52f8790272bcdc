// Slow work on threads of its own, outcomes back on the window's thread through its
// message queue.
#pragma once

#include "app/dispatcher.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace vorlentix::win32 {

class Win32Dispatcher final : public app::Dispatcher {
public:
    // The message that tells the window that tasks wait; it then calls runPosted().
    static constexpr UINT kTasksWaiting = WM_APP + 1;

    void attach(HWND window);
    void runInBackground(std::function<void()> work) override;
    void postToWindow(std::function<void()> task) override;
    // On the window's thread: runs what was posted, in order.
    void runPosted();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    HWND window_ = nullptr;
};

} // namespace vorlentix::win32
