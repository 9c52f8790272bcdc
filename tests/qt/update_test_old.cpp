// CheckUpdates, the balloon click, the download of the package and the hand-over, against a
// loopback server and the test key.
#include "online/handover_script.h"
#include "online/signature.h"
#include "online/update_check.h"
#include "online/update_window.h"
#include "online/updater.h"

#include "app/vars.h"
#include "test_keys.h"
#include "test_server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace vorlentix;
using namespace vorlentix::online;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

namespace {

// Records what the update parts do to the main window.
class FakeWindow final : public UpdateWindow {
public:
    // The ordered log that every override below appends to; tests compare it whole against an
    // expected list, so both the order and the exact text of each entry matter.
    QStringList events;
    QProgressBar pbUpdate;
    std::function<void()> onStatus; // runs inside the download, as other events would

    void setCaption(const QString& caption) override { events << "caption " + caption; }
    void ShowBalloon(const QString& title, const QString& txt, TBalloonType tb, int tdelay) override
    {
        // The balloon type is cast to int, so an entry reads like "balloon title|text|2|10000",
        // which is the form the k-constants below are built in.
        events << QStringLiteral("balloon %1|%2|%3|%4").arg(title, txt).arg(int(tb)).arg(tdelay);
    }
    // Logs the global AdsWidth and AdsHeight as they are when the call comes, so the entry shows
    // the size that CheckUpdates stored before it asked for the redraw.
    void UpdateAds() override { events << QStringLiteral("UpdateAds %1x%2").arg(AdsWidth).arg(AdsHeight); }
    void LoadAds() override { events << "LoadAds " + AdsURL; }
    void N1Click() override { events << "N1Click"; }
    // A real widget is returned, so tests can read its maximum and whether it is hidden, both
    // during the download and after it.
    QProgressBar* progressBar() override { return &pbUpdate; }
    // Repeated identical statuses collapse into one entry, so a download that reports the same
    // status for each piece it gets still logs a single "status" line. onStatus runs on every
    // call, repeats included, which lets a test act in the middle of a download.
    void setStatusText(const QString& text) override
    {
        if (events.isEmpty() || events.last() != "status " + text)
            events << "status " + text;
        if (onStatus)
            onStatus();
    }
    void showMessage(const QString& text) override { events << "message " + text; }
    void terminate() override { events << "terminate"; }
};

// Joins the lines with CRLF and ends with one more CRLF; for example {"a", "b"} gives
// "a\r\nb\r\n".
QByteArray manifestOf(const QStringList& lines)
{
    return lines.join("\r\n").toUtf8() + "\r\n";
}

// Signs the exact manifest bytes with the test key. init puts the matching public key in
// VORLENTIX_UPDATE_KEY, so a signature made here verifies and any change to the bytes does not.
QByteArray signatureOf(const QByteArray& manifest)
{
    return QByteArray::fromStdString(test::signWithTestKey(manifest.toStdString()));
}

// The hex digest that the manifests carry as line index 7, which the download is checked against.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromStdString(sha256Hex(std::string_view(bytes.constData(), bytes.size())));
}

// Returns "<missing>" instead of an empty array when the file cannot be opened, so a QCOMPARE
// failure shows that the file is absent rather than empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

const QString kNewerTitle = QStringLiteral("Доступно обновление Vorlentix");
const QString kNewerText =
    QStringLiteral("Доступна новая версия 1.2\n\nКликните на это сообщение чтобы начать загрузку.");
const QString kNewer = QStringLiteral("balloon %1|%2|2|10000").arg(kNewerTitle, kNewerText);
const QString kNotNewer = QStringLiteral("balloon Обновления недоступны|Вы используете последнюю версию.|0|5000");
const QString kWrong = QStringLiteral("balloon Ошибка обновления|Не удалось проверить наличие обновлений.|1|6000");
const QString kFailed = QStringLiteral("balloon Ошибка обновления|Не удалось подключиться к серверу.|1|4000");
// Logged first whenever a newer build is found. Build 38 is the running build here, so manifests
// with "38" count as equal and those with "39" or "40" count as newer.
const QString kCaption = QStringLiteral("caption Vorlentix 1.1 Build 38");
const QString kRefused =
    QStringLiteral("balloon Ошибка обновления|Загруженное обновление не прошло проверку подлинности и удалено.|1|6000");
