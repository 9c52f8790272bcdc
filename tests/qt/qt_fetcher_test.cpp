// The Qt Network fetcher against servers on loopback ports: the address rule, the caps,
// redirects, TLS, the file target and the digest of what streamed.
#include "qt/qt_fetcher.h"

#include "online/signature.h"

#include "test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <utility>
#include <vector>

using namespace vorlentix;
using Outcome = online::FetchResult::Outcome;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

// Registers Outcome with Qt's meta-type system so it can be a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(Outcome)

namespace {

// Returns the marker "<missing>" when the file cannot be opened. One comparison then checks both
// that a file is absent and what a present file holds.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Repeats the alphabet, so bytes at different offsets differ; for example body(28) is
// "abcdefghijklmnopqrstuvwxyzab".
QByteArray body(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// Each call uses a fresh QtFetcher, so nothing carries over between fetches. The defaults are a 64
// KiB cap and a 15 s deadline. An empty target keeps the body in memory, while a path makes the
// fetcher stream into that file.
online::FetchResult fetch(const QString& url, std::uint64_t maxBytes = 64 * 1024, int deadlineMs = 15000,
                          const QString& target = {}, const online::FetchProgress& progress = {})
{
    qt::QtFetcher fetcher;
    return fetcher.fetch({url.toStdString(), target.toStdString(), maxBytes, std::chrono::milliseconds(deadlineMs)},
                         progress);
}

// The reference digest, computed independently so it can be compared with the digest the fetcher
// took of the streamed bytes.
std::string sha256(const QByteArray& bytes)
{
    return online::sha256Hex(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace

class QtFetcherTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all tests, so the Trusted servers in tls and redirects pass certificate
    // checks.
    void initTestCase() { TestServer::trustTestAuthority(); }

    void refusesOtherAddresses_data();
    void refusesOtherAddresses();
    void intoMemory_data();
    void intoMemory();
    void stalledServerTimesOut();
    void noServer();
    void tls();
    void redirects_data();
    void redirects();
    void fileTarget_data();
    void fileTarget();
    void fileTargetCannotBeCreated();
    void progress_data();
    void progress();
    void asksForAFreshCopy();
};

// Only http and https to loopback may pass. Each row breaks that rule differently: another host, a
// private address, a name that merely begins with localhost, another scheme, or no host at all.
void QtFetcherTest::refusesOtherAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("http to another host") << "http://vorlentix.example/files/x";
    QTest::newRow("http to a private address") << "http://192.168.1.1/x";
    QTest::newRow("a lookalike of localhost") << "http://localhost.vorlentix.example/x";
    QTest::newRow("ftp") << "ftp://127.0.0.1/x";
    QTest::newRow("a local file") << "file:///etc/hostname";
    QTest::newRow("no host") << "https:///x";
}

void QtFetcherTest::refusesOtherAddresses()
{
    QFETCH(QString, url);
    QTemporaryDir dir;
    // A target path is given so the test can also check that a refusal creates no file.
    const online::FetchResult result = fetch(url, 64 * 1024, 15000, dir.filePath("f"));
    QCOMPARE(result.outcome, Outcome::Refused);
    QVERIFY(!QFile::exists(dir.filePath("f")));
}

// A status of 0 means the status is not compared, because no response header arrived.
void QtFetcherTest::intoMemory_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("status");
    const QByteArray manifest = "Vorlentix Update\r\n39\r\n";
    QTest::newRow("found") << Reply(200, manifest) << 65536 << 15000 << Outcome::Done << 200;
    QTest::newRow("no length") << Reply(200, manifest).noLength() << 65536 << 15000 << Outcome::Done << 200;
    QTest::newRow("empty") << Reply(200, "") << 65536 << 15000 << Outcome::Done << 200;
    QTest::newRow("in parts") << Reply(200, body(3000)).inBlocks(3, 20) << 65536 << 15000 << Outcome::Done << 200;
    // The cap is inclusive: exactly 65536 bytes is Done, and 65537 is TooBig.
    QTest::newRow("just the cap") << Reply(200, body(65536)) << 65536 << 15000 << Outcome::Done << 200;
    QTest::newRow("one byte over the cap") << Reply(200, body(65537)) << 65536 << 15000 << Outcome::TooBig << 200;
    // Without a Content-Length the cap can only be enforced as the bytes arrive; 1 MiB against 64
    // KiB must still end as TooBig.
    QTest::newRow("far over, without length")
        << Reply(200, body(1024 * 1024)).noLength().inBlocks(4, 20) << 65536 << 15000 << Outcome::TooBig << 200;
    QTest::newRow("not found") << Reply(404, "<html>missing</html>") << 65536 << 15000 << Outcome::HttpError << 404;
    QTest::newRow("server error") << Reply(500) << 65536 << 15000 << Outcome::HttpError << 500;
    // An error status outranks size: a 200 KiB 404 page is HttpError, not TooBig.
    QTest::newRow("big error page") << Reply(404, body(200 * 1024)) << 65536 << 15000 << Outcome::HttpError << 404;
    // The reply waits 5000 before any byte against a 300 ms deadline, so no status is known.
    QTest::newRow("slow to answer") << Reply(200, manifest).delayed(5000) << 65536 << 300 << Outcome::TimedOut << 0;
    // The deadline is for the whole transfer: a trickle cannot stretch it.
    QTest::newRow("trickling") << Reply(200, body(20)).noLength().inBlocks(20, 100) << 65536 << 500
                               << Outcome::TimedOut << 200;
}

void QtFetcherTest::intoMemory()
{
    QFETCH(Reply, reply);
    QFETCH(int, maxBytes);
    QFETCH(int, deadlineMs);
    QFETCH(Outcome, outcome);
    QFETCH(int, status);
    TestServer server;
    server.serve("/files/updates/vorlentix.dat", reply);

    const online::FetchResult result = fetch(server.base() + "/files/updates/vorlentix.dat",
                                             static_cast<std::uint64_t>(maxBytes), deadlineMs);

    QCOMPARE(result.outcome, outcome);
    if (status != 0)
        QCOMPARE(result.status, status);
    // On success the body, size and digest must all describe exactly the served bytes.
    if (result.ok()) {
        QCOMPARE(QByteArray::fromStdString(result.body), reply.body);
        QCOMPARE(result.size, static_cast<std::uint64_t>(reply.body.size()));
        QCOMPARE(result.sha256, sha256(reply.body));
    } else {
        // Nothing of a failed transfer is handed on.
        QVERIFY(result.body.empty());
        QVERIFY(result.sha256.empty());
    }
}

void QtFetcherTest::stalledServerTimesOut()
{
    // Listens, and the system completes the connection, but no one ever reads or answers.
    QTcpServer stalled;
    QVERIFY(stalled.listen(QHostAddress::LocalHost));
    stalled.pauseAccepting();
    QTemporaryDir dir;
    const QString url = QStringLiteral("http://127.0.0.1:%1/files/setup.exe").arg(stalled.serverPort());

    // Both the memory fetch and the file fetch must end at the 400 ms deadline, and the file fetch
    // must leave no file behind.
    QCOMPARE(fetch(url, 1 << 20, 400).outcome, Outcome::TimedOut);
    QCOMPARE(fetch(url, 1 << 20, 400, dir.filePath("Update.exe")).outcome, Outcome::TimedOut);
    QVERIFY(!QFile::exists(dir.filePath("Update.exe")));
}

void QtFetcherTest::noServer()
{
    // Nothing answers at test::closedPort(), and the outcome must be NoConnection, distinct from
    // TimedOut and Refused.
    const auto url = QStringLiteral("http://127.0.0.1:%1/x").arg(test::closedPort());
    QCOMPARE(fetch(url).outcome, Outcome::NoConnection);
}

void QtFetcherTest::tls()
{
    const QByteArray manifest = "Vorlentix Update\r\n39\r\n";
    TestServer trusted(TestServer::Tls::Trusted);
    trusted.serve("/m", manifest);
    // Against the trusted authority the fetch completes with the exact manifest bytes.
    const online::FetchResult good = fetch(trusted.base() + "/m");
    QCOMPARE(good.outcome, Outcome::Done);
    QCOMPARE(QByteArray::fromStdString(good.body), manifest);

    TestServer untrusted(TestServer::Tls::Untrusted);
    untrusted.serve("/m", manifest);
    QTemporaryDir dir;
    // A target is given so the test can confirm that a failed certificate also leaves no file.
    const online::FetchResult bad = fetch(untrusted.base() + "/m", 65536, 15000, dir.filePath("m"));
    QVERIFY(!bad.ok());
    QVERIFY(!QFile::exists(dir.filePath("m")));
    // The certificate stopped the request before anything was sent.
    QVERIFY(untrusted.requests().isEmpty());
}

// The only scheme change allowed is http to https. Going from https down to http, or to any other
// scheme, is refused without following.
void QtFetcherTest::redirects_data()
{
    QTest::addColumn<bool>("fromTls");
    QTest::addColumn<QString>("to"); // "http", "https" or an address that is not allowed
    QTest::addColumn<bool>("ok");
    QTest::newRow("http to http") << false << "http" << true;
    QTest::newRow("https to https") << true << "https" << true;
    QTest::newRow("http to https") << false << "https" << true;
    QTest::newRow("https to http") << true << "http" << false;
    QTest::newRow("to ftp") << false << "ftp://127.0.0.1:1/real" << false;
    QTest::newRow("to a local file") << false << "file:///etc/hostname" << false;
}

void QtFetcherTest::redirects()
{
    QFETCH(bool, fromTls);
    QFETCH(QString, to);
    QFETCH(bool, ok);
    TestServer from(fromTls ? TestServer::Tls::Trusted : TestServer::Tls::None);
    // The target uses TLS only when the redirect must land on https.
    TestServer target(to == "https" ? TestServer::Tls::Trusted : TestServer::Tls::None);
    target.serve("/real", "content");
    // For the http and https rows, the Location points at the target server's /real. Otherwise the
    // row's text is used as the Location unchanged.
    const QByteArray location = to.startsWith("http") ? target.url("/real").toEncoded() : to.toUtf8();
    from.serve("/moved", Reply(302).redirectTo(location));
    QTemporaryDir dir;

    const online::FetchResult result = fetch(from.base() + "/moved", 65536, 15000, dir.filePath("f"));

    QCOMPARE(result.ok(), ok);
    // A refused redirect must never reach the target: it sees one request when followed and none
    // otherwise.
    QCOMPARE(target.requestedPaths().size(), ok ? 1 : 0);
    QCOMPARE(readAll(dir.filePath("f")), ok ? QByteArray("content") : QByteArray("<missing>"));
}

void QtFetcherTest::fileTarget_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<bool>("ok");
    // The package is 300 KiB. In "too big halfway" the 100 KiB cap is crossed mid-stream. In
    // "timed out halfway" ten blocks cannot finish within 500 ms.
    const QByteArray package = body(300 * 1024);
    QTest::newRow("whole") << Reply(200, package).inBlocks(4, 20) << (1 << 20) << 15000 << true;
    QTest::newRow("empty package") << Reply(200, "") << (1 << 20) << 15000 << true;
    QTest::newRow("not found") << Reply(404, "<html>no</html>") << (1 << 20) << 15000 << false;
    QTest::newRow("too big halfway") << Reply(200, package).inBlocks(4, 20) << 100 * 1024 << 15000 << false;
    QTest::newRow("timed out halfway") << Reply(200, package).noLength().inBlocks(10, 200) << (1 << 20) << 500
                                       << false;
}

