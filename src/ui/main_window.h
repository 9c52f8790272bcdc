// The main window: the site list with its tool bar and status bar, the ad strip, the tray
// icon with its menu and balloons, and the two minute timers. The files are read and
// written by the core; the window asks, shows and recounts.
#pragma once

#include "blocklist/block_session.h"
#include "online/update_window.h"
#include "online/updater.h"
#include "ui/message_boxes.h"
#include "ui/site_list_model.h"
#include "ui/window_environment.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTreeView;
class QWebEngineView;

namespace vorlentix {

namespace online {
class AdsStrip;
}

class LinkLabel;
class TEditF;

class TForm1 final : public QMainWindow, public online::UpdateWindow {
    Q_OBJECT
public:
    // Runs the creation steps: reads the hosts file and merges the saved site list.
    explicit TForm1(WindowEnvironment environment, QWidget* parent = nullptr);
    ~TForm1() override;

    // The site editor the add and edit commands open.
    void setEditor(TEditF* editor) { editF_ = editor; }

    // Title panel
    QFrame* sPanel1;
    QLabel* sLabelFX1;
    LinkLabel* sWebLabel1;
    QToolButton* tbAbout;
    QToolButton* tbExit;
    // Tool bar
    QFrame* sToolBar1;
    QToolButton* tbAdd;
    QToolButton* tbDel;
    QToolButton* tbEdit;
    QToolButton* tbClear;
    QToolButton* tbApply;
    // The site entries
    QTreeView* List;
    // The ad strip; its browser fills it one pixel inside (none when the window is offline).
    QFrame* pAds;
    QWebEngineView* WB = nullptr;
    // Status bar: counts, notes and the download's progress.
    QStatusBar* sbBottom;
    QLabel* sbPanel0;
    QLabel* sbPanel1;
    QProgressBar* pbUpdate;
    // Tray icon and its menu
    QSystemTrayIcon* JvTrayIcon1;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N6;
    QAction* L1;
    QAction* N4;
    QAction* N3;
    QTimer* TimerAds;
    QTimer* TimerCheck;

    // What the editor does ("Add" or "Edit") and the site being edited.
    QString Mode;
    QString old;

    // Lst, HostList, the List store and the count.
    BlockSession& session() { return session_; }
    SiteListModel& model() { return model_; }
    const WindowEnvironment& environment() const { return env_; }
    LocalDateTime now() const { return env_.clock(); }

    // The selected row, or -1.
    int selectedRow() const;
    void selectRow(int row);

    // Handlers.
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void tbAddClick();
    void tbDelClick();
    void tbEditClick();
    void tbClearClick();
    void tbApplyClick();
    void ListKeyDown(int Key);
    void ListItemChecked(int row);
    void sbBottomClick();
    void tbAboutClick();
    void tbExitClick();
    void N1Click() override;
    void N6Click();
    void L1Click();
    void TimerAdsTimer();
    void TimerCheckTimer();

    void LoadSiteList();
    void SaveSiteList(bool showMessages);
    void Check();
    void ShowBalloon(const QString& title, const QString& txt, TBalloonType tb, int tdelay) override;

    // Reloads the page the strip shows: the commands call it where the strip refreshes.
    void RefreshAds();
    // Sizes the window and the strip from AdsWidth and AdsHeight.
    void UpdateAds() override;
    // The strip navigates to AdsURL.
    void LoadAds() override;
    // The update check; with `showResult` it reports what it found.
    void CheckUpdates(bool showResult);

signals:
    // A balloon was clicked.
    void JvTrayIcon1BalloonClick();
    // Where the ad strip and the update check plug in.
    void adsReloadRequested();
    void updateCheckRequested(bool showResult);

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // What the update check and download do to the window.
    void setCaption(const QString& caption) override;
    QProgressBar* progressBar() override;
    void setStatusText(const QString& text) override;
    void showMessage(const QString& text) override;
    void terminate() override;

private:
    void buildTitlePanel();
    void buildToolBar();
    void buildList();
    void buildStatusBar();
    void buildTray();
    void FormCreate();
    void repairHosts(int row);
    void editSelected(int row);
    template <class Handler>
    void guarded(Handler&& handler)
    {
        reportErrors(env_.boxes, this, std::forward<Handler>(handler));
    }

    WindowEnvironment env_;
    BlockSession session_;
    SiteListModel model_;
    TEditF* editF_ = nullptr;
    std::unique_ptr<online::AdsStrip> ads_;
    // The update download (WebCopy1) and the hand-over.
    online::Updater updater_{*this};
    bool shown_ = false;
    // A tick that waits for its message box keeps later ticks out.
    bool tickRunning_ = false;
};

} // namespace vorlentix
