// The advertising strip: a web page from the maker's server in a browser that fills its
// panel. The page can show itself and nothing more: no dialogs, no file chooser, no context
// menu, no pop-up windows, no downloads, no printing, no full screen, no permissions, and
// navigation only to allowed addresses. No page gets scroll bars.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QEvent;
class QWebEngineView;
class QWidget;

namespace vorlentix::qt {

class AdsStrip {
public:
    // Creates the browser inside `panel`, one pixel inside its edge.
    explicit AdsStrip(QWidget* panel);
    ~AdsStrip();
    AdsStrip(const AdsStrip&) = delete;
    AdsStrip& operator=(const AdsStrip&) = delete;

    QWebEngineView* browser() const { return browser_; }

    // A new navigation to `url`; an address the strip may not load leaves it as it is.
    void navigate(const QString& url);
    // Reloads the page shown now, which after a click on a link is not the ad page.
    void refresh();

private:
    QWebEngineView* browser_;
    QObject* contextMenuFilter_;
};

// The browser's needs that must be met before the application object exists: shared GL
// contexts. Its renderers always run in their sandbox.
void prepareBrowser();

// Whether this process may have a browser. Not as root: Chromium runs no sandbox for root,
// and a page from the network is never shown with root's rights; the strip stays empty.
bool browserMayRun();

// Shows or hides the strip's panel with its margins, so a hidden strip leaves no gap.
void showStrip(QWidget& panel, bool shown);

// True when `event` for `receiver` would open the browser's context menu: a right-button
// press, release or double click over the browser (which draws into child widgets of its
// own), the Menu key or Shift+F10, or a context-menu request. Such events are swallowed.
bool opensContextMenu(const QWidget* browser, QObject* receiver, const QEvent* event);

} // namespace vorlentix::qt
