#include "win32/win32_dispatcher.h"

#include <thread>

namespace vorlentix::win32 {

void Win32Dispatcher::attach(HWND window)
{
    std::lock_guard lock(mutex_);
    window_ = window;
    if (!tasks_.empty())
        PostMessageW(window_, kTasksWaiting, 0, 0);
}

void Win32Dispatcher::runInBackground(std::function<void()> work)
{
    // Detached: a fetch has its own deadline, and at the end of the program the system ends
    // whatever still runs. The work keeps this dispatcher alive through its own reference.
    std::thread([work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Work reports its failures through its result; nothing may escape a thread.
        }
    }).detach();
}

void Win32Dispatcher::postToWindow(std::function<void()> task)
{
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (window_)
        PostMessageW(window_, kTasksWaiting, 0, 0);
}

void Win32Dispatcher::runPosted()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace vorlentix::win32
