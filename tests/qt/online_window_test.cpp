// The main window online: the real Qt Network fetcher and dispatcher against a loopback
// server. The check runs off the window's thread; its outcome reaches the widgets.
#include "qt/ads_strip.h"
#include "qt/main_window.h"
#include "qt/qt_dispatcher.h"
#include "qt/qt_fetcher.h"

#include "app/app_texts.h"
#include "online/package_start.h"
#include "online/signature.h"
#include "test_keys.h"
#include "test_server.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QProgressBar>
#include <QTcpServer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>

#include <memory>
#include <mutex>
#include <vector>

using namespace vorlentix;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

namespace {

// Joins the lines with CRLF and adds one more CRLF, so the last line is terminated too; for
// example {"a", "b"} becomes "a\r\nb\r\n".
QByteArray manifestOf(const QStringList& lines)
{
    return lines.join("\r\n").toUtf8() + "\r\n";
}

// The body is 900 pixels tall, taller than either strip size used here (65 and 100 high). The
// tests serve this one page at every ad address.
const QByteArray kAdPage = "<!doctype html><html><body style=\"height:900px\">ad</body></html>";

// A launcher that starts nothing. It records each package path it is handed and always reports
// Started. The mutex guards started, and the download test also takes it before it reads the list.
class RecordingLauncher final : public online::Launcher {
public:
    online::PackageStart startPackage(const std::string& packagePath, std::string_view,
                                      const std::string&) override
    {
        std::lock_guard lock(mutex);
        started.push_back(packagePath);
        return online::PackageStart::Started;
    }
    std::mutex mutex;
    std::vector<std::string> started;
};

// The program's window over a temporary folder, talking to `base`.
struct OnlineWindow {
    // Builds win/ and prog/ under the temporary folder and writes a hosts file that maps localhost
    // and example.com to loopback. It then points the program's server and update key at the test
    // server and test key. These environment variables are process-wide, so each OnlineWindow
    // overwrites those of the one before it.
    explicit OnlineWindow(const QString& base)
    {
        QDir(dir.path()).mkpath("win");
        QDir(dir.path()).mkpath("prog");
        QFile hosts(dir.filePath("win/hosts"));
        QVERIFY(hosts.open(QIODevice::WriteOnly));
        hosts.write("127.0.0.1 localhost\n127.0.0.1 example.com\n");
        hosts.close();
        qputenv("VORLENTIX_SERVER", base.toUtf8());
        qputenv("VORLENTIX_UPDATE_KEY", QByteArray::fromStdString(test::testPublicKeyHex()));
        // The window keeps its place in the user's settings: this run's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
    }
    // Teardown order: cancel every transfer, then wait for the dispatcher's jobs, and only then
    // destroy the window. This way work still held by the dispatcher finishes while the window it
    // reports to exists.
    ~OnlineWindow()
    {
        // As the program ends: no transfer outlives the window it reports to.
        fetcher->cancel();
        dispatcher->waitForAll();
        window.reset();
    }

    // The environment fixes every outside fact: the user is an administrator, the clock is frozen,
    // and all paths lie in the temporary folder. The fetcher, launcher and dispatcher are shared
    // with this struct, so the test and the destructor reach the same objects. Of the dialogs,
    // messages are recorded, the site editor always declines and every question answers Cancel.
    qt::MainWindow& start()
    {
        app::WindowEnvironment env {
            .isAdmin = [] { return true; },
            .clock = [] { return LocalDateTime {2024, 4, 25, 12, 0, 0}; },
            .dateFormat = DateFormat {},
            .paths = blockPaths(dir.filePath("win").toStdString(), progDir().toStdString()),
            .arguments = {"vorlentix"},
            .programDir = progDir().toStdString(),
            .fetcher = fetcher,
            .launcher = launcher,
            .dispatcher = dispatcher,
        };
        qt::Dialogs dialogs {
            [this](QWidget*, const app::Message& message) { messages.push_back(message.text); },
            [](qt::SiteEditorDialog&, app::SiteEditor&) { return false; },
            [](QWidget*, const app::Message&) { return app::Answer::Cancel; },
        };
        window = std::make_unique<qt::MainWindow>(std::move(env), true, std::move(dialogs));
        return *window;
    }

    // The trailing slash lets file names be appended directly, as in progDir() + "Update.exe".
    QString progDir() const { return dir.filePath("prog") + '/'; }

    // Declared first, so the folder is destroyed after every member that may still refer to files
    // in it.
    QTemporaryDir dir;
    std::shared_ptr<qt::QtFetcher> fetcher = std::make_shared<qt::QtFetcher>();
    std::shared_ptr<qt::QtDispatcher> dispatcher = std::make_shared<qt::QtDispatcher>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::vector<std::string> messages;
    std::unique_ptr<qt::MainWindow> window;
};

// With signedRight false, the signature is made over a different text. It still comes from the
// test key, but it does not match the served manifest.
void serveManifest(TestServer& server, const QByteArray& manifest, bool signedRight = true)
{
    server.serve("/files/updates/vorlentix.dat", manifest);
    const std::string signature = test::signWithTestKey(signedRight ? manifest.toStdString() : "another text");
    server.serve("/files/updates/vorlentix.dat.sig", QByteArray::fromStdString(signature));
}

// The strip's browser is the QWebEngineView found among the ads panel's children.
QWebEngineView* browserOf(qt::MainWindow& window)
{
    return window.adsPanel()->findChild<QWebEngineView*>();
}

} // namespace