const QString kDownloading = QStringLiteral("status [Загрузка обновления...]");
const QString kClosing = QStringLiteral("message Загрузка обновления завершена, программа будет закрыта.");
const QString kAds = QStringLiteral("https://ads.vorlentix.example/soft_ads.html");

// Good serves a signature of the manifest itself, Wrong serves a signature of the manifest with a
// space added, and Missing removes the .sig path from the server.
enum class Signature { Good, Missing, Wrong };

} // namespace

// Lets the enum be stored in a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Signature)

class UpdateTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void checkUpdates_data();
    void checkUpdates();
    void checkAgainstNoServer();
    void twoChecksInARow();

    void balloonClickWithoutUpdate();
    void handOver_data();
    void handOver();
    void tamperedPackage_data();
    void tamperedPackage();
    void failedDownloadThenSecondClick_data();
    void failedDownloadThenSecondClick();
    void scriptCannotBeWritten();
    void progressWithoutLength();
    void clickDuringDownload();
    void packageNameStaysOneName();

private:
    void serveManifest(const QByteArray& manifest, Signature signature = Signature::Good);
    QString programFile(const QString& name) const { return QDir(programDir_).filePath(name); }

    std::unique_ptr<TestServer> server_;
    std::unique_ptr<QTemporaryDir> root_;
    QString programDir_;
};

// Each test gets a fresh server and a fresh temporary program folder, and the environment
// variables point the update code at them. CheckUpdates keeps its results in globals that outlive
// a call (see twoChecksInARow), so those globals are reset here as well.
void UpdateTest::init()
{
    server_ = std::make_unique<TestServer>();
    root_ = std::make_unique<QTemporaryDir>();
    programDir_ = root_->path() + "/program/";
    QDir().mkpath(programDir_);
    qputenv("VORLENTIX_SERVER", server_->base().toUtf8());
    qputenv("VORLENTIX_PROGRAM_DIR", programDir_.toUtf8());
    qputenv("VORLENTIX_UPDATE_KEY", QByteArray::fromStdString(test::testPublicKeyHex()));
    UpdateAvailable = false;
    UpdateFile.clear();
    UpdateDigest.clear();
    // These are the ad defaults that the "defaults" string in checkUpdates_data spells out as "URL
    // 439x65".
    AdsURL = QStringLiteral("https://vorlentix.example/soft_ads.html");
    AdsWidth = 439;
    AdsHeight = 65;
}

void UpdateTest::cleanup()
{
    // The server is destroyed before the temporary folder that the program directory lives in.
    server_.reset();
    root_.reset();
}

void UpdateTest::serveManifest(const QByteArray& manifest, Signature signature)
{
    // The manifest and its signature are fetched from two separate paths, so each can be replaced
    // without touching the other.
    server_->serve("/files/updates/vorlentix.dat", manifest);
    if (signature == Signature::Good)
        server_->serve("/files/updates/vorlentix.dat.sig", signatureOf(manifest));
    else if (signature == Signature::Wrong)
        server_->serve("/files/updates/vorlentix.dat.sig", signatureOf(manifest + " "));
    else
        server_->remove("/files/updates/vorlentix.dat.sig");
}

