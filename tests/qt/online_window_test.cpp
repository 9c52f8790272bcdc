// The main window with its online parts switched on, against a loopback server: the strip
// at creation, the first showing's update check, the reload rules, the balloon click's
// hand-over and the right mouse button over the strip.
#include "online/ads_strip.h"
#include "online/handover_script.h"
#include "online/signature.h"
#include "online/update_check.h"

#include "app/vars.h"
#include "test_keys.h"
#include "test_server.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QTreeView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

using namespace vorlentix;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

namespace {

QByteArray manifestOf(const QStringList& lines)
{
    return lines.join("\r\n").toUtf8() + "\r\n";
}

const QByteArray kAdPage = "<!doctype html><html><body style=\"height:900px\">ad</body></html>";

// The program's window over temporary folders, online, with recorded boxes.
struct OnlineWindow {
    OnlineWindow()
    {
        QDir(dir.path()).mkpath("win");
        QDir(dir.path()).mkpath("prog");
        QFile hosts(dir.filePath("win/hosts"));
        hosts.open(QIODevice::WriteOnly);
        hosts.write("127.0.0.1 localhost\n127.0.0.1 example.com\n");
        hosts.close();
        server.serve("/soft_ads.html", kAdPage, "text/html");
        qputenv("VORLENTIX_SERVER", server.base().toUtf8());
        qputenv("VORLENTIX_PROGRAM_DIR", dir.filePath("prog").toUtf8());
        qputenv("VORLENTIX_UPDATE_KEY", QByteArray::fromStdString(test::testPublicKeyHex()));
        AdsURL = server.base() + "/soft_ads.html";
        AdsWidth = 439;
        AdsHeight = 65;
        online::UpdateFile.clear();
        online::UpdateDigest.clear();
    }
    ~OnlineWindow()
    {
        editor.reset();
        form.reset();
    }

    TForm1& start()
    {
        WindowEnvironment env{
            .isAdmin = [this] { return admin; },
            .clock = [] { return test::kNow; },
            .dateFormat = DateFormat {},
            .paths = blockPaths(dir.filePath("win").toStdString(), dir.filePath("prog").toStdString()),
            .boxes = boxes,
            .arguments = {QStringLiteral("vorlentix")},
            .openUrl = [](const QUrl&) {},
            .online = true,
        };
        form = std::make_unique<TForm1>(std::move(env));
        editor = std::make_unique<TEditF>(*form);
        form->setEditor(editor.get());
        return *form;
    }

    int adRequests() const { return server.requestedPaths().count("/soft_ads.html"); }
    void serveManifest(const QByteArray& manifest)
    {
        server.serve("/files/updates/vorlentix.dat", manifest);
        server.serve("/files/updates/vorlentix.dat.sig",
                     QByteArray::fromStdString(test::signWithTestKey(manifest.toStdString())));
    }

    TestServer server;
    QTemporaryDir dir;
    test::RecordingBoxes boxes;
    bool admin = true;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TEditF> editor;
};

} // namespace

class OnlineWindowTest : public QObject {
    Q_OBJECT

private slots:
    void creationShowsTheStripAndHooksTheMouse();
    void firstShowingAnnouncesAndResizes();
    void noCheckWithoutAdminRights();
    void reloadRules_data();
    void reloadRules();
    void balloonClickHandsOver();
    void rightClicksSwallowedOverTheStripOnly();
};

