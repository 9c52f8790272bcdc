/*
 * Builds and drives the advertising browser: AdsStrip puts a QWebEngineView with a restricted
 * AdsPage inside the panel, loads only addresses isAllowedUrl accepts and hides scroll bars after
 * each load; UpdateAds and showStrip size or hide the panel and its window, and MouseHookFilter
 * swallows right clicks over the browser for the whole application. prepareBrowser must run before
 * the QApplication is created.
 */
#include "online/ads_strip.h"

#include "online/download.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorlentix::online {
namespace {

bool isWebScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Web pages only: links may go to any http or https page; a redirect never leaves the
// rules the ad page itself is fetched by.
class AdsPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // Only main-frame redirects are checked against the current page's address; link clicks
        // and other navigations need just an http or https scheme, or about:blank.
        if (type == NavigationTypeRedirect && isMainFrame)
            return isAllowedRedirect(this->url(), url);
        return isWebScheme(url) || url == QUrl(QStringLiteral("about:blank"));
    }
    // No pop-up windows: a page that asks for one gets none.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

void restrict(QWebEngineSettings* settings)
{
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

} // namespace

AdsStrip::AdsStrip(QWidget* pAds) : pAds_(pAds)
{
    auto* layout = new QVBoxLayout(pAds_);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    WB = new QWebEngineView(pAds_);
    WB->setObjectName(QStringLiteral("WB"));
    // The default profile keeps nothing on disk; every download it is offered is refused.
    auto* page = new AdsPage(QWebEngineProfile::defaultProfile(), WB);
    restrict(page->settings());
    QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, WB,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    WB->setPage(page);
    layout->addWidget(WB);
    // Scroll bars are taken off after every finished load, successful or not, since the bool is
    // ignored.
    QObject::connect(WB, &QWebEngineView::loadFinished, WB, [this](bool) { WBDocumentComplete(); });
}

void AdsStrip::LoadAds(const QString& url)
{
    const QUrl address(url);
    if (isAllowedUrl(address))
        WB->load(address);
}

void AdsStrip::Refresh()
{
    WB->reload();
}

void AdsStrip::WBDocumentComplete()
{
    // Acts only when the document has a body; elements that scroll inside the page keep their own
    // overflow.
    WB->page()->runJavaScript(QStringLiteral(
        "if (document.body) { document.body.style.overflowX = 'hidden';"
        " document.body.style.overflowY = 'hidden'; }"));
}

namespace {

// The layout that holds `widget` directly, searched from `layout` down.
QLayout* layoutHolding(QLayout* layout, QWidget& widget)
{
    if (layout == nullptr)
        return nullptr;
    // Recursion descends through nested layouts only; a layout set on a child widget is not
    // searched.
    if (layout->indexOf(&widget) >= 0)
        return layout;
    for (int i = 0; i < layout->count(); ++i) {
        if (QLayout* found = layoutHolding(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

// The strip's margins go and come with it, so a hidden strip leaves no gap.
void showStrip(QWidget& pAds, bool shown)
{
    QLayout* row = pAds.parentWidget() ? layoutHolding(pAds.parentWidget()->layout(), pAds) : nullptr;
    // Margins change only when the strip is alone in its layout, so a row shared with other
    // widgets keeps its own margins.
    if (row != nullptr && row->count() == 1)
        row->setContentsMargins(shown ? QMargins(4, 1, 4, 1) : QMargins());
    pAds.setVisible(shown);
}

} // namespace

void prepareBrowser()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#ifndef _WIN32
    // An already set QTWEBENGINE_DISABLE_SANDBOX, whatever its value, is left as it is; runs as
    // any user but root keep the sandbox.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

void UpdateAds(QWidget& window, QWidget& pAds, int adsWidth, int adsHeight, int baseHeight)
{
    // Only 0x0 hides the strip; any other pair, even with one side zero, fixes both sizes. For a
    // 468x60 ad and baseHeight 300 the window becomes 476x296.
    if (adsWidth == 0 && adsHeight == 0) {
        showStrip(pAds, false);
        return;
    }
    pAds.setFixedSize(adsWidth, adsHeight);
    showStrip(pAds, true);
    window.setFixedSize(adsWidth + 8, baseHeight + adsHeight - 64);
}

bool MouseHookProc(const QWidget* browser, QObject* receiver, const QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    // Any other button, and a double click (a separate event type), returns false and reaches the
    // page.
    if (static_cast<const QMouseEvent*>(event)->button() != Qt::RightButton)
        return false;
    if (browser == nullptr || !receiver->isWidgetType())
        return false;
    const auto* widget = static_cast<const QWidget*>(receiver);
    // isAncestorOf covers the child widgets the view renders into, so clicks that land on them are
    // caught too.
    return widget == browser || browser->isAncestorOf(widget);
}

MouseHookFilter::MouseHookFilter(QWidget* browser) : browser_(browser)
{
    qApp->installEventFilter(this);
}

MouseHookFilter::~MouseHookFilter()
{
    // qApp is null once the application object is gone, so a filter that outlives it skips
    // removal.
    if (qApp != nullptr)
        qApp->removeEventFilter(this);
}

bool MouseHookFilter::eventFilter(QObject* watched, QEvent* event)
{
    // browser_ is a QPointer, so a destroyed browser reads as null and every event passes.
    return MouseHookProc(browser_, watched, event);
}

} // namespace vorlentix::online
