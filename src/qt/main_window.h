// The Linux program's main window: the list with its tool bar and status bar, the title
// panel, the ad strip and the tray icon. It only shows and asks; what each action does is
// decided by the controller it owns.
#pragma once

#include "app/main_view.h"
#include "app/window_controller.h"
#include "qt/site_list_model.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QFileSystemWatcher;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTableView;

namespace vorlentix::qt {

class AdsStrip;
class LinkLabel;
class SiteEditorDialog;

// The modal parts, replaceable so that tests drive the window without anything modal; and
// what the desktop decides (a tray, the event loop's end), which tests choose. An empty
// `trayShown` or `quit` asks the desktop and leaves the application's event loop.
struct Dialogs {
    std::function<void(QWidget* owner, const app::Message&)> message;
    std::function<bool(SiteEditorDialog&, app::SiteEditor&)> editor;
    std::function<app::Answer(QWidget* owner, const app::Message&)> ask = nullptr;
    std::function<bool()> trayShown = nullptr;
    std::function<void()> quit = nullptr;
};
Dialogs realDialogs();

class MainWindow final : public QMainWindow, public app::MainView {
    Q_OBJECT
public:
    // `withAdsStrip`: the strip's browser exists (off in tests that must reach nothing).
    MainWindow(app::WindowEnvironment environment, bool withAdsStrip, Dialogs dialogs = realDialogs(),
               QWidget* parent = nullptr);
    ~MainWindow() override;

    app::WindowController& controller() { return *controller_; }

    // app::MainView
    void rowsReset() override;
    void rowsInserted(int first, int count) override;
    void rowsRemoved(int first, int count) override;
    void rowsChanged(int first, int count) override;
    int selectedRow() const override;
    void selectRow(int row) override;
    void setCaption(const std::string& caption) override;
    void setStatusText(app::StatusPanel panel, const std::string& text) override;
    void setStatusHint(app::StatusPanel panel, const std::string& hint) override;
    void setRowCommandsEnabled(bool enabled) override;
    void setProgress(bool visible, std::int64_t position, std::int64_t maximum) override;
    void setTrayHint(const std::string& hint) override;
    void showBalloon(const app::Balloon& balloon) override;
    void hideToTray() override;
    void showFromTray() override;
    void showMessage(const app::Message& message) override;
    app::Answer askYesNoCancel(const app::Message& message) override;
    bool trayAvailable() const override;
    bool runEditor(app::SiteEditor& editor) override;
    void adsNavigate(const std::string& url) override;
    void adsRefresh() override;
    void adsLayout(const app::AdsLayout& layout) override;
    void setAdsTimer(bool running) override;
    void openUrl(const std::string& url) override;
    void quit() override;

    // Parts the Qt tests look at.
    QTableView* list() const { return list_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* trayMenu() const { return trayMenu_; }
    QLabel* countsPanel() const { return countsPanel_; }
    QLabel* notePanel() const { return notePanel_; }
    QLabel* hostsSizePanel() const { return hostsSizePanel_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QFrame* adsPanel() const { return adsPanel_; }
    SiteListModel& model() { return model_; }
    QFileSystemWatcher* filesWatcher() const { return filesWatcher_; }

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTitlePanel();
    void buildToolBar();
    void buildList();
    void buildStatusBar();
    QLabel* statusPanel(app::StatusPanel panel) const;
    void buildTray();
    void watchFiles();
    QToolButton* addToolButton(app::Command command);
    void placeTitleButtons();
    QWidget* boxOwner(const app::Message& message);
    void restorePlace();
    void savePlace() const;
    void showBalloonWhenPlaced(const app::Balloon& balloon, int triesLeft);

    SiteListModel model_;
    Dialogs dialogs_;
    // Title panel
    QFrame* titlePanel_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    LinkLabel* homePageLink_ = nullptr;
    QToolButton* aboutButton_ = nullptr;
    QToolButton* exitButton_ = nullptr;
    // Tool bar
    QFrame* toolBar_ = nullptr;
    std::vector<std::pair<app::Command, QToolButton*>> toolButtons_;
    QTableView* list_ = nullptr;
    // The ad strip: the panel, and the browser inside it when there is one.
    QFrame* adsPanel_ = nullptr;
    std::unique_ptr<AdsStrip> adsStrip_;
    QStatusBar* statusBar_ = nullptr;
    QLabel* countsPanel_ = nullptr;
    QLabel* notePanel_ = nullptr;
    // At the bar's right end, shown only while it has something to say.
    QLabel* hostsSizePanel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QTimer* adsTimer_ = nullptr;
    QTimer* checkTimer_ = nullptr;
    // With a keeper: its writes (and anyone's) to the two files, reported once they settle.
    QFileSystemWatcher* filesWatcher_ = nullptr;
    QTimer* filesSettled_ = nullptr;
    std::unique_ptr<SiteEditorDialog> editorDialog_;
    std::unique_ptr<app::WindowController> controller_;
    bool shown_ = false;
};

} // namespace vorlentix::qt
