// The ad strip: the page without scroll bars, reloads, web pages on allowed addresses only,
// a page that cannot talk to the user, and no context menu over the browser.
#include "qt/ads_strip.h"

#include "test_server.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

using namespace vorlentix;
using vorlentix::test::Reply;
using vorlentix::test::TestServer;

namespace {

// A window with a list and the strip's panel under it, as the program lays them out.
struct Window {
    // The widgets are parented to central, and central to the window, so Qt deletes them with the
    // window. list and panel are plain pointers into that tree.
    Window()
    {
        auto* central = new QWidget(&window);
        auto* column = new QVBoxLayout(central);
        list = new QLabel(QStringLiteral("list"), central);
        // Stretch 1 gives the list all spare height, so the panel keeps its fixed 65 pixels at the
        // bottom.
        column->addWidget(list, 1);
        panel = new QFrame(central);
        // The panel is much smaller than the test pages (2000 and 3000 pixels square), so any
        // scroll bars would be needed there.
        panel->setFixedSize(439, 65);
        column->addWidget(panel);
        window.setCentralWidget(central);
        window.resize(447, 392);
    }
    QMainWindow window;
    QLabel* list;
    QFrame* panel;
};

// runJavaScript answers asynchronously. The loop spins the event loop in 10 ms steps until the
// callback has run or 10 s have passed.
QString evaluate(QWebEngineView* view, const QString& script)
{
    // Returned as is when no answer came in time, so a comparison fails on a value no page
    // produces.
    QString result = QStringLiteral("<no answer>");
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        // The result is compared as text. Scripts therefore wrap values in String() where
        // undefined or null must show.
        result = value.toString();
        done = true;
    });
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QTest::qWait(10);
    return result;
}

// Returns true only if a load finishes within 30 s and reports success.
bool load(qt::AdsStrip& strip, const QString& url)
{
    // The spy is made before navigate, so a load that finishes at once is still caught.
    QSignalSpy loaded(strip.browser(), &QWebEngineView::loadFinished);
    strip.navigate(url);
    // The first argument of the first loadFinished signal is its ok flag.
    return loaded.wait(30000) && loaded.front().front().toBool();
}

// The body is far bigger than the panel, so it would scroll if allowed. The link lets a test
// follow a page inside the strip.
const QByteArray kAdPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>ad</title></head>
<body style="margin:0;width:2000px;height:2000px;background:#dfd">
<a id="next" href="/second.html">next</a></body></html>)";
// A page reached only by that link, also larger than the panel.
const QByteArray kSecondPage = R"(<!doctype html>
<html><body style="width:3000px;height:3000px">second</body></html>)";

// Everything a page could use to reach the user; each answer lands in window.results.
const QByteArray kPushyPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body style="margin:0">
<input id="file" type="file" style="position:absolute;left:0;top:0;width:400px;height:60px">
<script>
window.results = {};
window.results.alert = String(alert('hello'));
window.results.confirm = String(confirm('sure?'));
window.results.prompt = String(prompt('name?', 'x'));
window.results.print = String(print());
window.results.open = String(window.open('/ad.html', '_blank'));
Notification.requestPermission().then(function (p) { window.results.notification = p; });
navigator.geolocation.getCurrentPosition(function () { window.results.geolocation = 'granted'; },
                                         function (e) { window.results.geolocation = 'error ' + e.code; });
navigator.mediaDevices.getUserMedia({video: true}).then(function () { window.results.camera = 'granted'; },
                                                       function (e) { window.results.camera = 'refused'; });
document.getElementById('file').addEventListener('change', function () { window.results.file = 'chosen'; });
document.getElementById('file').addEventListener('click', function () { window.results.fileClicked = 'yes'; });
</script></body></html>)";

// A snapshot of the visible top-level widgets. Taking the difference against an earlier snapshot
// shows windows that a page opened.
QSet<QWidget*> shownWindows()
{
    QSet<QWidget*> out;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            out.insert(widget);
    return out;
}

