// The Windows program's main window: title panel, tool bar, the virtual list, the ad strip,
// the status bar with its progress bar, the tray icon and the two minute timers. It shows
// what the controller tells it and turns every user action into one call on the controller.
// The controls are objects of their own; this class keeps the window class, the layout and
// what the controller asks of the view.
#pragma once

#include "app/main_view.h"
#include "app/window_controller.h"
#include "app/window_layout.h"
#include "win32/dialogs.h"
#include "win32/owned_handles.h"
#include "win32/window_base.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

namespace vorlentix::win32 {

class AdsStrip;
class FileWatcher;
class SiteListView;
class StatusBar;
class TitlePanel;
class ToolBar;
class TrayIcon;
class Win32Dispatcher;

class MainWindow final : public Window, public app::MainView {
public:
    static constexpr const wchar_t* kClassName = L"Vorlentix.MainWindow";
    // The setup and the uninstaller send this to the window they find by its class name
    // (also while it is hidden to the tray): the program ends at once and writes nothing.
    // setup.nsi sends the same number.
    static constexpr UINT kEndRequest = WM_APP + 16;
    // The file watcher's notice that the files may have changed.
    static constexpr UINT kFilesChanged = WM_APP + 17;

    // `withAdsStrip`: the strip's browser exists (off in tests that must reach nothing).
    MainWindow(HINSTANCE instance, app::WindowEnvironment environment, std::shared_ptr<Win32Dispatcher> dispatcher,
               bool withAdsStrip = true, Dialogs dialogs = realDialogs());
    ~MainWindow() override;

    // The first showing: the controller's notices and update check, then the window.
    void show();
    const app::WindowController& controller() const { return *controller_; }
    // Keyboard navigation between the window's controls; true when the message was used.
    bool translate(MSG& message);

    // ---- app::MainView ----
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

private:
    bool ready() const override { return controller_ != nullptr; }
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void onCommand(int id, int code, HWND from) override;
    void buildControls();
    void applyFonts();
    void layout();
    // The least client size: the first size, grown to what the ad strip needs.
    SIZE leastClient() const;
    SIZE leastFrame() const;
    HWND boxOwner(bool owned) const;
    int scale(int pixels) const { return scaled(pixels, dpi_); }

    HINSTANCE instance_;
    std::shared_ptr<Win32Dispatcher> dispatcher_;
    bool withAdsStrip_;
    Dialogs dialogs_;
    OwnedIcon appIcon_;
    OwnedIcon smallAppIcon_;
    OwnedFont font_;
    HWND toolTips_ = nullptr;
    HWND adsPanel_ = nullptr;
    HWND editorDialog_ = nullptr;
    std::unique_ptr<TitlePanel> title_;
    std::unique_ptr<ToolBar> toolBar_;
    std::unique_ptr<SiteListView> list_;
    std::unique_ptr<StatusBar> statusBar_;
    std::unique_ptr<TrayIcon> tray_;
    UINT dpi_ = 96;
    DWORD style_ = 0;
    bool shown_ = false;
    // Ended by the setup or the uninstaller: nothing more is kept, not even the placement.
    bool ending_ = false;
    // The client size the strip asks for (96 DPI), beyond the first size.
    SIZE stripClient_ {0, 0};
    // The ad strip's size as the manifest asks it, in pixels at 96 DPI; hidden when empty.
    app::AdsLayout adsLayout_ {true, app::layout::kAdsWidth, app::layout::kAdsHeight, 0, 0};
    std::unique_ptr<AdsStrip> adsStrip_;
    std::unique_ptr<app::WindowController> controller_;
    // Made after the controller, which names the files; gone before it.
    std::unique_ptr<FileWatcher> watcher_;
};

} // namespace vorlentix::win32
