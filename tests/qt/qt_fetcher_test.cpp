// DownloadFile and WebCopy against servers on loopback ports.
#include "online/download.h"
#include "online/web_copy.h"

#include "test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace vorlentix::online;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray body(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

} // namespace

class DownloadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TestServer::trustTestAuthority(); }

    void allowedAddresses_data();
    void allowedAddresses();
    void downloadFile_data();
    void downloadFile();
    void downloadFileOverTls();
    void downloadFileRedirects_data();
    void downloadFileRedirects();

    void webCopyNotifications_data();
    void webCopyNotifications();
    void webCopyAsksForAFreshCopy();
    void webCopyCannotCreateTarget();
    void webCopyDoesNotStartTwice();
    void webCopyHandlerErrorLeavesExecute();
};

void DownloadTest::allowedAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://vorlentix.example/files/x" << true;
    QTest::newRow("http loopback") << "http://127.0.0.1:8080/x" << true;
    QTest::newRow("http loopback range") << "http://127.1.2.3/x" << true;
    QTest::newRow("http localhost") << "http://localhost:1/x" << true;
    QTest::newRow("http ipv6 loopback") << "http://[::1]:8080/x" << true;
    QTest::newRow("http remote") << "http://vorlentix.example/x" << false;
    QTest::newRow("http private range") << "http://192.168.1.1/x" << false;
    QTest::newRow("http localhost lookalike") << "http://localhost.vorlentix.example/x" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/x" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("no host") << "https:///x" << false;
}

void DownloadTest::allowedAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedUrl(QUrl(url)), allowed);
}

void DownloadTest::downloadFile_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("ok");
    const QByteArray manifest = "Vorlentix Update\r\n39\r\n";
    QTest::newRow("found") << Reply(200, manifest) << 15000 << true;
    QTest::newRow("no length") << Reply(200, manifest).noLength() << 15000 << true;
    QTest::newRow("empty") << Reply(200, "") << 15000 << true;
    QTest::newRow("in parts") << Reply(200, manifest).inBlocks(3, 20) << 15000 << true;
    QTest::newRow("not found") << Reply(404, "<html>missing</html>") << 15000 << false;
    QTest::newRow("server error") << Reply(500) << 15000 << false;
    QTest::newRow("too big is cut") << Reply(200, body(64 * 1024 + 2)) << 15000 << true;
    QTest::newRow("far too big is cut") << Reply(200, body(1024 * 1024)).inBlocks(4, 20) << 15000 << true;
    QTest::newRow("too big with an error status") << Reply(404, body(200 * 1024)) << 15000 << false;
    QTest::newRow("just within") << Reply(200, body(64 * 1024 + 1)) << 15000 << true;
    QTest::newRow("slow server") << Reply(200, manifest).delayed(5000) << 300 << false;
    QTest::newRow("trickling server") << Reply(200, body(20)).noLength().inBlocks(20, 100) << 500 << false;
}

void DownloadTest::downloadFile()
{
    QFETCH(Reply, reply);
    QFETCH(int, timeoutMs);
    QFETCH(bool, ok);
    TestServer server;
    server.serve("/files/updates/vorlentix.dat", reply);
    QTemporaryDir dir;
    const QString target = dir.filePath("Update.dat");

    QCOMPARE(DownloadFile(server.url("/files/updates/vorlentix.dat"), target, std::chrono::milliseconds(timeoutMs)), ok);
    // Of a body longer than any manifest only the first 64 KiB + 1 bytes are kept.
    if (ok)
        QCOMPARE(readAll(target), reply.body.left(64 * 1024 + 1));
    else
        QVERIFY(!QFile::exists(target));
}

