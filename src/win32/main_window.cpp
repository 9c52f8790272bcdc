/*
 * Builds and runs the program's main window: it creates the frame and its child controls, lays
 * them out at the window's DPI, and passes user input and timers to an app::WindowController. The
 * controller drives the window back through the app::MainView methods at the end of the file,
 * which forward to the list, status bar, tool bar, tray icon, ads strip and dialogs. The
 * constructor creates the parts in a fixed order: the window, the controls, the tray, the
 * controller and then the file watcher. The destructor tears them down in roughly the reverse
 * order. Sizes are given in 96-DPI units and converted with scale(), and the least size grows when
 * the ads strip asks for more room.
 */
#include "win32/main_window.h"

#include "app/app_texts.h"
#include "win32/ads_strip.h"
#include "win32/command_ids.h"
#include "win32/file_watcher.h"
#include "win32/resource_ids.h"
#include "win32/single_instance.h"
#include "win32/site_list_view.h"
#include "win32/status_bar.h"
#include "win32/title_panel.h"
#include "win32/tool_bar.h"
#include "win32/tray_icon.h"
#include "win32/wide_text.h"
#include "win32/win32_dispatcher.h"
#include "win32/window_placement.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>

namespace vorlentix::win32 {
namespace {

using namespace app::layout;

// Timer ids for WM_TIMER; setAdsTimer stops and restarts only kAdsTimer, so the check timer keeps
// running.
enum : UINT_PTR { kAdsTimer = 1, kCheckTimer = 2 };

} // namespace

MainWindow::MainWindow(HINSTANCE instance, app::WindowEnvironment environment,
                       std::shared_ptr<Win32Dispatcher> dispatcher, bool withAdsStrip, Dialogs dialogs)
    : instance_(instance), dispatcher_(std::move(dispatcher)), withAdsStrip_(withAdsStrip),
      dialogs_(std::move(dialogs)),
      appIcon_(loadIcon(instance, IDI_APP, GetSystemMetrics(SM_CXICON))),
      smallAppIcon_(loadIcon(instance, IDI_APP, GetSystemMetrics(SM_CXSMICON)))
{
    WNDCLASSEXW windowClass {};
    windowClass.hInstance = instance_;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    windowClass.hIcon = appIcon_.get();
    windowClass.hIconSm = smallAppIcon_.get();
    registerClass(windowClass);

    // A sizing frame: the list takes what the window grows by.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    style_ = style;
    // The last argument hands this object to the window's creation, so messages can reach
    // onMessage; the style is also kept in style_ for leastFrame.
    CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, widen(app::windowText::kStartCaption).c_str(), style,
                    CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr, instance_,
                    static_cast<Window*>(this));
    dpi_ = dpiOf(handle());
    buildControls();

    // baseHeight is the frame height at the unscaled client size, passed to the controller; the
    // window itself is then resized to the DPI-scaled client size.
    RECT outer {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
    const int baseHeight = outer.bottom - outer.top;
    RECT scaledFrame {0, 0, scale(kClientWidth), scale(kClientHeight)};
    AdjustWindowRectEx(&scaledFrame, style, FALSE, WS_EX_CONTROLPARENT);
    SetWindowPos(handle(), nullptr, 0, 0, scaledFrame.right - scaledFrame.left, scaledFrame.bottom - scaledFrame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layout();

    tray_ = std::make_unique<TrayIcon>(
        instance_, handle(), smallAppIcon_.get(),
        TrayIcon::Events {[this] { controller_->showWindowClicked(); },
                          [this](app::Command command) { controller_->run(command); },
                          [this] { controller_->balloonClicked(); }});

    dispatcher_->attach(handle());
    controller_ = std::make_unique<app::WindowController>(*this, std::move(environment));
    list_->attach(*controller_);
    if (!controller_->commandShown(app::Command::CheckUpdates))
        tray_->hideCommand(app::Command::CheckUpdates);
    // The controller is created before the watcher, because watchedPaths() supplies the paths it
    // watches.
    controller_->create(baseHeight);
    watcher_ = std::make_unique<FileWatcher>(handle(), kFilesChanged, controller_->watchedPaths());
    SetTimer(handle(), kAdsTimer, kTimerInterval, nullptr);
    SetTimer(handle(), kCheckTimer, kTimerInterval, nullptr);
}

MainWindow::~MainWindow()
{
    // The watcher goes first so that no further kFilesChanged notice arrives while the controller
    // is being torn down.
    watcher_.reset();
    // The placement is saved only for a window that was shown, and not when the program ends on
    // the setup's request.
    if (shown_ && !ending_ && handle())
        keepPlacement(handle());
    tray_.reset();
    adsStrip_.reset();
    controller_.reset();
    if (handle())
        DestroyWindow(handle());
}

// ---- building ----

void MainWindow::buildControls()
{
    const HWND window = handle();
    // One tool-tip window is shared by the title panel and the status bar; the 600-pixel maximum
    // width makes long tips wrap onto several lines.
    toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                0, 0, 0, 0, window, nullptr, instance_, nullptr);
    SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, 600);

