/*
 * Performs one HTTP GET for a FetchRequest on the calling thread and returns a FetchResult holding
 * an outcome, a status, a size and, on success, a SHA-256. The address is checked first, and each
 * redirect is checked as it arrives. A nested QEventLoop then runs until the reply finishes, the
 * one-shot deadline fires, or a 100 ms watch timer sees the cancel flag. Each 2xx block is
 * size-checked, written to a QSaveFile or appended to the body, hashed and reported to the
 * progress callback. Flags set during the loop then pick one outcome in a fixed priority, and any
 * result that is not ok loses its body and its target file.
 */
#include "qt/qt_fetcher.h"

#include "online/address.h"
#include "online/sha256_stream.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include <memory>

namespace vorlentix::qt {

using online::FetchResult;
using Outcome = online::FetchResult::Outcome;

online::FetchResult QtFetcher::fetch(const online::FetchRequest& request, const online::FetchProgress& progress)
{
    FetchResult result;
    // After a failure no file of that name is left: not a part of this transfer, nor an
    // older one that a later step could take for this one.
    const auto dropTarget = [&request] {
        if (!request.targetFile.empty())
            QFile::remove(QString::fromStdString(request.targetFile));
    };
    // A refused address still drops the target, so a stale file left by an earlier call cannot
    // pass for this call's result.
    if (!online::isAllowedAddress(request.url)) {
        dropTarget();
        result.outcome = Outcome::Refused;
        return result;
    }
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(request.url));

    QNetworkAccessManager manager;
    QNetworkRequest get(url);
    // With the user-verified policy, Qt follows a redirect only after redirectAllowed is emitted,
    // so the redirected handler below decides each hop.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // A fresh copy from the server: no cache is read or written on the way.
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    get.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    get.setRawHeader("Cache-Control", "no-cache");
    QNetworkReply* reply = manager.get(get);
    // Declared after the manager, so the reply is deleted before the manager when fetch returns.
    std::unique_ptr<QNetworkReply> owner(reply);

    // Redirects are followed from the request's address along the chain.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, from = request.url](const QUrl& to) mutable {
        const std::string next = to.toString(QUrl::FullyEncoded).toStdString();
        if (online::isAllowedRedirect(from, next)) {
            // `from` is the lambda's own mutable copy, so each hop is checked against the hop
            // before it rather than the first address.
            from = next;
            emit reply->redirectAllowed();
        } else {
            reply->abort();
        }
    });

    std::unique_ptr<QSaveFile> file;
    if (!request.targetFile.empty())
        file = std::make_unique<QSaveFile>(QString::fromStdString(request.targetFile));
    online::Sha256Stream hash;
    // Set by the handlers inside the loop and read after it to choose the outcome.
    bool timedOut = false, tooBig = false, cannotCreate = false;
    QEventLoop loop;
    // Gives 0 while no status has arrived, because an empty QVariant converts to 0.
    const auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    const auto stop = [&] {
        reply->abort();
        loop.quit();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const int code = status();
        // Blocks of a non-2xx reply are drained and dropped, so they count toward neither the size
        // nor the hash.
        if (code < 200 || code >= 300) {
            reply->readAll(); // an error page is not the file
            return;
        }
        const QByteArray block = reply->readAll();
        // With maxBytes 1000, 900 bytes already taken and a 200-byte block, 1100 > 1000 stops the
        // transfer, while a body of exactly maxBytes passes.
        if (result.size + static_cast<std::uint64_t>(block.size()) > request.maxBytes) {
            tooBig = true;
            stop();
            return;
        }
        if (file) {
            // The file is opened lazily on the first good block, so an error reply never opens it.
            if (!file->isOpen() && !file->open(QIODevice::WriteOnly)) {
                cannotCreate = true;
                stop();
                return;
            }
            // A short write is treated like a file that cannot be created.
            if (file->write(block) != block.size()) {
                cannotCreate = true;
                stop();
                return;
            }
        } else {
            result.body.append(block.constData(), static_cast<std::size_t>(block.size()));
        }
        hash.add(std::string_view(block.constData(), static_cast<std::size_t>(block.size())));
        result.size += static_cast<std::uint64_t>(block.size());
        if (progress) {
            const qlonglong total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            // The total is passed as 0 when the length header is missing or not positive.
            progress(result.size, total > 0 ? static_cast<std::uint64_t>(total) : 0);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        stop();
    });
    deadline.start(static_cast<int>(request.deadline.count()));
    // The program's end cuts a transfer short instead of waiting for its deadline.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (cancelled_)
            stop();
    });
    // cancelled_ is set from another thread and sends no signal, so it is polled every 100 ms.
    watch.start(100);
    // Without this check, exec would wait for a finished signal that has already been sent.
    if (!reply->isFinished() && !cancelled_)
        loop.exec();
    if (cancelled_)
        reply->abort();

    // The first matching case wins, so a timeout is reported even when a status also arrived, and
    // a 404 is HttpError even though its blocks were dropped.
    result.status = status();
    if (timedOut)
        result.outcome = Outcome::TimedOut;
    else if (tooBig)
        result.outcome = Outcome::TooBig;
    else if (cannotCreate)
        result.outcome = Outcome::CannotCreateFile;
    else if (result.status >= 300)
        result.outcome = Outcome::HttpError;
    else if (result.status < 200 || reply->error() != QNetworkReply::NoError || cancelled_)
        result.outcome = Outcome::NoConnection;
    else if (file && !file->isOpen() && !file->open(QIODevice::WriteOnly))
        result.outcome = Outcome::CannotCreateFile; // an empty package still makes a file
    else if (file && !file->commit())
        result.outcome = Outcome::CannotCreateFile;
    else
        result.outcome = Outcome::Done;

    if (result.ok()) {
        // The hash is read out only for an ok result.
        result.sha256 = hash.finishHex();
    } else {
        // cancelWriting discards QSaveFile's temporary, and dropTarget then removes any older file
        // that has the target's name.
        result.body.clear();
        if (file) {
            file->cancelWriting();
            file.reset();
        }
        dropTarget();
    }
    return result;
}

} // namespace vorlentix::qt
