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
    Reply(int status = 200, QByteArray body = {}) : status(status), body(std::move(body)) {}
    // Without Content-Length: the end of the body closes the connection.
    Reply& noLength() { announceLength = false; return *this; }
    // Waits before answering at all.
    Reply& delayed(int ms) { delayMs = ms; return *this; }
    // Sends the body in `count` parts with a pause between them.
    Reply& inBlocks(int count, int pauseMs) { blocks = count; blockDelayMs = pauseMs; return *this; }
    Reply& redirectTo(QByteArray target) { location = std::move(target); return *this; }
    Reply& type(QByteArray contentType) { this->contentType = std::move(contentType); return *this; }

    int status;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    bool announceLength = true;
    int delayMs = 0;
    int blocks = 1;
    int blockDelayMs = 0;
    QByteArray location;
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
