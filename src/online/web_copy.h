// WebCopy: the download component of the update. One item, fetched inside Execute while the
// window keeps processing its events, with the notifications the program relies on.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace vorlentix::online {

class WebCopy {
public:
    struct Item {
        QUrl URL;
        QString TargetDir;       // with its trailing separator
        QString TargetFilename;
        bool Success = false;    // the last Execute got a success status and wrote the file
    };

    WebCopy();
    ~WebCopy();
    WebCopy(const WebCopy&) = delete;
    WebCopy& operator=(const WebCopy&) = delete;

    Item item;
    QString Agent = QStringLiteral("WebCopy");
    // Milliseconds without data after which the transfer gives up; 0 waits for ever.
    int Timeout = 0;

    // In this order for the item: progress after every block (fileidx counts from 1, size is
    // what arrived so far, totsize the announced length or 0); an error for a status of 300
    // or more, or 3 when the target file cannot be created, but none when no connection was
    // made; file done (idx counts from 0); copy done, after success and failure alike.
    std::function<void(int fileidx, qint64 size, qint64 totsize)> OnCopyProgress;
    std::function<void(int ErrorCode)> OnError;
    std::function<void(int idx)> OnFileDone;
    std::function<void()> OnCopyDone;

    // Downloads the item and returns when every notification has been raised. Events are
    // processed meanwhile, so this can be called again from inside: that call does nothing,
    // as a second transfer onto the same file must not happen. An exception thrown by a
    // notification stops the transfer and leaves Execute.
    void Execute();
    bool busy() const { return busy_; }

    static constexpr int kCannotCreateFile = 3;

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    bool busy_ = false;
};

} // namespace vorlentix::online
