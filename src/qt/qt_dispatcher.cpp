#include "qt/qt_dispatcher.h"

#include <QMetaObject>
#include <QThread>

namespace vorlentix::qt {

QtDispatcher::QtDispatcher() = default;

void QtDispatcher::waitForAll()
{
    std::list<QThread*> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (QThread* thread : threads) {
        thread->wait();
    }
}

void QtDispatcher::runInBackground(std::function<void()> work)
{
    QThread* thread = QThread::create([work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Work reports its failures through its result; nothing may escape a thread.
        }
    });
    {
        std::lock_guard lock(mutex_);
        threads_.push_back(thread);
    }
    // A finished thread is released on the window's thread.
    connect(thread, &QThread::finished, this, [this, thread] {
        {
            std::lock_guard lock(mutex_);
            threads_.remove(thread);
        }
        thread->deleteLater();
    });
    thread->start();
}

void QtDispatcher::postToWindow(std::function<void()> task)
{
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

} // namespace vorlentix::qt
