// One running copy per user: two would both write the hosts file and the site list and undo
// each other's changes. The first copy listens on a local socket in a folder of the user's
// own; a second start tells it to come to the front and ends.
#pragma once

#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>

class QLocalServer;

namespace vorlentix::qt {

// The folder for the lock and the socket: one that belongs to this user and that no other
// user can write, so none can plant a lock that stops the program or a socket that takes
// its requests. `runtimeDir` (XDG_RUNTIME_DIR) when it is such a folder, else
// `homeDir`/.cache/vorlentix, made with mode 0700 as needed; empty when neither is safe.
QString privateFolder(const QString& runtimeDir, const QString& homeDir);

class SingleInstance final : public QObject {
public:
    SingleInstance();
    ~SingleInstance() override;

    // True when this is the only copy. Otherwise the running copy has been asked to show
    // itself, and this one should end. Without a private folder there is nothing safe to
    // share: true (two windows on the same files still meet at the window's own lock).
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
