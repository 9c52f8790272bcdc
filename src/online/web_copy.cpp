#include "online/web_copy.h"

#include "online/download.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <exception>

namespace vorlentix::online {

WebCopy::WebCopy() = default;
WebCopy::~WebCopy() = default;

void WebCopy::Execute()
{
    if (busy_)
        return;
    busy_ = true;
    struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
    } idle {busy_};

    item.Success = false;
    if (!manager_)
        manager_ = std::make_unique<QNetworkAccessManager>();

    // Written beside the target and swapped in only on success, so a failed download never
    // destroys the previous file.
    QSaveFile target(QDir(item.TargetDir).filePath(item.TargetFilename));
    int errorCode = 0;
    std::exception_ptr failure;

    if (isAllowedUrl(item.URL)) {
        QNetworkRequest request = prepareRequest(item.URL);
        request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
        // A fresh copy from the server: no cache is read or written on the way.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setRawHeader("Cache-Control", "no-cache");
        request.setRawHeader("Pragma", "no-cache");
        if (Timeout > 0)
            request.setTransferTimeout(Timeout);

        QNetworkReply* reply = manager_->get(request);
        guardRedirects(reply);
        QEventLoop loop;
        qint64 received = 0;
        const auto status = [reply] {
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        const auto stop = [&] {
            reply->disconnect(&loop);
            reply->abort();
            loop.quit();
        };
        // Opens the target once the server has said yes; false after reporting code 3.
        const auto openTarget = [&] {
            if (target.isOpen())
                return true;
            if (target.open(QIODevice::WriteOnly))
                return true;
            errorCode = kCannotCreateFile;
            return false;
        };
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            try {
                const int code = status();
                if (code < 200 || code >= 300)
                    return; // an error page is not the file
                const QByteArray block = reply->readAll();
                if (!openTarget()) {
                    stop();
                    if (OnError)
                        OnError(errorCode);
                    return;
                }
                target.write(block);
                received += block.size();
                if (OnCopyProgress)
                    OnCopyProgress(1, received, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
            } catch (...) {
                failure = std::current_exception();
                stop();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();

        const int code = status();
        if (!failure && errorCode == 0) {
            if (code >= 300) {
                errorCode = code;
                if (OnError)
                    OnError(code);
            } else if (code >= 200 && reply->error() == QNetworkReply::NoError) {
                if (!openTarget() || !target.commit()) {
                    errorCode = kCannotCreateFile;
                    if (OnError)
                        OnError(errorCode);
                } else {
                    item.Success = true;
                }
            }
        }
        reply->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (OnFileDone)
        OnFileDone(0);
    if (OnCopyDone)
        OnCopyDone();
}

} // namespace vorlentix::online
