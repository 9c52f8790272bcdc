// The Windows program's main window: title panel, tool bar, the virtual list, the ad strip,
// the status bar with its progress bar, the tray icon and the two minute timers. It shows
// what the controller tells it and turns every user action into one call on the controller.
#pragma once

#include "app/main_view.h"
#include "app/window_controller.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

namespace vorlentix::win32 {

class AdsStrip;
class Win32Dispatcher;

class MainWindow final : public app::MainView {
public:
    static constexpr const wchar_t* kClassName = L"Vorlentix.MainWindow";

    MainWindow(HINSTANCE instance, app::WindowEnvironment environment, std::shared_ptr<Win32Dispatcher> dispatcher);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }
    // The first showing: the controller's notices and update check, then the window.
    void show();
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
    void setRowCommandsEnabled(bool enabled) override;
    void setProgress(bool visible, std::int64_t position, std::int64_t maximum) override;
    void setTrayHint(const std::string& hint) override;
    void showBalloon(const app::Balloon& balloon) override;
    void hideToTray() override;
    void showFromTray() override;
    void showMessage(const app::Message& message) override;
    bool runEditor(app::SiteEditor& editor) override;
    void adsNavigate(const std::string& url) override;
    void adsRefresh() override;
    void adsLayout(const app::AdsLayout& layout) override;
    void setAdsTimer(bool running) override;
    void openUrl(const std::string& url) override;
    void quit() override;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onNotify(const NMHDR& header);
    void onCommand(int id, int code, HWND from);
    LRESULT onListDraw(NMLVCUSTOMDRAW& draw);
    void onTrayMessage(LPARAM event);
    bool toolBarKey(WPARAM key);
    void showTrayMenu();
    void buildControls();
    void buildToolBar();
    void buildList();
    void buildStatusBar();
    void addTrayIcon();
    void applyFonts();
    void layout();
    void relayoutStatusBar();
    void setListCount();
    void toggleRow(int row);
    int scale(int pixels) const;

    HINSTANCE instance_;
    std::shared_ptr<Win32Dispatcher> dispatcher_;
    HWND window_ = nullptr;
    HWND homePageLink_ = nullptr;
    HWND aboutButton_ = nullptr;
    HWND exitButton_ = nullptr;
    HWND toolBar_ = nullptr;
    HWND list_ = nullptr;
    HWND adsPanel_ = nullptr;
    HWND statusBar_ = nullptr;
    HWND progressBar_ = nullptr;
    HWND toolTips_ = nullptr;
    HWND editorDialog_ = nullptr;
    HFONT font_ = nullptr;
    HFONT titleFont_ = nullptr;
    HFONT linkFont_ = nullptr;
    HBRUSH titleBrush_ = nullptr;
    HIMAGELIST toolImages_ = nullptr;
    HICON appIcon_ = nullptr;
    HICON smallAppIcon_ = nullptr;
    HICON aboutIcon_ = nullptr;
    HICON exitIcon_ = nullptr;
    HMENU trayMenu_ = nullptr;
    std::vector<HBITMAP> menuBitmaps_;
    UINT dpi_ = 96;
    UINT taskbarCreated_ = 0;
    bool trayAdded_ = false;
    bool shown_ = false;
    std::wstring trayHint_ = L"Vorlentix";
    std::wstring statusTexts_[2];
    // The ad strip's size as the manifest asks it, in pixels at 96 DPI; hidden when empty.
    app::AdsLayout adsLayout_ {true, 439, 65, 0, 0};
    int baseClientHeight_ = 392;
    int baseClientWidth_ = 447;
    // The texts of the row the list view asks for; valid until its next question.
    int cachedRow_ = -1;
    std::wstring cachedSite_;
    std::wstring cachedUntil_;
    bool cachedChecked_ = false;
    std::unique_ptr<AdsStrip> adsStrip_;
    std::unique_ptr<app::WindowController> controller_;
};

} // namespace vorlentix::win32