// Counts the events of the given types that reach a widget.
struct Seen : QObject {
    explicit Seen(QList<QEvent::Type> types) : types(std::move(types)) {}
    // Counts only the listed types. Returning false passes every event on, so the counter never
    // changes what the target receives.
    bool eventFilter(QObject*, QEvent* e) override
    {
        count += types.contains(e->type());
        return false;
    }
    QList<QEvent::Type> types;
    int count = 0;
};

} // namespace

// QTest runs the private slots in order. The _data slot supplies the rows for the slot of the same
// name without the suffix.
class AdsStripTest : public QObject {
    Q_OBJECT

private slots:
    void noScrollBarsOnAnyPage();
    void refreshReloadsThePageShownNow();
    void allowedAddressesOnly();
    void pageCannotTalkToTheUser();
    void noContextMenuOverTheBrowser_data();
    void noContextMenuOverTheBrowser();
    void filterGoesWithTheStrip();
    void hiddenStripLeavesNoGap();
};

void AdsStripTest::noScrollBarsOnAnyPage()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    server.serve("/second.html", kSecondPage, "text/html");
    Window w;
    qt::AdsStrip strip(w.panel);
    w.window.show();

    // The first page is loaded through the strip's own navigate, not by setting the view's URL.
    QVERIFY(load(strip, server.base() + "/soft_ads.html"));
    // Polled for up to 10 s rather than checked once, so the style may take effect after
    // loadFinished.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(strip.browser(), "getComputedStyle(document.body).overflowX"),
                              QString("hidden"), 10000);
    QCOMPARE(evaluate(strip.browser(), "getComputedStyle(document.body).overflowY"), QString("hidden"));

    // A link followed inside the strip: its page loses the scroll bars as well.
    QSignalSpy loaded(strip.browser(), &QWebEngineView::loadFinished);
    // The trailing 'clicked' gives the script a value, so evaluate returns as soon as it has run.
    evaluate(strip.browser(), "document.getElementById('next').click(); 'clicked'");
    QVERIFY(loaded.wait(30000));
    // The link was followed inside the strip itself.
    QCOMPARE(strip.browser()->url().path(), QString("/second.html"));
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(strip.browser(), "getComputedStyle(document.body).overflowY"),
                              QString("hidden"), 10000);
}

void AdsStripTest::refreshReloadsThePageShownNow()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    server.serve("/second.html", kSecondPage, "text/html");
    Window w;
    qt::AdsStrip strip(w.panel);
    QVERIFY(load(strip, server.base() + "/soft_ads.html"));
    QSignalSpy loaded(strip.browser(), &QWebEngineView::loadFinished);
    evaluate(strip.browser(), "document.getElementById('next').click(); 'clicked'");
    QVERIFY(loaded.wait(30000));
    // Clears the requests logged so far, so that only what refresh fetches is counted below.
    server.clearRequests();

    strip.refresh();
    QVERIFY(loaded.wait(30000));
    // Only .html requests are kept, so other fetches the page may make do not count.
    QList<QByteArray> pages;
    for (const QByteArray& path : server.requestedPaths())
        if (path.endsWith(".html"))
            pages << path;
    // Exactly one page request, and it is the page shown now, not the strip's first address.
    QCOMPARE(pages, QList<QByteArray> {"/second.html"});
    QCOMPARE(strip.browser()->url().path(), QString("/second.html"));
}

