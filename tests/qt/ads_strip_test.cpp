// The ad strip: sizes, the page without scroll bars, reloads, web pages only, and the
// right mouse button over the browser.
#include "online/ads_strip.h"

#include "test_server.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace vorlentix::online;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

namespace {

// The main window's bottom as the program lays it out: the list, the strip with margins
// 4/1/4/1, the status bar.
struct Window {
    Window()
    {
        auto* central = new QWidget(&window);
        auto* column = new QVBoxLayout(central);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        list = new QLabel(QStringLiteral("list"), central);
        column->addWidget(list, 1);
        pAds = new QFrame(central);
        pAds->setFixedSize(439, 65);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(4, 1, 4, 1);
        row->addWidget(pAds);
        column->addLayout(row);
        window.setCentralWidget(central);
        sbBottom = new QStatusBar(&window);
        sbBottom->setFixedHeight(19);
        window.setStatusBar(sbBottom);
        window.setFixedSize(447, 392);
    }
    QMainWindow window;
    QLabel* list;
    QFrame* pAds;
    QStatusBar* sbBottom;
};

QString evaluate(QWebEngineView* view, const QString& script)
{
    QString result = QStringLiteral("<no answer>");
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value.toString();
        done = true;
    });
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(10);
    return result;
}

const QByteArray kAdPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>ad</title></head>
<body style="margin:0;width:2000px;height:2000px;background:#dfd">
<a id="next" href="/second.html">next</a></body></html>)";
const QByteArray kSecondPage = R"(<!doctype html>
<html><body style="width:3000px;height:3000px">second</body></html>)";

} // namespace

class AdsStripTest : public QObject {
    Q_OBJECT

private slots:
    void updateAds_data();
    void updateAds();
    void hiddenStripComesBackWithASize();
    void noScrollBarsOnAnyPage();
    void refreshReloadsThePageShownNow();
    void webPagesOnly();
    void rightButtonOverTheBrowserIsSwallowed_data();
    void rightButtonOverTheBrowserIsSwallowed();
    void mouseHookFilterLivesWithItsObject();
};

void AdsStripTest::updateAds_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<bool>("stripShown");
    const int base = 392;
    QTest::newRow("600x100") << 600 << 100 << QSize(608, base + 36) << true;
    QTest::newRow("439x65") << 439 << 65 << QSize(447, base + 1) << true;
    QTest::newRow("0x0") << 0 << 0 << QSize(447, base) << false;
    QTest::newRow("0x50") << 0 << 50 << QSize(8, base - 14) << true;
}

void AdsStripTest::updateAds()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, windowSize);
    QFETCH(bool, stripShown);
    Window w;
    const int baseHeight = w.window.height();
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));

    UpdateAds(w.window, *w.pAds, width, height, baseHeight);
    QApplication::processEvents();

    QCOMPARE(w.window.size(), windowSize);
    QCOMPARE(w.pAds->isVisible(), stripShown);
    if (stripShown) {
        QCOMPARE(w.pAds->size(), QSize(width, height));
        QCOMPARE(w.pAds->x(), 4);
    }
    // The status bar stays the lowest element; the list takes what the strip leaves.
    QCOMPARE(w.sbBottom->geometry().bottom(), w.window.height() - 1);
    const int stripBottom = stripShown ? w.pAds->mapTo(&w.window, QPoint(0, w.pAds->height())).y() + 1
                                       : w.list->mapTo(&w.window, QPoint(0, w.list->height())).y();
    QCOMPARE(stripBottom, w.sbBottom->geometry().top());
}

void AdsStripTest::hiddenStripComesBackWithASize()
{
    Window w;
    const int baseHeight = w.window.height();
    w.window.show();
    UpdateAds(w.window, *w.pAds, 0, 0, baseHeight);
    QVERIFY(!w.pAds->isVisible());
    UpdateAds(w.window, *w.pAds, 600, 100, baseHeight);
    QVERIFY(w.pAds->isVisible());
    QCOMPARE(w.window.size(), QSize(608, baseHeight + 36));
}

void AdsStripTest::noScrollBarsOnAnyPage()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    server.serve("/second.html", kSecondPage, "text/html");
    Window w;
    AdsStrip strip(w.pAds);
    w.window.show();
    QSignalSpy loaded(strip.WB, &QWebEngineView::loadFinished);

    strip.LoadAds(server.base() + "/soft_ads.html");
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    QVERIFY(loaded.takeFirst().at(0).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(strip.WB, "getComputedStyle(document.body).overflowX"), QString("hidden"), 10000);
    QCOMPARE(evaluate(strip.WB, "getComputedStyle(document.body).overflowY"), QString("hidden"));

    // A link followed inside the strip: its page loses the scroll bars as well.
    evaluate(strip.WB, "document.getElementById('next').click(); 'clicked'");
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    QCOMPARE(strip.WB->url().path(), QString("/second.html"));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(strip.WB, "getComputedStyle(document.body).overflowY"), QString("hidden"), 10000);
}

