/*
 * Runs a loopback HTTP or HTTPS server for tests on its own thread. TestServer starts the thread,
 * moves a Listener into it and blocks until it listens, so the port is known when the constructor
 * returns. Listener wraps each accepted descriptor in a plain socket or a server-side TLS socket
 * and hands it to a Connection, which reads one request header block, records it and looks up a
 * Reply by path. Routes and recorded requests sit in Shared, reached from both threads only under
 * its mutex. The Connection then writes the status line, headers and body in timed parts and
 * disconnects.
 */
#include "test_server.h"

#include <QFile>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#ifndef VORLENTIX_TEST_DATA
#error "VORLENTIX_TEST_DATA must name the test data folder"
#endif

namespace vorlentix::test {
namespace {

// Reads a file from the "online" folder of the test data; a missing file stops the whole run with
// qFatal instead of yielding an empty certificate or key.
QByteArray readData(const char* name)
{
    QFile file(QStringLiteral(VORLENTIX_TEST_DATA "/online/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("test data %s missing", name);
    return file.readAll();
}

// Reason phrase for the status line; codes not listed get "Status", e.g. 418 gives "HTTP/1.1 418
// Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// One connection: reads a request, answers it as the routes say, closes.
class Connection : public QObject {
public:
    // Reparenting the socket makes the Connection own it, so both go together; the Connection
    // deletes itself on disconnect or on any socket error.
    Connection(QTcpSocket* socket, std::shared_ptr<TestServer::Shared> shared)
        : socket_(socket), shared_(std::move(shared))
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { readRequest(); });
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this] { deleteLater(); });
    }

private:
    void readRequest()
    {
        // Only the first request on a connection is answered; data arriving after it is ignored.
        if (answered_)
            return;
        buffer_ += socket_->readAll();
        // Bytes gather across readyRead calls until the blank line that ends the headers; before
        // that the method just waits for more.
        const int end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        answered_ = true;
        Request request;
        // Splitting on '\n' and trimming drops the '\r' of each line. Header names are
        // lower-cased, lines without a colon or starting with one are skipped, and a repeated name
        // keeps its last value.
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        // "GET /a?b HTTP/1.1" gives method "GET" and path "/a?b": the query stays part of the
        // path, and missing parts become empty arrays.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        Reply reply;
        {
            QMutexLocker lock(&shared_->mutex);
            shared_->requests.append(request);
            // The request is recorded before the lookup, so unknown paths are logged too; the path
            // must match a route exactly or the reply is a plain-text 404.
            reply = shared_->routes.value(request.path, Reply(404, "not found").type("text/plain"));
        }
        // Even a zero delay defers the answer to the event loop.
        QTimer::singleShot(reply.delayMs, this, [this, reply] { answer(reply); });
    }

    void answer(const Reply& reply)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        // Without Content-Length the client can only find the end of the body when the connection
        // closes.
        if (reply.announceLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket_->write(head);
        // At least one part; the part size is rounded up, so 10 bytes in 3 parts give 4, 4 and 2.
        // With more parts than bytes the trailing parts are empty, and an empty body is sent as
        // one empty part.
        const int blocks = std::max(1, reply.blocks);
        const qsizetype size = (reply.body.size() + blocks - 1) / blocks;
        for (int i = 0; i < blocks; ++i) {
            QByteArray part = reply.body.mid(i * size, size);
            // All timers start together, so part i leaves i × blockDelayMs after the headers; only
            // the last part disconnects.
            QTimer::singleShot(i * reply.blockDelayMs, this, [this, part, last = i == blocks - 1] {
                socket_->write(part);
                socket_->flush();
                if (last)
                    socket_->disconnectFromHost();
            });
        }
    }

    QTcpSocket* socket_;
    std::shared_ptr<TestServer::Shared> shared_;
    QByteArray buffer_;
    bool answered_ = false;
};

