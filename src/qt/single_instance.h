// One running copy per user: two would both write the hosts file and the site list and undo
// each other's changes. The first copy listens on a local socket in the user's runtime
// folder; a second start tells it to come to the front and ends.
#pragma once

#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>

class QLocalServer;

namespace vorlentix::qt {

class SingleInstance final : public QObject {
public:
    SingleInstance();
    ~SingleInstance() override;

    // True when this is the only copy. Otherwise the running copy has been asked to show
    // itself, and this one should end.
    bool claim();
    // Runs `show` whenever a later start asks for the window.
    void onShowRequested(std::function<void()> show) { show_ = std::move(show); }

private:
    QString lockPath_;
    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> show_;
};

} // namespace vorlentix::qt