void AdsStripTest::refreshReloadsThePageShownNow()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    server.serve("/second.html", kSecondPage, "text/html");
    Window w;
    AdsStrip strip(w.pAds);
    QSignalSpy loaded(strip.WB, &QWebEngineView::loadFinished);
    strip.LoadAds(server.base() + "/soft_ads.html");
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    evaluate(strip.WB, "document.getElementById('next').click(); 'clicked'");
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 30000);
    server.clearRequests();

    strip.Refresh();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 3, 30000);
    QList<QByteArray> pages;
    for (const QByteArray& path : server.requestedPaths())
        if (path.endsWith(".html"))
            pages << path;
    QCOMPARE(pages, QList<QByteArray> {"/second.html"});
    QCOMPARE(strip.WB->url().path(), QString("/second.html"));
}

void AdsStripTest::webPagesOnly()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    server.serve("/file.zip", Reply(200, "PK").type("application/zip"));
    Window w;
    AdsStrip strip(w.pAds);
    QSignalSpy loaded(strip.WB, &QWebEngineView::loadFinished);

    // Nothing the strip sees is kept on disk.
    QVERIFY(strip.WB->page()->profile()->isOffTheRecord());
    // An address that is not a web page on an allowed server is never loaded.
    strip.LoadAds(QStringLiteral("file:///etc/hostname"));
    strip.LoadAds(QStringLiteral("http://vorlentix.example/soft_ads.html"));
    QTest::qWait(200);
    QCOMPARE(loaded.size(), 0);
    QVERIFY(strip.WB->url().isEmpty());

    strip.LoadAds(server.base() + "/soft_ads.html");
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    // No pop-up windows, no local files, no plugins.
    QCOMPARE(evaluate(strip.WB, "String(window.open('/soft_ads.html'))"), QString("null"));
    QCOMPARE(evaluate(strip.WB, "String(navigator.plugins.length)"), QString("0"));
    evaluate(strip.WB, "location.href = 'file:///etc/hostname'; 'sent'");
    QTest::qWait(300);
    QCOMPARE(strip.WB->url().path(), QString("/soft_ads.html"));
    // A download link leaves no file anywhere: the request is cancelled.
    evaluate(strip.WB, "location.href = '/file.zip'; 'sent'");
    QTest::qWait(300);
    QCOMPARE(strip.WB->url().path(), QString("/soft_ads.html"));
}

void AdsStripTest::rightButtonOverTheBrowserIsSwallowed_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("overBrowser");
    QTest::addColumn<bool>("swallowed");
    const int press = QEvent::MouseButtonPress, release = QEvent::MouseButtonRelease,
              dbl = QEvent::MouseButtonDblClick, move = QEvent::MouseMove;
    QTest::newRow("right press over strip") << press << int(Qt::RightButton) << true << true;
    QTest::newRow("right release over strip") << release << int(Qt::RightButton) << true << true;
    QTest::newRow("right double click over strip") << dbl << int(Qt::RightButton) << true << false;
    QTest::newRow("left press over strip") << press << int(Qt::LeftButton) << true << false;
    QTest::newRow("left release over strip") << release << int(Qt::LeftButton) << true << false;
    QTest::newRow("middle press over strip") << press << int(Qt::MiddleButton) << true << false;
    QTest::newRow("move over strip") << move << int(Qt::NoButton) << true << false;
    QTest::newRow("right press over list") << press << int(Qt::RightButton) << false << false;
    QTest::newRow("right release over list") << release << int(Qt::RightButton) << false << false;
}

void AdsStripTest::rightButtonOverTheBrowserIsSwallowed()
{
    QFETCH(int, type);
    QFETCH(int, button);
    QFETCH(bool, overBrowser);
    QFETCH(bool, swallowed);
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    Window w;
    AdsStrip strip(w.pAds);
    MouseHookFilter hook(strip.WB);
    w.window.show();
    QSignalSpy loaded(strip.WB, &QWebEngineView::loadFinished);
    strip.LoadAds(server.base() + "/soft_ads.html");
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);

    // The browser draws into a child widget of its own; that is where the mouse goes.
    QWidget* target = overBrowser ? strip.WB->focusProxy() : w.list;
    QVERIFY(target != nullptr);
    QVERIFY(!overBrowser || target != strip.WB);
    const auto mouseButton = Qt::MouseButton(button);
    QMouseEvent event(QEvent::Type(type), QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), mouseButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(mouseButton),
                      Qt::NoModifier);
    QCOMPARE(MouseHookProc(strip.WB, target, &event), swallowed);

    // Delivered through the application, the filter keeps the event from its target.
    struct Seen : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease
                || e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::MouseMove)
                ++count;
            return false;
        }
    } seen;
    target->installEventFilter(&seen);
    QApplication::sendEvent(target, &event);
    QCOMPARE(seen.count, swallowed ? 0 : 1);
}

void AdsStripTest::mouseHookFilterLivesWithItsObject()
{
    Window w;
    AdsStrip strip(w.pAds);
    QWidget* inner = new QWidget(strip.WB);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    struct Seen : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::MouseButtonPress;
            return false;
        }
    } seen;
    inner->installEventFilter(&seen);
    {
        MouseHookFilter hook(strip.WB);
        QApplication::sendEvent(inner, &press);
        QCOMPARE(seen.count, 0);
    }
    // Removed at destruction: right clicks reach the browser again.
    QApplication::sendEvent(inner, &press);
    QCOMPARE(seen.count, 1);
}

int main(int argc, char** argv)
{
    // The browser needs shared GL contexts before the application exists; as root its
    // sandbox cannot start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    QApplication app(argc, argv);
    AdsStripTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ads_strip_test.moc"
