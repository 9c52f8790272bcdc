/*
 * Fetches network resources only from https, or http to a loopback host: every request opts into
 * user-verified redirects, guardRedirects approves or aborts each hop, and fetchBytes runs one
 * request on a private thread with its own event loop, returning the body only for a 2xx answer.
 * DownloadFile stores such a body through QSaveFile.
 */
#include "online/download.h"

#include "online/manifest.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <memory>

namespace vorlentix::online {

bool isAllowedUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool isAllowedRedirect(const QUrl& from, const QUrl& to)
{
    if (!isAllowedUrl(to))
        return false;
    return !(from.scheme().toLower() == QLatin1String("https")
             && to.scheme().toLower() != QLatin1String("https"));
}

QNetworkRequest prepareRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // With this policy Qt follows a redirect only after redirectAllowed is emitted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

void guardRedirects(QNetworkReply* reply)
{
    // The reply's own address may already be the new one here, so the chain is followed
    // from the request's address.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, from = reply->request().url()](const QUrl& to) mutable {
        if (isAllowedRedirect(from, to)) {
            // from advances to each approved hop, so every step of a chain is checked against the
            // one before it: https to https to http aborts at the last step.
            from = to;
            emit reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });
}

std::optional<QByteArray> fetchBytes(const QUrl& url, qint64 maxBytes, std::chrono::milliseconds timeout)
{
    if (!isAllowedUrl(url))
        return std::nullopt;
    std::optional<QByteArray> result;
    // The manager lives and dies on the worker thread; this thread only waits.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QNetworkAccessManager manager;
        QEventLoop loop;
        QNetworkReply* reply = manager.get(prepareRequest(url));
        guardRedirects(reply);
        QByteArray body;
        bool cut = false;
        // Reading stops once the body is known to be too long; what was read is kept.
        const auto take = [&] {
            body += reply->readAll();
            if (body.size() > maxBytes) {
                body.truncate(maxBytes);
                cut = true;
            }
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            take();
            if (cut)
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeout, reply, &QNetworkReply::abort);
        if (!reply->isFinished())
            loop.exec();
        if (reply->isOpen() && !cut)
            take();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A cut body counts as success even though abort set an error; a non-2xx status, a timeout
        // or a refused redirect gives nullopt.
        if ((reply->error() == QNetworkReply::NoError || cut) && status >= 200 && status < 300)
            result = std::move(body);
        delete reply;
    }));
    worker->start();
    worker->wait();
    return result;
}

bool DownloadFile(const QUrl& url, const QString& fn, std::chrono::milliseconds timeout)
{
    try {
        // One byte over the limit is let in, so a body longer than kMaxManifestSize is saved at
        // kMaxManifestSize + 1 bytes and can be told apart from one exactly at the limit.
        auto body = fetchBytes(url, qint64 {kMaxManifestSize} + 1, timeout);
        if (!body)
            return false;
        QSaveFile file(fn);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(*body);
        // Only commit replaces fn; on any failure an existing file stays untouched.
        return file.commit();
    } catch (...) {
        return false;
    }
}

} // namespace vorlentix::online