void AdsStripTest::allowedAddressesOnly()
{
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    // A reply with a zip type, which the strip must not take as a download.
    server.serve("/file.zip", Reply(200, "PK").type("application/zip"));
    // A redirect from an allowed address to a local file.
    server.serve("/away", Reply(302).redirectTo("file:///etc/hostname"));
    Window w;
    qt::AdsStrip strip(w.panel);
    QWebEngineView* browser = strip.browser();
    // Made before any navigation, so even a refused address that started a load would be counted.
    QSignalSpy loaded(browser, &QWebEngineView::loadFinished);

    // Nothing the strip sees is kept on disk.
    QVERIFY(browser->page()->profile()->isOffTheRecord());
    // An address the program may not fetch is never loaded.
    strip.navigate(QStringLiteral("file:///etc/hostname"));
    // A plain-http address on a host other than the test server's.
    strip.navigate(QStringLiteral("http://vorlentix.example/soft_ads.html"));
    // A scheme other than http, even on the loopback address.
    strip.navigate(QStringLiteral("ftp://127.0.0.1/soft_ads.html"));
    // Gives any load that did start 200 ms to show up in the spy.
    QTest::qWait(200);
    QCOMPARE(loaded.size(), 0);
    QVERIFY(browser->url().isEmpty());

    QVERIFY(load(strip, server.base() + "/soft_ads.html"));
    loaded.clear();
    // The page sees no plugins.
    QCOMPARE(evaluate(browser, "String(navigator.plugins.length)"), QString("0"));
    // The page cannot go where the program may not: a local file, a plain-http host, a
    // redirect to a local file, a download.
    for (const char* target : {"file:///etc/hostname", "http://vorlentix.example/x", "/file.zip"}) {
        // Each address is set from inside the page. After 300 ms the strip must still show the ad
        // page.
        evaluate(browser, QStringLiteral("location.href = '%1'; 'sent'").arg(QLatin1String(target)));
        QTest::qWait(300);
        QCOMPARE(browser->url().path(), QString("/soft_ads.html"));
    }
    // A redirect there ends the navigation on an error page: never the file.
    QFile hostname(QStringLiteral("/etc/hostname"));
    // Read only to know what must not appear. If the file cannot be read, the check at the end is
    // skipped.
    const QString secret = hostname.open(QIODevice::ReadOnly) ? QString::fromUtf8(hostname.readAll()).trimmed() : QString();
    evaluate(browser, QStringLiteral("location.href = '/away'; 'sent'"));
    QTest::qWait(500);
    // The view stays on the http address of /away and never reaches a file URL.
    QCOMPARE(browser->url().scheme(), QString("http"));
    if (!secret.isEmpty())
        QVERIFY(!evaluate(browser, "document.documentElement.innerText").contains(secret));
}

void AdsStripTest::pageCannotTalkToTheUser()
{
    TestServer server;
    server.serve("/pushy.html", kPushyPage, "text/html");
    server.serve("/ad.html", kAdPage, "text/html");
    Window w;
    qt::AdsStrip strip(w.panel);
    w.window.show();
    // Waits until the window is on screen, so the before snapshot holds the test's own window.
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    const QSet<QWidget*> before = shownWindows();
    QWebEngineView* browser = strip.browser();
    // A window that comes up anyway is noted and closed, so a modal one cannot hang the test.
    QStringList appeared;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Any top-level widget shown since the snapshot counts: its class name is recorded and it
        // is closed.
        for (QWidget* shown : shownWindows() - before) {
            appeared << QString::fromLatin1(shown->metaObject()->className());
            shown->close();
        }
    });
    // Checks every 50 ms.
    watch.start(50);

    QVERIFY(load(strip, server.base() + "/pushy.html"));
    // Notification.requestPermission answers asynchronously. Its result is the last one the script
    // sets before the click.
    QTRY_VERIFY_WITH_TIMEOUT(!evaluate(browser, "String(window.results.notification || '')").isEmpty(), 10000);
    // The file chooser under a real click.
    QTRY_VERIFY_WITH_TIMEOUT(browser->focusProxy() != nullptr, 10000);
    // (100, 30) lies inside the file input, which covers 400 by 60 pixels from the page's top-left
    // corner.
    QTest::mouseClick(browser->focusProxy(), Qt::LeftButton, {}, QPoint(100, 30));
    // The click reached the input, so a chooser would have been asked for.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(browser, "String(window.results.fileClicked)"), QString("yes"), 10000);
    // Leaves time for a change event that must not come.
    QTest::qWait(300);

    // Every question answered "no" at once, without a window.
    QCOMPARE(evaluate(browser, "window.results.alert"), QString("undefined"));
    QCOMPARE(evaluate(browser, "window.results.confirm"), QString("false"));
    QCOMPARE(evaluate(browser, "window.results.prompt"), QString("null"));
    QCOMPARE(evaluate(browser, "window.results.open"), QString("null"));
    QCOMPARE(evaluate(browser, "window.results.notification"), QString("denied"));
    // Error code 1 is the Geolocation API's permission-denied code.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(browser, "String(window.results.geolocation)"), QString("error 1"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(evaluate(browser, "String(window.results.camera)"), QString("refused"), 10000);
    // No file was chosen, so the chooser gave nothing back.
    QCOMPARE(evaluate(browser, "String(window.results.file)"), QString("undefined"));
    QCOMPARE(appeared, QStringList {});
    QCOMPARE(shownWindows(), before);
    // The page's window.open fetched nothing.
    QCOMPARE(server.requestedPaths().count("/ad.html"), 0);
    // And the program still answers: its own timers run.
    bool fired = false;
    // A zero-delay timer that only fires if the event loop is still running.
    QTimer::singleShot(0, [&] { fired = true; });
    QTRY_VERIFY(fired);
    // After all of this the strip still shows the same page.
    QCOMPARE(browser->url().path(), QString("/pushy.html"));
}