void UpdateTest::checkUpdates_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<Signature>("signature");
    QTest::addColumn<bool>("showResult");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("ads"); // AdsURL WxH afterwards

    // The same text that the check in checkUpdates formats as "%1 %2x%3" from the globals that
    // init set.
    const QString defaults = QStringLiteral("https://vorlentix.example/soft_ads.html 439x65");
    const QByteArray five = manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe"});
    const auto s = Signature::Good;

    QTest::newRow("newer") << five << s << true << QStringList {kCaption, kNewer} << "" << true << "setup.exe" << defaults;
    QTest::newRow("newer quietly") << five << s << false << QStringList {kCaption, kNewer} << "" << true
                                   << "setup.exe" << defaults;
    QTest::newRow("equal") << manifestOf({"Vorlentix Update", "38", "1.2", "", "setup.exe"}) << s << true
                           << QStringList {kNotNewer} << "" << false << "" << defaults;
    // A build that is not newer, checked with showResult false, logs nothing at all.
    QTest::newRow("older quietly") << manifestOf({"Vorlentix Update", "37"}) << s << false << QStringList {} << ""
                                   << false << "" << defaults;
    // The header line is compared exactly, so a lower-case "update" here, or a trailing blank in
    // the next row, counts as a wrong manifest.
    QTest::newRow("line 0 wrong") << manifestOf({"Vorlentix update", "39", "1.2", "", "setup.exe"}) << s << true
                                  << QStringList {kWrong} << "" << false << "" << defaults;
    QTest::newRow("line 0 wrong quietly") << manifestOf({"Vorlentix Update ", "39"}) << s << false << QStringList {}
                                          << "" << false << "" << defaults;
    QTest::newRow("signature missing") << five << Signature::Missing << true << QStringList {kWrong} << "" << false
                                       << "" << defaults;
    QTest::newRow("signature wrong") << five << Signature::Wrong << true << QStringList {kWrong} << "" << false << ""
                                     << defaults;
    // A page far bigger than any manifest, even a signed one, is no manifest.
    QTest::newRow("over 64 KiB") << manifestOf({"Vorlentix Update", "39", "1.2", QString(100 * 1024, ' '), "s.exe"})
                                 << s << true << QStringList {kWrong} << "" << false << "" << defaults;
    // An empty page raises an exception with this text instead of showing a balloon.
    QTest::newRow("empty") << QByteArray() << s << true << QStringList {} << "List index out of bounds (0)" << false
                           << "" << defaults;
    QTest::newRow("bad build") << manifestOf({"Vorlentix Update", "3 9", "1.2", "", "s.exe", kAds, "600x100"}) << s
                               << true << QStringList {} << "'3 9' is not a valid integer value" << false << ""
                               << defaults;
    QTest::newRow("newer fewer than 5 lines") << manifestOf({"Vorlentix Update", "39", "1.2", ""}) << s << true
                                              << QStringList {kCaption} << "List index out of bounds (4)" << true
                                              << "" << defaults;
    QTest::newRow("7 lines not newer") << manifestOf({"Vorlentix Update", "38", "1.2", "", "s.exe", kAds, "600x100"})
                                       << s << true
                                       << QStringList {kNotNewer, "UpdateAds 600x100", "LoadAds " + kAds} << "" << false
                                       << "" << kAds + " 600x100";
    QTest::newRow("7 lines newer") << manifestOf({"Vorlentix Update", "40", "1.2", "", "s.exe", kAds, "439x65"}) << s
                                   << false << QStringList {kCaption, kNewer, "UpdateAds 439x65", "LoadAds " + kAds}
                                   << "" << true << "s.exe" << kAds + " 439x65";
    // Build 1 is older and the check is quiet, so only the ad redraw and reload are logged.
    QTest::newRow("0x0") << manifestOf({"Vorlentix Update", "1", "", "", "", kAds, "0x0"}) << s << false
                         << QStringList {"UpdateAds 0x0", "LoadAds " + kAds} << "" << false << "" << kAds + " 0x0";
    // The size is split on a lower-case 'x' only, so "600X100" yields an empty part that fails to
    // parse. The URL has already been stored by then, while the size keeps 439x65 and no ad events
    // follow.
    QTest::newRow("capital X") << manifestOf({"Vorlentix Update", "39", "1.2", "", "s.exe", kAds, "600X100"}) << s
                               << true << QStringList {kCaption, kNewer} << "'' is not a valid integer value" << true
                               << "s.exe" << kAds + " 439x65";
    // The width of 600 is stored before the height fails to parse, which gives "600x65"
    // afterwards.
    QTest::newRow("bad height") << manifestOf({"Vorlentix Update", "1", "", "", "", kAds, "600xl00"}) << s << true
                                << QStringList {kNotNewer} << "'l00' is not a valid integer value" << false
                                << "" << kAds + " 600x65";
    // A non-web scheme is rejected with this text, and every ad global keeps its default.
    QTest::newRow("ads from a local file") << manifestOf({"Vorlentix Update", "1", "", "", "", "file:///etc/passwd", "1x1"})
                                           << s << true << QStringList {kNotNewer}
                                           << "'file:///etc/passwd' is not a valid web address" << false << ""
                                           << defaults;
    // The update is still marked available and the caption is logged, but a name that leaves the
    // folder is never stored as UpdateFile.
    QTest::newRow("package outside the folder") << manifestOf({"Vorlentix Update", "39", "1.2", "", "..\\x.exe"}) << s
                                                << true << QStringList {kCaption}
                                                << "'..\\x.exe' is not a valid file name" << true << "" << defaults;
}

