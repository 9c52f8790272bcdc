// How the window's logic gets slow work off the window's thread and the outcome back onto it.
#pragma once

#include <functional>

namespace vorlentix::app {

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Runs `work` on a worker thread.
    virtual void runInBackground(std::function<void()> work) = 0;
    // Runs `task` on the window's thread, later, in the order posted. Callable from any thread.
    virtual void postToWindow(std::function<void()> task) = 0;
};

} // namespace vorlentix::app