void AdsStripTest::noContextMenuOverTheBrowser_data()
{
    // what names the event to build. overBrowser picks the browser's input child or the list.
    // swallowed says whether the event is kept from its target.
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("overBrowser");
    QTest::addColumn<bool>("swallowed");
    // Over the browser, right-button mouse events, context menu requests, the Menu key and
    // Shift+F10 are all swallowed.
    QTest::newRow("right press") << "right press" << true << true;
    QTest::newRow("right release") << "right release" << true << true;
    QTest::newRow("right double click") << "right double" << true << true;
    QTest::newRow("context menu request") << "context" << true << true;
    QTest::newRow("Menu key") << "menu key" << true << true;
    QTest::newRow("Shift+F10") << "shift f10" << true << true;
    // F10 without Shift, and the left and middle buttons, get through.
    QTest::newRow("F10 alone") << "f10" << true << false;
    QTest::newRow("left press") << "left press" << true << false;
    QTest::newRow("left double click") << "left double" << true << false;
    QTest::newRow("middle press") << "middle press" << true << false;
    // Over the list, nothing is swallowed.
    QTest::newRow("right press over the list") << "right press" << false << false;
    QTest::newRow("Menu key over the list") << "menu key" << false << false;
    QTest::newRow("context request over the list") << "context" << false << false;
}