void DownloadTest::downloadFileOverTls()
{
    const QByteArray manifest = "Vorlentix Update\r\n39\r\n";
    QTemporaryDir dir;
    const QString target = dir.filePath("Update.dat");
    {
        TestServer trusted(TestServer::Tls::Trusted);
        trusted.serve("/m", manifest);
        QVERIFY(DownloadFile(trusted.url("/m"), target));
        QCOMPARE(readAll(target), manifest);
    }
    QFile::remove(target);
    TestServer untrusted(TestServer::Tls::Untrusted);
    untrusted.serve("/m", manifest);
    QVERIFY(!DownloadFile(untrusted.url("/m"), target));
    QVERIFY(!QFile::exists(target));
    // Nothing was handed to the server: the certificate stopped the request before it.
    QVERIFY(untrusted.requests().isEmpty());
}

void DownloadTest::downloadFileRedirects_data()
{
    QTest::addColumn<bool>("fromTls");
    QTest::addColumn<bool>("toTls");
    QTest::addColumn<bool>("ok");
    QTest::newRow("http to http") << false << false << true;
    QTest::newRow("https to https") << true << true << true;
    QTest::newRow("http to https") << false << true << true;
    QTest::newRow("https to http") << true << false << false;
}

void DownloadTest::downloadFileRedirects()
{
    QFETCH(bool, fromTls);
    QFETCH(bool, toTls);
    QFETCH(bool, ok);
    TestServer from(fromTls ? TestServer::Tls::Trusted : TestServer::Tls::None);
    TestServer to(toTls ? TestServer::Tls::Trusted : TestServer::Tls::None);
    to.serve("/real", "content");
    Reply redirect(302);
    redirect.location = to.url("/real").toEncoded();
    from.serve("/moved", redirect);
    QTemporaryDir dir;
    QCOMPARE(DownloadFile(from.url("/moved"), dir.filePath("f")), ok);
    QCOMPARE(to.requestedPaths().size(), ok ? 1 : 0);
}

// What a WebCopy run reported, in order.
struct Recorder {
    QStringList events;
    void attach(WebCopy& copy)
    {
        copy.OnCopyProgress = [this](int fileidx, qint64 size, qint64 totsize) {
            events << QStringLiteral("progress %1 %2 %3").arg(fileidx).arg(size).arg(totsize);
        };
        copy.OnError = [this](int code) { events << QStringLiteral("error %1").arg(code); };
        copy.OnFileDone = [this](int idx) { events << QStringLiteral("file done %1").arg(idx); };
        copy.OnCopyDone = [this] { events << QStringLiteral("copy done"); };
    }
};

void DownloadTest::webCopyNotifications_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QStringList>("expected"); // progress lines collapsed to their last one
    QTest::addColumn<bool>("success");
    const QByteArray package = body(3000);
    QTest::newRow("success")
        << Reply(200, package).inBlocks(3, 30) << true
        << QStringList {"progress 1 3000 3000", "file done 0", "copy done"} << true;
    QTest::newRow("no length")
        << Reply(200, package).noLength().inBlocks(3, 30) << true
        << QStringList {"progress 1 3000 0", "file done 0", "copy done"} << true;
    QTest::newRow("not found") << Reply(404, "<html>no</html>") << true
                               << QStringList {"error 404", "file done 0", "copy done"} << false;
    QTest::newRow("server error") << Reply(500) << true
                                  << QStringList {"error 500", "file done 0", "copy done"} << false;
    QTest::newRow("redirect without target")
        << Reply(301) << true << QStringList {"error 301", "file done 0", "copy done"} << false;
    QTest::newRow("connection refused") << Reply() << false << QStringList {"file done 0", "copy done"} << false;
}

