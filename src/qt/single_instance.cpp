#include "qt/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlentix::qt {
namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// The mode bits of `path` when it is a folder of this user's.
std::optional<mode_t> ownFolderMode(const QString& path)
{
    struct stat st {};
    if (!QDir::isAbsolutePath(path) || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid())
        return std::nullopt;
    return st.st_mode & 07777;
}

} // namespace

QString privateFolder(const QString& runtimeDir, const QString& homeDir)
{
    // The runtime folder is the user's alone where the session made it; under pkexec it is
    // unset, and one that merely has the name is not trusted.
    if (auto mode = ownFolderMode(runtimeDir); mode && (*mode & (S_IRWXG | S_IRWXO)) == 0)
        return runtimeDir;
    // Below a home and a cache folder that no one else can write into or rename.
    if (auto mode = ownFolderMode(homeDir); !mode || (*mode & kOthersWrite) != 0)
        return {};
    const QString cache = QDir(homeDir).filePath(QStringLiteral(".cache"));
    ::mkdir(QFile::encodeName(cache).constData(), S_IRWXU); // one that is there stays as it is
    if (auto mode = ownFolderMode(cache); !mode || (*mode & kOthersWrite) != 0)
        return {};
    const QString folder = QDir(cache).filePath(QStringLiteral("vorlentix"));
    ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
    auto mode = ownFolderMode(folder);
    if (!mode || (*mode != S_IRWXU && ::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0))
        return {};
    return folder;
}

SingleInstance::SingleInstance()
{
    // The home of the user the program runs as, not $HOME, which sudo may leave pointing
    // at the calling user's.
    const passwd* user = ::getpwuid(::geteuid());
    const QString folder = privateFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                                         user != nullptr ? QFile::decodeName(user->pw_dir) : QString());
    if (folder.isEmpty())
        return;
    lockPath_ = QDir(folder).filePath(QStringLiteral("vorlentix.lock"));
    serverName_ = QDir(folder).filePath(QStringLiteral("vorlentix.socket"));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    if (lockPath_.isEmpty())
        return true;
    lock_ = std::make_unique<QLockFile>(lockPath_);
    // A lock left by a copy that died is taken over (QLockFile checks its process).
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(200)) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(2000)) {
            socket.write("show\n");
            socket.waitForBytesWritten(2000);
            socket.disconnectFromServer();
        }
        return false;
    }
    // Ours now: a socket file left behind by a dead copy goes.
    QLocalServer::removeServer(serverName_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("show") && show_)
                    show_();
            });
        }
    });
    server_->listen(serverName_);
    return true;
}

} // namespace vorlentix::qt