void QtFetcherTest::fileTarget()
{
    QFETCH(Reply, reply);
    QFETCH(int, maxBytes);
    QFETCH(int, deadlineMs);
    QFETCH(bool, ok);
    TestServer server;
    server.serve("/files/setup.exe", reply);
    QTemporaryDir dir;
    const QString target = dir.filePath("Update.exe");
    // A package of an earlier try lies there.
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("older package");
    old.close();

    const online::FetchResult result = fetch(server.base() + "/files/setup.exe",
                                             static_cast<std::uint64_t>(maxBytes), deadlineMs, target);

    QCOMPARE(result.ok(), ok);
    // With a file target the body is never held in memory, even when the transfer succeeds.
    QVERIFY(result.body.empty());
    if (ok) {
        QCOMPARE(readAll(target), reply.body);
        QCOMPARE(result.size, static_cast<std::uint64_t>(reply.body.size()));
        QCOMPARE(result.sha256, sha256(reply.body));
    } else {
        // Whole or not at all: no part of this transfer and nothing of an earlier one.
        QVERIFY(!QFile::exists(target));
    }
    // No temporary file is left beside it either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), ok ? 1 : 0);
}

void QtFetcherTest::fileTargetCannotBeCreated()
{
    TestServer server;
    server.serve("/files/setup.exe", body(100));
    QTemporaryDir dir;
    const QString target = dir.filePath("missing folder/Update.exe");
    // The target's folder does not exist, so creating the file fails before anything is written.
    QCOMPARE(fetch(server.base() + "/files/setup.exe", 1 << 20, 15000, target).outcome, Outcome::CannotCreateFile);
    // An empty package still needs its file.
    server.serve("/files/empty.exe", "");
    QCOMPARE(fetch(server.base() + "/files/empty.exe", 1 << 20, 15000, target).outcome, Outcome::CannotCreateFile);
}