    title_ = std::make_unique<TitlePanel>(instance_, window, toolTips_, [this] { controller_->homePageClicked(); });
    toolBar_ = std::make_unique<ToolBar>(instance_, window,
                                         [this](app::Command command) { controller_->run(command); });
    list_ = std::make_unique<SiteListView>(instance_, window, kList);
    adsPanel_ = CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE | SS_WHITEFRAME | WS_CLIPCHILDREN, 0, 0,
                                0, 0, window, nullptr, instance_, nullptr);
    if (withAdsStrip_)
        adsStrip_ = std::make_unique<AdsStrip>(adsPanel_);
    statusBar_ = std::make_unique<StatusBar>(instance_, window, toolTips_, kStatusBar,
                                             [this] { controller_->statusBarClicked(); });
    // Each control gets the notifications the frame receives from it.
    for (Control* control : std::initializer_list<Control*> {title_.get(), toolBar_.get(), list_.get(),
                                                              statusBar_.get()})
        reflectNotifications(*control);
    applyFonts();
    // Tab order: the list, the tool bar, then the title panel's link and buttons.
    HWND previous = list_->handle();
    for (HWND next : {toolBar_->handle(), title_->link(), title_->aboutButton(), title_->exitButton()}) {
        // Inserting each control after the previous one in z-order sets the order in which dialog
        // navigation moves the focus on Tab.
        SetWindowPos(next, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = next;
    }
}

