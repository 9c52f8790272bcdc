// Background work for the window on threads of its own, and the way back onto the window's
// thread through the event loop.
#pragma once

#include "app/dispatcher.h"

#include <QObject>

#include <list>
#include <memory>
#include <mutex>

class QThread;

namespace vorlentix::qt {

class QtDispatcher final : public QObject, public app::Dispatcher {
public:
    QtDispatcher();

    // Waits for the work still running (cancel its transfers first); the program calls it
    // on its way out so that no thread outlives the objects its work uses.
    void waitForAll();

    void runInBackground(std::function<void()> work) override;
    void postToWindow(std::function<void()> task) override;

private:
    std::mutex mutex_;
    std::list<QThread*> threads_;
};

} // namespace vorlentix::qt
