// A small HTTP(S) server on a loopback port for the online tests. It runs on a thread of
// its own, so that it answers while the test's thread waits inside a synchronous fetch.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <memory>

class QThread;

namespace vorlentix::test {

struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    bool announceLength = true;  // false: no Content-Length, the end of the body closes
    int delayMs = 0;             // wait before answering at all
    int blocks = 1;              // the body goes out in this many parts ...
    int blockDelayMs = 0;        // ... with this pause between them
    QByteArray location;         // Location header, for redirects
};

struct Request {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
};

class TestServer {
public:
    enum class Tls { None, Trusted, Untrusted };
    explicit TestServer(Tls tls = Tls::None);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // What a GET of `path` answers; unknown paths get 404.
    void serve(const QByteArray& path, const Reply& reply);
    void serve(const QByteArray& path, const QByteArray& body, const QByteArray& type = "text/plain");
    void remove(const QByteArray& path);

    // "http://127.0.0.1:PORT" (or https), no trailing slash.
    QString base() const;
    QUrl url(const QByteArray& path) const { return QUrl(base() + QString::fromLatin1(path)); }
    quint16 port() const { return port_; }

    QList<Request> requests() const;
    QList<QByteArray> requestedPaths() const;
    void clearRequests();

    // Makes the test process trust the test certificate authority (for Tls::Trusted).
    static void trustTestAuthority();

    // Internal: what the connection handlers use.
    struct Shared {
        mutable QMutex mutex;
        QMap<QByteArray, Reply> routes;
        QList<Request> requests;
    };

private:
    Tls tls_;
    quint16 port_ = 0;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<QThread> thread_;
};

// A port on which nothing listens (bound once, then released).
quint16 closedPort();

} // namespace vorlentix::test
