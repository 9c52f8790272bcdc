// Fetching from the maker's server: the rules every request follows, and DownloadFile, the
// synchronous fetch of the update manifest.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

namespace vorlentix::online {

// A dead server holds the window at most this long.
inline constexpr std::chrono::milliseconds kFetchTimeout {15000};

// HTTPS, or plain HTTP to a loopback address (the test servers); nothing else.
bool isAllowedUrl(const QUrl& url);
// Redirects are followed only to an allowed address and never from HTTPS to HTTP.
bool isAllowedRedirect(const QUrl& from, const QUrl& to);

// Applies the redirect rule to a reply made from `request` (see prepareRequest).
void guardRedirects(QNetworkReply* reply);
// The request for `url` with the redirect rule switched on; certificate errors stay fatal
// because nothing ever ignores them.
QNetworkRequest prepareRequest(const QUrl& url);

// Fetches `url` and returns the body when the server answered with a success status
// within `timeout`. A longer body is cut to its first `maxBytes` bytes and not read further;
// a caller that asks for one byte more than it accepts can tell. The calling thread waits
// and processes no events meanwhile: the transfer runs on a thread of its own.
std::optional<QByteArray> fetchBytes(const QUrl& url, qint64 maxBytes,
                                     std::chrono::milliseconds timeout = kFetchTimeout);

// Fetches `url` into the file `fn` (replaced only on success). True when both worked.
// Never throws. Sized for the manifest: of a longer body the first 64 KiB + 1 bytes are
// kept, so the check refuses it as no manifest rather than as a failed connection.
bool DownloadFile(const QUrl& url, const QString& fn,
                  std::chrono::milliseconds timeout = kFetchTimeout);

} // namespace vorlentix::online