// Any std::exception from CheckUpdates is caught and its what() text is compared with the expected
// error; an empty string means nothing was thrown.
void UpdateTest::checkUpdates()
{
    QFETCH(QByteArray, manifest);
    QFETCH(Signature, signature);
    QFETCH(bool, showResult);
    QFETCH(QStringList, events);
    QFETCH(QString, error);
    QFETCH(bool, available);
    QFETCH(QString, file);
    QFETCH(QString, ads);
    serveManifest(manifest, signature);
    FakeWindow window;

    QString raised;
    try {
        CheckUpdates(showResult, window);
    } catch (const std::exception& e) {
        raised = QString::fromUtf8(e.what());
    }
    QCOMPARE(window.events, events);
    QCOMPARE(raised, error);
    QCOMPARE(UpdateAvailable, available);
    QCOMPARE(UpdateFile, file);
    QCOMPARE(QStringLiteral("%1 %2x%3").arg(AdsURL).arg(AdsWidth).arg(AdsHeight), ads);
    // Update.dat goes after every check that no error stopped; an error leaves it.
    QCOMPARE(QFile::exists(programFile("Update.dat")), !error.isEmpty());
    // The first request of each check is the manifest, whatever else the check goes on to fetch.
    QCOMPARE(server_->requestedPaths().first(), QByteArray("/files/updates/vorlentix.dat"));
}

