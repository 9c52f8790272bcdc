/*
 * Builds a web view inside a given panel whose page is fenced in. Navigation is limited to
 * addresses the online layer allows, and main-frame redirects are checked against the page's
 * current address. Dialogs, new windows, file choosers, permissions, full screen, file-system
 * access and downloads are refused. The AdsStrip constructor wires the pieces together: the fenced
 * page, restricted settings, a download canceller, a script that hides scroll bars after each
 * load, and an application-wide filter that swallows context-menu gestures over the browser. The
 * free functions handle what lies outside one strip: setup before QApplication exists, whether a
 * browser may run at all, and showing or hiding the panel with its margins.
 */
#include "qt/ads_strip.h"

#include "online/address.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorlentix::qt {
namespace {

// The online layer judges the fully encoded form of the address, as UTF-8 from toStdString.
bool allowed(const QUrl& url)
{
    return online::isAllowedAddress(url.toString(QUrl::FullyEncoded).toStdString());
}

// Web pages only, and a page cannot talk to the user: a page from the network has no
// business asking the user anything, nor reading their files.
class AdsPage final : public QWebEnginePage {
public:
    explicit AdsPage(QObject* parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, Feature feature) {
                    // Every feature request from any origin is answered as if the user had said
                    // no, so nothing is ever granted.
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        // printRequested is left unconnected: nothing prints.
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // Only a main-frame redirect is judged as a pair, the page's current address against the
        // target. Every other navigation, including a subframe's redirect, passes only if the
        // target is allowed on its own or is about:blank.
        if (type == NavigationTypeRedirect && isMainFrame)
            return online::isAllowedRedirect(this->url().toString(QUrl::FullyEncoded).toStdString(),
                                             url.toString(QUrl::FullyEncoded).toStdString());
        return allowed(url) || url == QUrl(QStringLiteral("about:blank"));
    }
    // Returning null means a request for a new window or tab opens nothing.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    // A confirm always answers no and a prompt is declined, with no box shown to the user.
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    // The page gets an empty list back, as if the chooser had been cancelled.
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }
};

// Switches off each capability a page could use beyond drawing itself.
void restrict(QWebEngineSettings* settings)
{
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
}

// Installed on the application while the strip lives, so it sees every event of the
// window's thread before any widget does.
class ContextMenuFilter final : public QObject {
public:
    // The filter is live from construction until destruction, because it installs itself at once.
    explicit ContextMenuFilter(QWidget* browser) : browser_(browser) { qApp->installEventFilter(this); }
    ~ContextMenuFilter() override
    {
        // qApp is null once the application object is gone, and then there is no filter list to
        // leave.
        if (qApp != nullptr)
            qApp->removeEventFilter(this);
    }

protected:
    // Returning true stops the event, so anything opensContextMenu flags never reaches its widget.
    bool eventFilter(QObject* watched, QEvent* event) override { return opensContextMenu(browser_, watched, event); }

private:
    // QPointer turns null when the browser is destroyed, and opensContextMenu then lets every
    // event through.
    QPointer<QWidget> browser_;
};

// The layout that holds `widget` directly, searched from `layout` down.
QLayout* layoutHolding(QLayout* layout, QWidget& widget)
{
    if (layout == nullptr)
        return nullptr;
    // The search is depth-first over nested layouts. For a panel in a horizontal row that is
    // itself added to a vertical column, the column misses the panel directly and the inner row is
    // returned.
    if (layout->indexOf(&widget) >= 0)
        return layout;
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* found = layoutHolding(layout->itemAt(i)->layout(), widget))
            return found;
    return nullptr;
}

} // namespace

AdsStrip::AdsStrip(QWidget* panel)
{
    auto* layout = new QVBoxLayout(panel);
    // One-pixel margins keep the browser just inside the panel's edge.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    browser_ = new QWebEngineView(panel);
    browser_->setObjectName(QStringLiteral("adsBrowser"));
    // This stops the view's own menu only; the filter made below also catches events sent to the
    // view's child widgets.
    browser_->setContextMenuPolicy(Qt::NoContextMenu);
    // The default profile keeps nothing on disk; every download it is offered is refused.
    auto* page = new AdsPage(browser_);
    restrict(page->settings());
    // The default profile is shared, so while the browser lives any download offered through it is
    // cancelled. The browser, as the connection's context, ends the connection with it.
    QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, browser_,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    browser_->setPage(page);
    layout->addWidget(browser_);
    // No page gets scroll bars, also after following a link.
    QObject::connect(browser_, &QWebEngineView::loadFinished, browser_, [view = browser_](bool) {
        // The style is set again after each load because every new document starts with its own
        // body; the script checks that a body exists first.
        view->page()->runJavaScript(QStringLiteral("if (document.body) { document.body.style.overflowX = 'hidden';"
                                                   " document.body.style.overflowY = 'hidden'; }"));
    });
    // This is made last, over a fully built browser. The destructor deletes it, which takes it off
    // the application.
    contextMenuFilter_ = new ContextMenuFilter(browser_);
}

AdsStrip::~AdsStrip()
{
    delete contextMenuFilter_;
}

void AdsStrip::navigate(const QString& url)
{
    const QUrl address(url);
    // An address that fails the check is ignored and the current page stays.
    if (allowed(address))
        browser_->load(address);
}

void AdsStrip::refresh()
{
    browser_->reload();
}

void prepareBrowser()
{
    // This must run before QApplication is constructed, since it is an application attribute Qt
    // WebEngine needs from the start.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool browserMayRun()
{
#ifdef _WIN32
    return true;
#else
    // An effective user id of 0 is root; any other user may have the browser.
    return ::geteuid() != 0;
#endif
}

void showStrip(QWidget& panel, bool shown)
{
    // A panel without a parent, or whose parent has no layout holding it, gets no margin change.
    QLayout* row = panel.parentWidget() ? layoutHolding(panel.parentWidget()->layout(), panel) : nullptr;
    // Margins change only when the panel is alone in its row. Shown gives 4 px at the sides and 1
    // px above and below; hidden gives zero, so the row takes no room.
    if (row != nullptr && row->count() == 1)
        row->setContentsMargins(shown ? QMargins(4, 1, 4, 1) : QMargins());
    panel.setVisible(shown);
}

bool opensContextMenu(const QWidget* browser, QObject* receiver, const QEvent* event)
{
    // Non-widget receivers, and every event once the browser is gone, pass untouched.
    if (browser == nullptr || !receiver->isWidgetType())
        return false;
    const auto* widget = static_cast<const QWidget*>(receiver);
    // The view draws into child widgets of its own, so events for its descendants count as well.
    if (widget != browser && !browser->isAncestorOf(widget))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // Each half of a right click is taken, so neither press nor release reaches the page.
        return static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
    case QEvent::ContextMenu:
        return true;
    case QEvent::KeyPress:
    // Both the shortcut check and the key press are taken, so neither path sees the Menu key or
    // Shift+F10.
    case QEvent::ShortcutOverride: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        return key->key() == Qt::Key_Menu
            || (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier));
    }
    default:
        return false;
    }
}

} // namespace vorlentix::qt