void MainWindow::applyFonts()
{
    // The negative height asks for a character height of scale(11) pixels, so the text follows the
    // window's DPI; reset releases the previous font when the DPI changes.
    font_.reset(CreateFontW(-scale(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma"));
    for (HWND control : {toolBar_->handle(), list_->handle(), statusBar_->handle()})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
    title_->applyDpi(dpi_, font_.get());
    // The tool bar's buttons: rebuilt with the images of this size.
    toolBar_->rebuild(dpi_);
    // The list may cache row measurements that depend on the old font, so they are dropped.
    list_->forgetCachedRow();
}

void MainWindow::layout()
{
    const HWND window = handle();
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    title_->place(width, dpi_);
    // The tool bar sits under the title band with a 3-unit margin on each side, so it is 6 units
    // narrower than the client.
    MoveWindow(toolBar_->handle(), scale(3), scale(kTitleHeight + 3), width - scale(6), scale(kToolBarHeight), TRUE);

    const int statusTop = height - scale(kStatusHeight);
    MoveWindow(statusBar_->handle(), 0, statusTop, width, scale(kStatusHeight), TRUE);
    // The bottom edge of the list depends on the ads panel: just above the status bar, or just
    // above the panel when the panel is visible.
    int listBottom = statusTop - scale(1);
    if (adsLayout_.visible) {
        const int adsHeight = scale(adsLayout_.height);
        const int adsTop = statusTop - scale(1) - adsHeight;
        MoveWindow(adsPanel_, scale(4), adsTop, scale(adsLayout_.width), adsHeight, TRUE);
        if (adsStrip_)
            adsStrip_->resize();
        listBottom = adsTop - scale(1);
    }
    ShowWindow(adsPanel_, adsLayout_.visible ? SW_SHOW : SW_HIDE);
    // Parts moved with the width: the band and whatever they covered are drawn anew.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    // Title, 3, tool bar, 3 and 4 units: the list starts 10 units below the title and tool bar
    // heights added together.
    const int listTop = scale(kTitleHeight + 3 + kToolBarHeight + 3 + 4);
    // std::max keeps the height at 0 rather than negative when the window is too short for the
    // fixed bands.
    MoveWindow(list_->handle(), scale(4), listTop, width - scale(8), std::max(0, listBottom - scale(1) - listTop),
               TRUE);
    list_->sizeColumns(scale(kSiteColumnWidth), scale(kUntilColumnWidth));
    statusBar_->relayout(dpi_, font_.get());
}

SIZE MainWindow::leastClient() const
{
    // Each side is the larger of the base client size and the size the ads strip asked for, in
    // 96-DPI units, then scaled.
    return {scale(std::max<LONG>(kClientWidth, stripClient_.cx)), scale(std::max<LONG>(kClientHeight, stripClient_.cy))};
}

SIZE MainWindow::leastFrame() const
{
    const SIZE client = leastClient();
    RECT frame {0, 0, client.cx, client.cy};
    // The frame is computed with the same style and extended style the window was created with, so
    // WM_GETMINMAXINFO limits the outer size.
    AdjustWindowRectEx(&frame, style_, FALSE, WS_EX_CONTROLPARENT);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// ---- showing ----

void MainWindow::show()
{
    const HWND window = handle();
    // Placement and centring happen only on the first show; later calls only bring the window up
    // and focus the list.
    if (!shown_) {
        shown_ = true;
        int showCommand = SW_SHOW;
        if (auto kept = keptPlacement()) {
            // Where the user left it, never smaller than the first size.
            RECT& frame = kept->rcNormalPosition;
            const SIZE least = leastFrame();
            frame.right = std::max(frame.right, frame.left + least.cx);
            frame.bottom = std::max(frame.bottom, frame.top + least.cy);
            showCommand = kept->showCmd == SW_SHOWMAXIMIZED ? SW_SHOWMAXIMIZED : SW_SHOW;
            // The window is placed while still hidden; it becomes visible only after firstShow,
            // through the ShowWindow call below.
            kept->showCmd = SW_HIDE;
            SetWindowPlacement(window, &*kept);
        } else {
            // Centred on the screen the window starts on.
            RECT frame;
            GetWindowRect(window, &frame);
            MONITORINFO monitor {};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
            const RECT& area = monitor.rcWork;
            const int w = frame.right - frame.left;
            const int h = frame.bottom - frame.top;
            // Example: a work area from 0 to 1920 and a 600-pixel-wide frame give a left edge of
            // (1920 − 600) / 2 = 660.
            SetWindowPos(window, nullptr, area.left + (area.right - area.left - w) / 2,
                         area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
        controller_->firstShow();
        ShowWindow(window, showCommand);
    }
    // This runs on every call, including after the first-show branch, so the window is visible and
    // painted each time.
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    SetFocus(list_->handle());
}

bool MainWindow::translate(MSG& message)
{
    // The editor dialog, when open, handles its own keys and navigation first.
    if (editorDialog_ && IsDialogMessageW(editorDialog_, &message))
        return true;
    if (message.message == WM_KEYDOWN && message.hwnd == list_->handle()
        && (message.wParam == VK_RETURN || message.wParam == VK_INSERT || message.wParam == VK_DELETE)) {
        // The list's own keys, before the dialog navigation takes Enter for itself.
        const app::ListKey key = message.wParam == VK_RETURN   ? app::ListKey::Enter
                                 : message.wParam == VK_INSERT ? app::ListKey::Insert
                                                               : app::ListKey::Delete;
        controller_->listKey(key);
        return true;
    }
    // The tool bar can claim a key for itself before dialog navigation sees it.
    if (message.message == WM_KEYDOWN && message.hwnd == toolBar_->handle() && toolBar_->key(message.wParam))
        return true;
    // Anything left over goes to dialog navigation within the main window, such as Tab between
    // controls.
    return IsDialogMessageW(handle(), &message) != FALSE;
}

// ---- the window procedure ----

LRESULT MainWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND window = handle();
    app::WindowController& c = *controller_;
    // The tray icon's messages are handled first and end the message here.
    if (tray_ && tray_->handle(message, wParam, lParam))
        return 0;
    // The request from another start of the program, through SingleInstance, to bring this window
    // forward.
    if (message == SingleInstance::showRequest()) {
        c.showWindowClicked();
        return 0;
    }
    switch (message) {
    case kEndRequest:
        // With ending_ set, askYesNoCancel answers Cancel without asking, and the destructor does
        // not save the placement.
        ending_ = true;
        c.endRequested();
        return 0;
    case kFilesChanged:
        if (watcher_)
            watcher_->noticeTaken();
        c.filesChanged();
        return 0;
    case WM_GETMINMAXINFO: {
        const SIZE least = leastFrame();
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {least.cx, least.cy};
        return 0;
    }
    case Win32Dispatcher::kTasksWaiting:
        // Tasks posted to the dispatcher from other threads are run here, on the window's thread.
        dispatcher_->runPosted();
        return 0;
    case WM_TIMER:
        if (wParam == kAdsTimer)
            c.adsTimerFired();
        else if (wParam == kCheckTimer)
            c.checkTimerFired();
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the system command value are used by the system, so they are masked
        // off before comparing.
        if ((wParam & 0xfff0) == SC_MINIMIZE) {
            // Straight to the tray: no minimised frame is left behind.
            c.minimized();
            return 0;
        }
        break;
    case WM_SIZE:
        // A minimise that arrives here without going through WM_SYSCOMMAND also goes to the tray.
        if (wParam == SIZE_MINIMIZED) {
            c.minimized();
            return 0;
        }
        layout();
        return 0;
    case WM_CLOSE:
        // Alt+F4, the frame's close box: the controller hides to the tray, or ends the
        // program (asking about unapplied edits) where there is no tray.
        c.closeRequested();
        return 0;
    case WM_QUERYENDSESSION:
        // The system is ending the session: let it.
        return TRUE;
    case WM_DPICHANGED: {
        // The high word holds the new DPI; the fonts are rebuilt before moving to the suggested
        // rectangle, and layout() is then called again at the new scale.
        dpi_ = HIWORD(wParam);
        applyFonts();
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layout();
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        // Only the title band is drawn by the frame itself; the other areas belong to the child
        // controls.
        title_->paint(dc, client.right, dpi_);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        // The title panel supplies a brush for its own static and button controls; for any other
        // control the default handling applies.
        if (const auto brush = title_->colour(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)))
            return *brush;
        break;
    }
    return Window::onMessage(message, wParam, lParam);
}

void MainWindow::onCommand(int id, int code, HWND from)
{
    app::WindowController& c = *controller_;
    // Notifications from controls pass only when they are clicks; menu and accelerator commands
    // (no from window) always pass.
    if (from && code != BN_CLICKED)
        return;
    if (const auto command = commandOf(id))
        c.run(*command);
    else if (id == IDOK && GetFocus() == list_->handle())
        // Enter where no control takes it: in the list it edits, as the list's own Enter.
        c.listKey(app::ListKey::Enter);
}

// ---- app::MainView ----

void MainWindow::rowsReset()
{
    list_->resetCount();
}

void MainWindow::rowsInserted(int, int)
{
    // Inserting rows only changes the count the list shows, so the first and count arguments are
    // not needed.
    list_->resetCount();
}

void MainWindow::rowsRemoved(int first, int)
{
    list_->rowsRemoved(first);
}

void MainWindow::rowsChanged(int first, int count)
{
    list_->rowsChanged(first, count);
}

int MainWindow::selectedRow() const
{
    return list_->selectedRow();
}

void MainWindow::selectRow(int row)
{
    list_->selectRow(row);
}

void MainWindow::setCaption(const std::string& caption)
{
    SetWindowTextW(handle(), widen(caption).c_str());
}

void MainWindow::setStatusText(app::StatusPanel panel, const std::string& text)
{
    statusBar_->setText(panel, text);
}

void MainWindow::setStatusHint(app::StatusPanel panel, const std::string& hint)
{
    statusBar_->setHint(panel, hint);
}

void MainWindow::setRowCommandsEnabled(bool enabled)
{
    // Only commands flagged needsRows are switched; the other tool bar buttons stay as they are.
    for (const app::CommandInfo& command : app::kCommands)
        if (command.needsRows)
            toolBar_->setEnabled(command.command, enabled);
}

void MainWindow::setProgress(bool visible, std::int64_t position, std::int64_t maximum)
{
    statusBar_->setProgress(visible, position, maximum);
}

void MainWindow::setTrayHint(const std::string& hint)
{
    tray_->setHint(hint);
}

void MainWindow::showBalloon(const app::Balloon& balloon)
{
    tray_->showBalloon(balloon);
}

void MainWindow::hideToTray()
{
    // Hidden, not minimised: the window and its task-bar button go, the tray icon stays.
    ShowWindow(handle(), SW_HIDE);
}

void MainWindow::showFromTray()
{
    ShowWindow(handle(), IsIconic(handle()) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(handle());
}

HWND MainWindow::boxOwner(bool owned) const
{
    HWND owner = nullptr;
    if (owned)
        owner = editorDialog_ ? editorDialog_ : handle();
    // A box owned by a hidden window would be hidden too: then it stands on its own.
    if (owner && !IsWindowVisible(owner))
        owner = nullptr;
    return owner;
}

void MainWindow::showMessage(const app::Message& message)
{
    dialogs_.message(boxOwner(message.owned), message);
}

app::Answer MainWindow::askYesNoCancel(const app::Message& message)
{
    // The program is ending on the setup's request: nothing is asked any more.
    if (ending_ || !dialogs_.ask)
        return app::Answer::Cancel;
    return dialogs_.ask(boxOwner(message.owned), message);
}

bool MainWindow::trayAvailable() const
{
    return tray_ && tray_->added();
}

bool MainWindow::runEditor(app::SiteEditor& editor)
{
    // editorDialog_ is passed in so the dialog can record its handle, which translate uses for
    // keys while the editor runs.
    const bool accepted = dialogs_.editor(instance_, handle(), editor, editorDialog_);
    // Back to the list, where the added or edited row is selected.
    SetFocus(list_->handle());
    return accepted;
}

void MainWindow::adsNavigate(const std::string& url)
{
    if (adsStrip_)
        adsStrip_->navigate(url);
}

void MainWindow::adsRefresh()
{
    if (adsStrip_)
        adsStrip_->refresh();
}

void MainWindow::adsLayout(const app::AdsLayout& layout)
{
    adsLayout_ = layout;
    stripClient_ = {0, 0};
    if (layout.visible && layout.windowWidth > 0 && layout.windowHeight > 0) {
        // The width is the client's, as in the Linux program: the strip keeps its margins and
        // the manifest's width; the height grows by what the strip grows. That is the least
        // size now; a window the user made larger keeps its size.
        RECT frame;
        RECT client;
        GetWindowRect(handle(), &frame);
        GetClientRect(handle(), &client);
        // frameHeight is the caption and borders in pixels; MulDiv converts it to 96-DPI units.
        // Example: 45 pixels at 144 DPI gives 30, so a strip window height of 500 leaves a client
        // height of 470.
        const int frameHeight = (frame.bottom - frame.top) - client.bottom;
        const int baseFrameHeight = MulDiv(frameHeight, 96, static_cast<int>(dpi_));
        stripClient_ = {layout.windowWidth, layout.windowHeight - baseFrameHeight};
        const SIZE least = leastClient();
        // The window only grows to the new least size, and never when it is maximised; a larger
        // window keeps its size.
        if (!IsZoomed(handle()) && (client.right < least.cx || client.bottom < least.cy)) {
            const int frameWidth = (frame.right - frame.left) - client.right;
            SetWindowPos(handle(), nullptr, 0, 0, std::max<int>(client.right, least.cx) + frameWidth,
                         std::max<int>(client.bottom, least.cy) + frameHeight,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    this->layout();
}

void MainWindow::setAdsTimer(bool running)
{
    if (running)
        SetTimer(handle(), kAdsTimer, kTimerInterval, nullptr);
    else
        KillTimer(handle(), kAdsTimer);
}

void MainWindow::openUrl(const std::string& url)
{
    // A URL opened with the default verb goes to whatever the shell has registered for it.
    ShellExecuteW(nullptr, nullptr, widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void MainWindow::quit()
{
    // This posts WM_QUIT, which ends the thread's message loop; the window is destroyed later by
    // the destructor.
    PostQuitMessage(0);
}

} // namespace vorlentix::win32