void DownloadTest::webCopyNotifications()
{
    QFETCH(Reply, reply);
    QFETCH(bool, serverUp);
    QFETCH(QStringList, expected);
    QFETCH(bool, success);
    TestServer server;
    server.serve("/files/setup.exe", reply);
    QTemporaryDir dir;
    const QString target = dir.filePath("Update.exe");
    writeFile(target, "older package");

    WebCopy copy;
    Recorder recorder;
    recorder.attach(copy);
    copy.item.URL = serverUp ? server.url("/files/setup.exe")
                             : QUrl(QStringLiteral("http://127.0.0.1:%1/files/setup.exe").arg(vorlentix::test::closedPort()));
    copy.item.TargetDir = dir.path() + '/';
    copy.item.TargetFilename = QStringLiteral("Update.exe");
    copy.Execute();

    // Progress comes after every block; how many blocks the network makes is not fixed,
    // but they only grow and all come first.
    QStringList events = recorder.events;
    qint64 last = 0;
    while (events.size() > 1 && events[0].startsWith("progress") && events[1].startsWith("progress")) {
        const qint64 size = events[0].split(' ')[2].toLongLong();
        QVERIFY(size > last);
        last = size;
        events.removeFirst();
    }
    QCOMPARE(events, expected);
    QCOMPARE(copy.item.Success, success);
    // A failed download leaves the previous file as it was.
    QCOMPARE(readAll(target), success ? reply.body : QByteArray("older package"));
    QVERIFY(!copy.busy());
}

void DownloadTest::webCopyAsksForAFreshCopy()
{
    TestServer server;
    server.serve("/files/a.exe", "x");
    QTemporaryDir dir;
    WebCopy copy;
    copy.item = {server.url("/files/a.exe"), dir.path() + '/', QStringLiteral("Update.exe")};
    copy.Execute();
    QVERIFY(copy.item.Success);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("WebCopy"));
    QCOMPARE(requests[0].headers.value("cache-control"), QByteArray("no-cache"));
    QCOMPARE(requests[0].headers.value("pragma"), QByteArray("no-cache"));
}

void DownloadTest::webCopyCannotCreateTarget()
{
    TestServer server;
    server.serve("/files/a.exe", body(100));
    QTemporaryDir dir;
    WebCopy copy;
    Recorder recorder;
    recorder.attach(copy);
    copy.item = {server.url("/files/a.exe"), dir.filePath("missing folder") + '/', QStringLiteral("Update.exe")};
    copy.Execute();
    QCOMPARE(recorder.events, (QStringList {"error 3", "file done 0", "copy done"}));
    QVERIFY(!copy.item.Success);
}

void DownloadTest::webCopyDoesNotStartTwice()
{
    TestServer server;
    server.serve("/files/a.exe", Reply(200, body(2000)).inBlocks(4, 50));
    QTemporaryDir dir;
    WebCopy copy;
    Recorder recorder;
    recorder.attach(copy);
    copy.item = {server.url("/files/a.exe"), dir.path() + '/', QStringLiteral("Update.exe")};
    int nested = 0;
    copy.OnCopyProgress = [&](int, qint64, qint64) {
        // Another start from inside the running download, as a balloon click would make it.
        ++nested;
        copy.Execute();
    };
    copy.Execute();
    QVERIFY(nested >= 1);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(recorder.events, (QStringList {"file done 0", "copy done"}));
    QVERIFY(copy.item.Success);
    QCOMPARE(readAll(dir.filePath("Update.exe")), body(2000));
}

void DownloadTest::webCopyHandlerErrorLeavesExecute()
{
    TestServer server;
    server.serve("/files/a.exe", body(100));
    QTemporaryDir dir;
    WebCopy copy;
    Recorder recorder;
    recorder.attach(copy);
    copy.OnCopyProgress = [](int, qint64, qint64) { throw std::runtime_error("stop"); };
    copy.item = {server.url("/files/a.exe"), dir.path() + '/', QStringLiteral("Update.exe")};
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, copy.Execute());
    QVERIFY(recorder.events.isEmpty());
    QVERIFY(!copy.busy());
    QVERIFY(!QFile::exists(dir.filePath("Update.exe")));
}

QTEST_GUILESS_MAIN(DownloadTest)
#include "download_test.moc"
