// Slow work off the window's thread and its outcome back on it, for as long as the part
// that started it lives: a task posted after its owner has gone is dropped.
#pragma once

#include "app/dispatcher.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorlentix::app {

class WindowTasks {
public:
    explicit WindowTasks(std::shared_ptr<Dispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
    WindowTasks(const WindowTasks&) = delete;
    WindowTasks& operator=(const WindowTasks&) = delete;

    // Without a dispatcher (tests that run everything at once) nothing runs in the background.
    bool available() const { return dispatcher_ != nullptr; }

    // Made on the window's thread, called from any: runs a task on the window's thread
    // later, unless the owner has gone by then.
    std::function<void(std::function<void()>)> poster() const
    {
        // Copies, not members: background work calls this after the owner may have gone.
        std::weak_ptr<char> alive = alive_;
        std::shared_ptr<Dispatcher> dispatcher = dispatcher_;
        return [alive, dispatcher](std::function<void()> task) {
            dispatcher->postToWindow([alive, task = std::move(task)] {
                if (alive.lock())
                    task();
            });
        };
    }

    // Runs `work` in the background, then `done` with its result on the window's thread.
    template <class Result>
    void run(std::function<Result()> work, std::function<void(Result&)> done) const
    {
        dispatcher_->runInBackground([post = poster(), work = std::move(work), done = std::move(done)] {
            auto result = std::make_shared<Result>(work());
            post([done, result] { done(*result); });
        });
    }

    // Runs `work`, which may throw, in the background (at once without a dispatcher), then
    // `done` on the window's thread with the failure's reason, or nothing when it went well.
    void runReporting(std::function<void()> work, std::function<void(const std::optional<std::string>&)> done) const
    {
        std::function<std::optional<std::string>()> reported = [work = std::move(work)]() -> std::optional<std::string> {
            try {
                work();
                return std::nullopt;
            } catch (const std::exception& error) {
                return std::string(error.what());
            } catch (...) {
                return std::string("Unknown error");
            }
        };
        std::function<void(std::optional<std::string>&)> finish = [done = std::move(done)](
                                                                       std::optional<std::string>& reason) { done(reason); };
        if (!available()) {
            auto reason = reported();
            finish(reason);
            return;
        }
        run(std::move(reported), std::move(finish));
    }

private:
    std::shared_ptr<Dispatcher> dispatcher_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace vorlentix::app
