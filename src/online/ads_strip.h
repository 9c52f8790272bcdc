// The advertising strip: a web page from the maker's server in the browser WB, which fills
// the panel pAds. It shows web pages only: no plugins, no local files, no pop-up windows,
// no downloads, and no scroll bars on any page.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QEvent;
class QWebEngineView;
class QWidget;

namespace vorlentix::online {

class AdsStrip {
public:
    // Creates WB inside `pAds` (one pixel inside its edge).
    explicit AdsStrip(QWidget* pAds);

    QWebEngineView* WB;

    // A new navigation to `url`; an address the strip may not load leaves it as it is.
    void LoadAds(const QString& url);
    // Reloads the page shown now, which after a click on a link is not the ad page.
    void Refresh();
    // Takes the scroll bars off the document shown now; runs after every load.
    void WBDocumentComplete();

private:
    QWidget* pAds_;
};

// The browser's needs that must be met before the application object exists: shared GL
// contexts, and on POSIX, where the program runs as root, no renderer sandbox (Chromium
// cannot start one for root).
void prepareBrowser();

// Sizes the window and the strip for an ad of `adsWidth` x `adsHeight`. The window's
// height is measured as BaseHeight was taken: height = BaseHeight + adsHeight - 64, width =
// adsWidth + 8, so that the strip between its 4-pixel side margins is adsWidth wide. 0x0
// hides the strip and leaves the window as it is; the status bar stays at the bottom.
void UpdateAds(QWidget& window, QWidget& pAds, int adsWidth, int adsHeight, int baseHeight);

// True when `event` for `receiver` is a right-button press or release over `browser` (the
// browser draws into child widgets of its own): such events are swallowed, so its context
// menu never opens. Other buttons, double clicks and other widgets pass.
bool MouseHookProc(const QWidget* browser, QObject* receiver, const QEvent* event);

// MouseHook: installed on the application at creation, so it sees every mouse event of the
// user-interface thread before any widget does; removed when destroyed.
class MouseHookFilter final : public QObject {
public:
    explicit MouseHookFilter(QWidget* browser);
    ~MouseHookFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> browser_;
};

} // namespace vorlentix::online