void UpdateTest::checkAgainstNoServer()
{
    // closedPort gives a port with no listener, so the connection fails and the check reports
    // kFailed.
    qputenv("VORLENTIX_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()).toUtf8());
    // A stale copy from an earlier, broken check goes first.
    QFile stale(programFile("Update.dat"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe"}));
    stale.close();
    FakeWindow window;
    CheckUpdates(true, window);
    QCOMPARE(window.events, QStringList {kFailed});
    QVERIFY(!QFile::exists(programFile("Update.dat")));
    QVERIFY(!UpdateAvailable);

    // With showResult false, a failed connection logs nothing at all.
    FakeWindow quiet;
    CheckUpdates(false, quiet);
    QCOMPARE(quiet.events, QStringList {});
}

void UpdateTest::twoChecksInARow()
{
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe"}));
    FakeWindow window;
    CheckUpdates(true, window);
    CheckUpdates(true, window);
    // Each check that finds the newer build logs both the caption and the balloon again.
    QCOMPARE(window.events, (QStringList {kCaption, kNewer, kCaption, kNewer}));
    QCOMPARE(UpdateFile, QString("setup.exe"));
    // Once announced, the update stays available, whatever a later manifest says.
    serveManifest(manifestOf({"Vorlentix Update", "38"}));
    CheckUpdates(true, window);
    QVERIFY(UpdateAvailable);
    QCOMPARE(UpdateFile, QString("setup.exe"));
}

// With no update available, clicking the balloon logs nothing, not even N1Click, and sends no
// request to the server.
void UpdateTest::balloonClickWithoutUpdate()
{
    serveManifest(manifestOf({"Vorlentix Update", "38"}));
    FakeWindow window;
    CheckUpdates(true, window);
    server_->clearRequests();
    window.events.clear();
    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();
    QCOMPARE(window.events, QStringList {});
    QVERIFY(server_->requests().isEmpty());
}

// These folder names hold blanks, a percent sign, an ampersand, a quote and a "$(...)" part; the
// script has to pass each path through literally.
void UpdateTest::handOver_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "program";
    QTest::newRow("blanks") << "Program Files/Vorlentix";
    QTest::newRow("percent and ampersand") << "100% & more";
    QTest::newRow("quote and dollar") << "it's $(touch owned)";
}

void UpdateTest::handOver()
{
    QFETCH(QString, folder);
    // Each row replaces the program folder set up by init with one named after the row.
    programDir_ = root_->path() + '/' + folder + '/';
    QDir().mkpath(programDir_);
    qputenv("VORLENTIX_PROGRAM_DIR", programDir_.toUtf8());
    // The stand-in package proves it ran, and where.
    const QByteArray package = "#!/bin/sh\npwd > handed-over\n" + QByteArray(5000, '#') + "\n";
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", kAds, "439x65", sha256Of(package)}));
    // Manifest line index 7 is the digest of exactly these bytes, so the download passes the
    // check.
    server_->serve("/files/setup.exe", Reply(200, package).inBlocks(4, 30));
    // Older files from an earlier update are replaced.
    for (const QString& name : {QStringLiteral("Update.exe"), QString::fromLatin1(kScriptName.data())}) {
        QFile old(programFile(name));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }

    FakeWindow window;
    CheckUpdates(true, window);
    window.events.clear();
    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();

    // N1Click comes first, then a single status line, the caption reset to the bare name, the
    // closing message and terminate.
    QCOMPARE(window.events, (QStringList {"N1Click", kDownloading, "caption Vorlentix", kClosing, "terminate"}));
    QVERIFY(window.pbUpdate.isHidden());
    // The server sends a length, so the bar's maximum is the package size.
    QCOMPARE(window.pbUpdate.maximum(), package.size());
    QCOMPARE(readAll(programFile("Update.exe")), package);
    QCOMPARE(readAll(programFile(QString::fromLatin1(kScriptName.data()))),
             QByteArray::fromStdString(handOverScript(programDir_.toStdString())));
    const auto last = server_->requests().last();
    QCOMPARE(last.path, QByteArray("/files/setup.exe"));
    QCOMPARE(last.headers.value("user-agent"), QByteArray("WebCopy"));

    // The script ran the package in the program folder, and nothing else ran.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(programFile("handed-over")), 10000);
    // pwd prints the resolved path, so it is compared with the canonical form of the folder, in
    // which any symbolic links in the temporary path are resolved.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(programFile("handed-over")),
                              QDir(programDir_).canonicalPath().toUtf8() + "\n", 5000);
    // No file named "owned" exists in either place, which shows the "$(touch owned)" in the folder
    // name was never run.
    QVERIFY(!QFile::exists(root_->filePath("owned")));
    QVERIFY(!QFile::exists(programFile("owned")));
}

// Each row gives a line index 7 that does not match the served package: a digest of other bytes,
// another digest written in capitals, a digest one character short, or no digest line at all.
void UpdateTest::tamperedPackage_data()
{
    QTest::addColumn<QString>("digestLine"); // "-" for a manifest without line 7
    const QByteArray package = "#!/bin/sh\ntouch handed-over\n";
    QTest::newRow("other package") << sha256Of(package + "x");
    QTest::newRow("digest in capitals of other package") << sha256Of("other").toUpper();
    QTest::newRow("digest cut short") << sha256Of(package).left(63);
    QTest::newRow("no line 7") << "-";
}

void UpdateTest::tamperedPackage()
{
    QFETCH(QString, digestLine);
    const QByteArray package = "#!/bin/sh\ntouch handed-over\n";
    QStringList lines {"Vorlentix Update", "39", "1.2", "", "setup.exe", kAds, "439x65"};
    if (digestLine != "-")
        lines << digestLine;
    serveManifest(manifestOf(lines));
    server_->serve("/files/setup.exe", package);
    FakeWindow window;
    CheckUpdates(true, window);
    window.events.clear();
    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();

    // A mismatch gives the kRefused balloon, and neither the package nor the script is left in the
    // program folder.
    QCOMPARE(window.events, (QStringList {"N1Click", kDownloading, kRefused}));
    QVERIFY(window.pbUpdate.isHidden());
    QVERIFY(!QFile::exists(programFile("Update.exe")));
    QVERIFY(!QFile::exists(programFile(QString::fromLatin1(kScriptName.data()))));
}

void UpdateTest::failedDownloadThenSecondClick_data()
{
    QTest::addColumn<bool>("serverGone");
    QTest::newRow("http error") << false;
    QTest::newRow("connection refused") << true;
}

// The download fails, either with a 404 or with a refused connection. Only N1Click is logged, no
// error balloon is shown, and the update stays available, so a second click tries again.
void UpdateTest::failedDownloadThenSecondClick()
{
    QFETCH(bool, serverGone);
    const QByteArray package = "package";
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup 1.2.exe", kAds, "439x65", sha256Of(package)}));
    server_->serve("/files/setup 1.2.exe", Reply(404, "<html>missing</html>"));
    FakeWindow window;
    CheckUpdates(true, window);
    window.events.clear();
    server_->clearRequests();
    if (serverGone)
        qputenv("VORLENTIX_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()).toUtf8());

    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();
    QCOMPARE(window.events, QStringList {"N1Click"});
    QVERIFY(window.pbUpdate.isHidden());
    QVERIFY(!QFile::exists(programFile("Update.exe")));
    QVERIFY(UpdateAvailable);

    // The next click asks for the same package again.
    updater.JvTrayIcon1BalloonClick();
    if (!serverGone)
        QCOMPARE(server_->requestedPaths(), (QList<QByteArray> {"/files/setup%201.2.exe", "/files/setup%201.2.exe"}));
    QCOMPARE(window.events, (QStringList {"N1Click", "N1Click"}));
}

// A folder sitting at the script's path makes writing the script fail after the package has been
// downloaded and checked.
void UpdateTest::scriptCannotBeWritten()
{
    const QByteArray package = "#!/bin/sh\ntouch handed-over\n";
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", kAds, "439x65", sha256Of(package)}));
    server_->serve("/files/setup.exe", package);
    // A folder in the script's place: the script cannot be written.
    QDir().mkpath(programFile(QString::fromLatin1(kScriptName.data())));
    FakeWindow window;
    CheckUpdates(true, window);
    window.events.clear();
    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();

    // The closing message was shown already; nothing is started and the program goes on.
    QCOMPARE(window.events, (QStringList {"N1Click", kDownloading, "caption Vorlentix", kClosing}));
    QVERIFY(window.pbUpdate.isHidden());
    // Gives any process that might have been started time to leave its "handed-over" file behind.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(programFile("handed-over")));
}

void UpdateTest::progressWithoutLength()
{
    // The digest is taken of the package plus "x", so the download will not match in the end; only
    // the bar's state while loading is checked.
    const QByteArray package(4000, 'p');
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", kAds, "439x65", sha256Of(package + "x")}));
    server_->serve("/files/setup.exe", Reply(200, package).noLength().inBlocks(3, 30));
    FakeWindow window;
    CheckUpdates(true, window);
    int seenMaximum = -1;
    bool shownWhileLoading = false;
    window.onStatus = [&] {
        seenMaximum = window.pbUpdate.maximum();
        shownWhileLoading = !window.pbUpdate.isHidden();
    };
    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();
    // Without a length from the server, the bar's maximum is 0 during the download, and the bar is
    // visible while it runs.
    QCOMPARE(seenMaximum, 0);
    QVERIFY(shownWhileLoading);
}

// onStatus clicks again from inside the running download; only one request for the package may
// follow.
void UpdateTest::clickDuringDownload()
{
    const QByteArray package(4000, 'p');
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", kAds, "439x65", sha256Of(package + "x")}));
    server_->serve("/files/setup.exe", Reply(200, package).inBlocks(4, 40));
    FakeWindow window;
    CheckUpdates(true, window);
    server_->clearRequests();
    Updater updater(window);
    int clicks = 0;
    window.onStatus = [&] {
        ++clicks;
        updater.JvTrayIcon1BalloonClick();
    };
    updater.JvTrayIcon1BalloonClick();
    QVERIFY(clicks >= 1);
    QCOMPARE(server_->requestedPaths(), QList<QByteArray> {"/files/setup.exe"});
}

void UpdateTest::packageNameStaysOneName()
{
    // The '#' and '?' in the name are sent percent-encoded, so the whole name stays one path
    // segment.
    serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "a#b?c.exe"}));
    FakeWindow window;
    CheckUpdates(true, window);
    server_->clearRequests();
    Updater updater(window);
    updater.JvTrayIcon1BalloonClick();
    QCOMPARE(server_->requestedPaths(), QList<QByteArray> {"/files/a%23b%3Fc.exe"});
}

int main(int argc, char** argv)
{
    // QApplication, and not a core application, is needed because FakeWindow holds a QProgressBar
    // widget.
    QApplication app(argc, argv);
    UpdateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "update_test.moc"