void QtFetcherTest::progress_data()
{
    QTest::addColumn<bool>("withLength");
    QTest::newRow("with length") << true;
    QTest::newRow("without length") << false;
}

// Each progress call reports received and total. Received must rise strictly and end at the full
// size, with at least two calls. Total is the full size when a length is sent and 0 when it is
// not.
void QtFetcherTest::progress()
{
    QFETCH(bool, withLength);
    const QByteArray package = body(200 * 1024);
    Reply reply = Reply(200, package).inBlocks(4, 30);
    if (!withLength)
        reply.noLength();
    TestServer server;
    server.serve("/files/setup.exe", reply);
    QTemporaryDir dir;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;

    const online::FetchResult result =
        fetch(server.base() + "/files/setup.exe", 1 << 20, 15000, dir.filePath("Update.exe"),
              [&](std::uint64_t received, std::uint64_t total) { seen.emplace_back(received, total); });

    QVERIFY(result.ok());
    QVERIFY(seen.size() >= 2);
    for (std::size_t i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i].first > seen[i - 1].first);
    const std::uint64_t size = static_cast<std::uint64_t>(package.size());
    QCOMPARE(seen.back().first, size);
    for (const auto& [received, total] : seen)
        QCOMPARE(total, withLength ? size : 0);
}

// The single request must be a GET carrying cache-control: no-cache, so a cache between the
// program and the server cannot answer with an older manifest.
void QtFetcherTest::asksForAFreshCopy()
{
    TestServer server;
    server.serve("/files/updates/vorlentix.dat", "x");
    QVERIFY(fetch(server.base() + "/files/updates/vorlentix.dat").ok());
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].headers.value("cache-control"), QByteArray("no-cache"));
}

// Runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(QtFetcherTest)
#include "qt_fetcher_test.moc"