class Listener : public QTcpServer {
public:
    Listener(TestServer::Tls tls, std::shared_ptr<TestServer::Shared> shared)
        : tls_(tls), shared_(std::move(shared))
    {
        // The certificate and key are loaded once per listener: Trusted uses the "server" files,
        // Untrusted the "untrusted" ones.
        if (tls_ != TestServer::Tls::None) {
            const char* name = tls_ == TestServer::Tls::Trusted ? "server" : "untrusted";
            certificate_ = QSslCertificate(readData((std::string(name) + ".crt").c_str()));
            key_ = QSslKey(readData((std::string(name) + ".key").c_str()), QSsl::Rsa);
        }
    }

protected:
    // Runs on the server thread, so the socket and its Connection are created there and handled by
    // that thread's event loop.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket;
        if (tls_ == TestServer::Tls::None) {
            socket = new QTcpSocket;
            socket->setSocketDescriptor(descriptor);
        } else {
            auto* ssl = new QSslSocket;
            ssl->setSocketDescriptor(descriptor);
            ssl->setLocalCertificate(certificate_);
            ssl->setPrivateKey(key_);
            // The server asks no certificate of the client.
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->startServerEncryption();
            socket = ssl;
        }
        // Not kept anywhere: the Connection deletes itself when the socket disconnects or fails.
        new Connection(socket, shared_);
    }

private:
    TestServer::Tls tls_;
    std::shared_ptr<TestServer::Shared> shared_;
    QSslCertificate certificate_;
    QSslKey key_;
};

} // namespace

// Port 0 lets the system choose a free port. The blocking queued call makes the constructor wait
// until listen has run on the server thread and port_ is set; the finished connection deletes the
// listener on that thread when it stops.
TestServer::TestServer(Tls tls)
    : tls_(tls), shared_(std::make_shared<Shared>()), thread_(std::make_unique<QThread>())
{
    thread_->start();
    auto* listener = new Listener(tls_, shared_);
    listener->moveToThread(thread_.get());
    QMetaObject::invokeMethod(listener, [this, listener] {
        if (!listener->listen(QHostAddress::LocalHost, 0))
            qFatal("test server cannot listen");
        port_ = listener->serverPort();
        QObject::connect(thread_.get(), &QThread::finished, listener, &QObject::deleteLater);
    }, Qt::BlockingQueuedConnection);
}

// quit then wait stops the event loop and waits for it, so no handler still runs while the object
// is destroyed.
TestServer::~TestServer()
{
    thread_->quit();
    thread_->wait();
}

// Replaces any earlier route for the path; it applies to requests whose headers complete after
// this call.
void TestServer::serve(const QByteArray& path, const Reply& reply)
{
    QMutexLocker lock(&shared_->mutex);
    shared_->routes.insert(path, reply);
}

void TestServer::serve(const QByteArray& path, const QByteArray& body, const QByteArray& type)
{
    serve(path, Reply(200, body).type(type));
}

void TestServer::remove(const QByteArray& path)
{
    QMutexLocker lock(&shared_->mutex);
    shared_->routes.remove(path);
}

QString TestServer::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ == Tls::None ? "http" : "https").arg(port_);
}

// Returns a copy taken under the lock, so the caller can iterate without holding it.
QList<Request> TestServer::requests() const
{
    QMutexLocker lock(&shared_->mutex);
    return shared_->requests;
}

// Paths in the order their requests completed their headers.
QList<QByteArray> TestServer::requestedPaths() const
{
    QList<QByteArray> paths;
    for (const Request& r : requests())
        paths.append(r.path);
    return paths;
}

void TestServer::clearRequests()
{
    QMutexLocker lock(&shared_->mutex);
    shared_->requests.clear();
}

// Adds ca.crt to the process-wide default SSL configuration; it has to run before the client
// sockets that should trust it are set up.
void TestServer::trustTestAuthority()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(readData("ca.crt")));
    QSslConfiguration::setDefaultConfiguration(config);
}

// Binds an ephemeral loopback port, reads its number and releases it, so nothing listens there
// when it is returned.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace vorlentix::test