void AdsStripTest::noContextMenuOverTheBrowser()
{
    QFETCH(QString, what);
    QFETCH(bool, overBrowser);
    QFETCH(bool, swallowed);
    TestServer server;
    server.serve("/soft_ads.html", kAdPage, "text/html");
    Window w;
    qt::AdsStrip strip(w.panel);
    w.window.show();
    QVERIFY(load(strip, server.base() + "/soft_ads.html"));
    QTRY_VERIFY_WITH_TIMEOUT(strip.browser()->focusProxy() != nullptr, 10000);

    // The browser draws into a child widget of its own; that is where input goes.
    QWidget* target = overBrowser ? strip.browser()->focusProxy() : w.list;
    // The row would prove nothing if the focus proxy were the view itself.
    QVERIFY(!overBrowser || target != strip.browser());
    // The local point (5, 5) and its screen position, which the events carry.
    const QPointF at(5, 5), global = target->mapToGlobal(at);
    // A release event reports no buttons still held. A press or double click reports the button it
    // names.
    const auto mouse = [&](QEvent::Type type, Qt::MouseButton button) -> std::unique_ptr<QEvent> {
        return std::make_unique<QMouseEvent>(type, at, global, button,
                                             type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                                             Qt::NoModifier);
    };
    std::unique_ptr<QEvent> event;
    // Any what not matched by the earlier branches falls through to F10 without modifiers.
    if (what == "right press")
        event = mouse(QEvent::MouseButtonPress, Qt::RightButton);
    else if (what == "right release")
        event = mouse(QEvent::MouseButtonRelease, Qt::RightButton);
    else if (what == "right double")
        event = mouse(QEvent::MouseButtonDblClick, Qt::RightButton);
    else if (what == "left press")
        event = mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    else if (what == "left double")
        event = mouse(QEvent::MouseButtonDblClick, Qt::LeftButton);
    else if (what == "middle press")
        event = mouse(QEvent::MouseButtonPress, Qt::MiddleButton);
    else if (what == "context")
        event = std::make_unique<QContextMenuEvent>(QContextMenuEvent::Keyboard, at.toPoint(), global.toPoint());
    else if (what == "menu key")
        event = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Menu, Qt::NoModifier);
    else if (what == "shift f10")
        event = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    else
        event = std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_F10, Qt::NoModifier);

    // Calls the decision function directly, with the browser, the target and the event, before the
    // event is sent.
    QCOMPARE(qt::opensContextMenu(strip.browser(), target, event.get()), swallowed);

    // Sent through the application, the strip's filter keeps it from its target.
    Seen seen({event->type()});
    target->installEventFilter(&seen);
    // sendEvent delivers the event synchronously, so the count is final when it returns.
    QApplication::sendEvent(target, event.get());
    QCOMPARE(seen.count, swallowed ? 0 : 1);
}

void AdsStripTest::filterGoesWithTheStrip()
{
    Window w;
    auto strip = std::make_unique<qt::AdsStrip>(w.panel);
    // A widget beside the browser, inside the same panel.
    QWidget* inner = new QWidget(w.panel);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    // Created after the strip already exists, yet still covered. The test expects the filter to
    // apply to widgets that come into being later.
    QWidget* browserChild = new QWidget(strip->browser());
    Seen seen({QEvent::MouseButtonPress});
    browserChild->installEventFilter(&seen);
    QApplication::sendEvent(browserChild, &press);
    // A right press on a child of the browser never reaches it.
    QCOMPARE(seen.count, 0);

    // A widget beside the browser keeps its right button.
    Seen beside({QEvent::MouseButtonPress});
    inner->installEventFilter(&beside);
    QApplication::sendEvent(inner, &press);
    QCOMPARE(beside.count, 1);

    // Removed with the strip: nothing is swallowed any more.
    strip.reset();
    QApplication::sendEvent(inner, &press);
    // The second press now reaches the widget beside the browser, so the count is 2.
    QCOMPARE(beside.count, 2);
}

void AdsStripTest::hiddenStripLeavesNoGap()
{
    QWidget parent;
    auto* column = new QVBoxLayout(&parent);
    auto* panel = new QFrame(&parent);
    auto* row = new QHBoxLayout;
    // Margins of 1 at top and bottom would leave a 2-pixel band even with the panel hidden.
    row->setContentsMargins(4, 1, 4, 1);
    row->addWidget(panel);
    column->addLayout(row);
    // Hiding the panel also clears the margins of the row that holds it.
    qt::showStrip(*panel, false);
    QVERIFY(panel->isHidden());
    QCOMPARE(row->contentsMargins(), QMargins());
    // Showing it again brings back the margins as they were: 4, 1, 4, 1.
    qt::showStrip(*panel, true);
    QVERIFY(!panel->isHidden());
    QCOMPARE(row->contentsMargins(), QMargins(4, 1, 4, 1));
}

int main(int argc, char** argv)
{
    // Runs before the QApplication is built. main is written out by hand so that this call can
    // come first.
    qt::prepareBrowser();
    QApplication app(argc, argv);
    AdsStripTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ads_strip_test.moc"