class OnlineWindowTest : public QObject {
    Q_OBJECT

private slots:
    void manifestOutcome_data();
    void manifestOutcome();
    void serverThatNeverAnswers();
    void balloonClickDownloadsAndHandsOver();
};

// Build 39 counts as newer and 38 as the running build. A newer build with a signature over other
// text must not be announced.
void OnlineWindowTest::manifestOutcome_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<bool>("signedRight");
    QTest::addColumn<bool>("announced");
    QTest::newRow("signed, newer") << "39" << true << true;
    QTest::newRow("signed, same build") << "38" << true << false;
    QTest::newRow("newer, wrong signature") << "39" << false << false;
}

// The manifest lines are title, build, version, an empty line, package name, ad address and strip
// size. The test waits up to 20 s for the check, then compares the title, the offer and the
// layout. When the manifest was rejected, the default 439x65 strip and the window's first size
// must stay.
void OnlineWindowTest::manifestOutcome()
{
    QFETCH(QString, build);
    QFETCH(bool, signedRight);
    QFETCH(bool, announced);
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    server.serve("/wide.html", kAdPage, "text/html");
    const QString wide = server.base() + "/wide.html";
    serveManifest(server, manifestOf({"Vorlentix Update", build, "1.2", "", "setup.exe", wide, "600x100"}),
                  signedRight);
    OnlineWindow w(server.base());
    qt::MainWindow& window = w.start();
    const QSize before = window.size();

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // QTRY keeps the event loop turning, so the outcome of the background check can reach the
    // window while the test waits.
    QTRY_VERIFY_WITH_TIMEOUT(!window.controller().checking(), 20000);

    QCOMPARE(window.windowTitle(), announced ? QStringLiteral("Vorlentix 1.1 Build 38") : QStringLiteral("Vorlentix 1.1"));
    QCOMPARE(window.controller().updateOffer().available, announced);
    if (announced || build == "38") {
        // A good manifest's strip settings apply whether or not it announces a build.
        QCOMPARE(window.size(), QSize(608, before.height() + 36));
        QCOMPARE(window.adsPanel()->size(), QSize(600, 100));
        QCOMPARE(window.minimumSize(), window.size());
        // The browser loads on its own schedule, so its address gets a longer wait than the check.
        QTRY_COMPARE_WITH_TIMEOUT(browserOf(window)->url(), QUrl(wide), 30000);
    } else {
        QCOMPARE(window.size(), before);
        QCOMPARE(window.adsPanel()->size(), QSize(439, 65));
    }
    // No case, rejected or not, may show the user a message.
    QVERIFY(w.messages.empty());
}

// pauseAccepting leaves the port listening, so the system completes connections that no one
// accepts.
void OnlineWindowTest::serverThatNeverAnswers()
{
    // Takes connections and never answers a byte: the check and the strip both wait.
    QTcpServer stalled;
    QVERIFY(stalled.listen(QHostAddress::LocalHost));
    stalled.pauseAccepting();
    OnlineWindow w(QStringLiteral("http://127.0.0.1:%1").arg(stalled.serverPort()));
    qt::MainWindow& window = w.start();

    window.show();

    // On screen at once, with the check still waiting in the background.
    QVERIFY(window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window, 2000));
    QVERIFY(window.controller().checking());
    // The window answers: a command runs and shows its message.
    window.findChild<QToolButton*>("aboutButton")->click();
    QCOMPARE(w.messages.size(), std::size_t(1));
    // A 10 ms timer that fires shows the event loop keeps running; the check must still be pending
    // afterwards and the title unchanged.
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(window.controller().checking());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vorlentix 1.1"));
}

// The manifest's eighth line carries the package's SHA-256 in hex, and the package streams in six
// blocks. The flow runs from a click on the balloon to a finished download, one launch and the
// downloaded message.
void OnlineWindowTest::balloonClickDownloadsAndHandsOver()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    const QByteArray package = QByteArray(300 * 1024, 'p');
    serveManifest(server, manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", server.base() + "/soft_ads.html",
                                      "439x65", QString::fromStdString(online::sha256Hex(package.toStdString()))}));
    server.serve("/files/setup.exe", Reply(200, package).inBlocks(6, 50));
    OnlineWindow w(server.base());
    qt::MainWindow& window = w.start();
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.controller().updateOffer().available, 20000);

    window.controller().balloonClicked();
    // The bar shows while the package streams in.
    QTRY_VERIFY_WITH_TIMEOUT(window.progressBar()->isVisible() || !window.controller().downloading(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.controller().downloading(), 30000);

    QVERIFY(window.progressBar()->isHidden());
    // The package lands as Update.exe in the program folder, byte for byte as served.
    QFile updated(w.progDir() + "Update.exe");
    QVERIFY(updated.open(QIODevice::ReadOnly));
    QCOMPARE(updated.readAll(), package);
    QCOMPARE(w.messages.back(), std::string(app::windowText::kDownloaded));
    std::lock_guard lock(w.launcher->mutex);
    QCOMPARE(w.launcher->started.size(), std::size_t(1));
}

int main(int argc, char** argv)
{
    qt::prepareBrowser();
    // QApplication is created only after qt::prepareBrowser().
    QApplication app(argc, argv);
    // The window is closed to the tray in the program; here nothing may end the loop early.
    QApplication::setQuitOnLastWindowClosed(false);
    OnlineWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "online_window_test.moc"