void OnlineWindowTest::creationShowsTheStripAndHooksTheMouse()
{
    OnlineWindow w;
    TForm1& form = w.start();
    QVERIFY(form.WB != nullptr);
    QVERIFY(MouseHook != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(w.adRequests(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(form.WB->url(), QUrl(AdsURL), 30000);
    w.editor.reset(); // a child of the window
    w.form.reset();
    QVERIFY(MouseHook == nullptr);
}

void OnlineWindowTest::firstShowingAnnouncesAndResizes()
{
    OnlineWindow w;
    const QString ads = w.server.base() + "/wide.html";
    w.server.serve("/wide.html", kAdPage, "text/html");
    w.serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", ads, "600x100"}));
    TForm1& form = w.start();
    const int baseHeight = BaseHeight;

    form.show();

    QCOMPARE(form.windowTitle(), QStringLiteral("Vorlentix 1.1 Build 38"));
    QVERIFY(UpdateAvailable);
    QCOMPARE(w.boxes.balloons.size(), std::size_t(1));
    QCOMPARE(w.boxes.balloons[0].title, QStringLiteral("Доступно обновление Vorlentix"));
    QCOMPARE(w.boxes.balloons[0].text,
             QStringLiteral("Доступна новая версия 1.2\n\nКликните на это сообщение чтобы начать загрузку."));
    QCOMPARE(w.boxes.balloons[0].type, btInfo);
    QCOMPARE(w.boxes.balloons[0].ms, 10000);
    QCOMPARE(form.size(), QSize(608, baseHeight + 36));
    QCOMPARE(form.pAds->size(), QSize(600, 100));
    QTRY_COMPARE_WITH_TIMEOUT(form.WB->url(), QUrl(ads), 30000);
    QVERIFY(!QFile::exists(w.dir.filePath("prog/Update.dat")));
}

void OnlineWindowTest::noCheckWithoutAdminRights()
{
    OnlineWindow w;
    w.admin = false;
    w.serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe"}));
    TForm1& form = w.start();
    w.boxes.boxes.clear(); // the site list's administrator message
    form.show();
    QVERIFY(!w.server.requestedPaths().contains("/files/updates/vorlentix.dat"));
    QVERIFY(w.boxes.balloons.empty());
}

void OnlineWindowTest::reloadRules_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("Добавить") << "add" << true << true;
    QTest::newRow("Удалить") << "delete" << true << true;
    QTest::newRow("Очистить") << "clear" << true << true;
    QTest::newRow("Применить") << "apply" << true << true;
    QTest::newRow("О программе") << "about" << true << true;
    QTest::newRow("Изменить") << "edit" << true << false;
    QTest::newRow("timer") << "timer" << true << true;
    QTest::newRow("timer without admin rights") << "timer" << false << false;
}

void OnlineWindowTest::reloadRules()
{
    QFETCH(QString, command);
    QFETCH(bool, admin);
    QFETCH(bool, reloads);
    OnlineWindow w;
    TForm1& form = w.start();
    QTRY_COMPARE_WITH_TIMEOUT(w.adRequests(), 1, 30000);
    QSignalSpy loaded(form.WB, &QWebEngineView::loadFinished);
    QTRY_VERIFY_WITH_TIMEOUT(form.WB->page() && !form.WB->url().isEmpty(), 30000);
    QTest::qWait(200);
    w.admin = admin;
    form.selectRow(0);
    // The dialogs are modal: close the editor as soon as it is open.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (w.editor->isVisible())
            w.editor->reject();
    });
    closer.start(10);

    if (command == "add")
        form.tbAdd->click();
    else if (command == "delete")
        form.tbDel->click();
    else if (command == "clear")
        form.tbClear->click();
    else if (command == "apply")
        form.tbApply->click();
    else if (command == "about")
        form.tbAbout->click();
    else if (command == "edit")
        form.tbEdit->click();
    else
        form.TimerAdsTimer();

    if (reloads) {
        QTRY_COMPARE_WITH_TIMEOUT(w.adRequests(), 2, 30000);
    } else {
        QTest::qWait(500);
        QCOMPARE(w.adRequests(), 1);
    }
}

void OnlineWindowTest::balloonClickHandsOver()
{
    OnlineWindow w;
    const QByteArray package = "#!/bin/sh\ntouch handed-over\n";
    w.serveManifest(manifestOf({"Vorlentix Update", "39", "1.2", "", "setup.exe", AdsURL, "439x65",
                                QString::fromStdString(online::sha256Hex(package.toStdString()))}));
    w.server.serve("/files/setup.exe", Reply(200, package).inBlocks(2, 30));
    TForm1& form = w.start();
    form.show();
    QVERIFY(UpdateAvailable);
    form.close(); // to the tray: the click brings the window back

    emit form.JvTrayIcon1BalloonClick();

    QVERIFY(form.isVisible());
    QVERIFY(form.TimerAds->isActive());
    QVERIFY(form.pbUpdate->isHidden());
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("[Загрузка обновления...]"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Vorlentix"));
    QCOMPARE(w.boxes.texts().last(), QStringLiteral("Загрузка обновления завершена, программа будет закрыта."));
    QCOMPARE(w.boxes.boxes.back().icon, MessageIcon::None);
    const QString prog = w.dir.filePath("prog/");
    QCOMPARE(test::UiFixture::read(prog + "Update.exe"), package);
    QCOMPARE(test::UiFixture::read(prog + QString::fromLatin1(online::kScriptName.data())),
             QByteArray::fromStdString(online::handOverScript(prog.toStdString())));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(prog + "handed-over"), 10000);
}

void OnlineWindowTest::rightClicksSwallowedOverTheStripOnly()
{
    OnlineWindow w;
    TForm1& form = w.start();
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(form.WB->focusProxy() != nullptr, 30000);
    struct Seen : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease;
            return false;
        }
    };
    for (QWidget* target : {form.WB->focusProxy(), form.List->viewport()}) {
        Seen seen;
        target->installEventFilter(&seen);
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent right(type, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)), Qt::RightButton,
                              type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &right);
            QMouseEvent left(type, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                             type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(target, &left);
        }
        // Over the strip only the left button arrives; over the list both do.
        QCOMPARE(seen.count, target == form.WB->focusProxy() ? 2 : 4);
    }
}

int main(int argc, char** argv)
{
    online::prepareBrowser();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication app(argc, argv);
    OnlineWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
