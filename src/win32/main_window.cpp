#include "win32/main_window.h"

#include "app/app_texts.h"
#include "app/window_layout.h"
#include "blocklist/block_status.h"
#include "win32/ads_strip.h"
#include "win32/resource_ids.h"
#include "win32/site_editor_dialog.h"
#include "win32/single_instance.h"
#include "win32/wide_text.h"
#include "win32/win32_dispatcher.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

namespace vorlentix::win32 {
namespace {

// Sizes as laid out, in pixels at 96 DPI.
using namespace app::layout;
constexpr COLORREF kTitleBand = RGB(0xe4, 0xf4, 0xd6);

enum : UINT_PTR { kAdsTimer = 1, kCheckTimer = 2, kBalloonTimer = 3 };
enum : UINT { kTrayMessage = WM_APP + 2 };
enum : int {
    kAddCommand = 1001,
    kDeleteCommand,
    kEditCommand,
    kClearCommand,
    kApplyCommand,
    kAboutCommand,
    kExitCommand,
    kShowWindowCommand,
    kCheckUpdatesCommand,
    kHomePageCommand,
    kHomePageLink,
    kList,
    kStatusBar,
};
constexpr UINT kTrayIconId = 1;

std::wstring wide(std::string_view text)
{
    return widen(text);
}

HICON loadIcon(HINSTANCE instance, int id, int size)
{
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

UINT dpiOf(HWND window)
{
    // GetDpiForWindow exists from Windows 10 on; older systems have one DPI for all.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && window)
        if (const UINT dpi = getDpi(window))
            return dpi;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void addToolTip(HWND tips, HWND owner, HWND tool, const std::wstring& text)
{
    TOOLINFOW info {};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

// The title panel's buttons show the hand, as links do.
LRESULT CALLBACK handCursor(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_SETCURSOR) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// A menu picture from an icon.
HBITMAP menuBitmap(HINSTANCE instance, int id, int size)
{
    HICON icon = loadIcon(instance, id, size);
    if (!icon)
        return nullptr;
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // On the menu's own colour, so that every system draws it the same, opaque.
    const RECT area {0, 0, size, size};
    FillRect(dc, &area, GetSysColorBrush(COLOR_MENU));
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    DestroyIcon(icon);
    return bitmap;
}

void copyTruncated(wchar_t* target, std::size_t capacity, const std::wstring& text)
{
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.c_str(), length, target);
    target[length] = L'\0';
}

} // namespace

MainWindow::MainWindow(HINSTANCE instance, app::WindowEnvironment environment,
                       std::shared_ptr<Win32Dispatcher> dispatcher)
    : instance_(instance), dispatcher_(std::move(dispatcher))
{
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance_;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    windowClass.hIcon = appIcon_ = loadIcon(instance_, IDI_APP, GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = smallAppIcon_ = loadIcon(instance_, IDI_APP, GetSystemMetrics(SM_CXSMICON));
    RegisterClassExW(&windowClass);
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    titleBrush_ = CreateSolidBrush(kTitleBand);

    // A fixed single frame with minimise and close, no maximise.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, wide(app::text::kStartCaption).c_str(), style,
                              CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, nullptr,
                              instance_, this);
    dpi_ = dpiOf(window_);
    buildControls();

    RECT outer {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
    const int baseHeight = outer.bottom - outer.top;
    RECT scaled {0, 0, scale(kClientWidth), scale(kClientHeight)};
    AdjustWindowRectEx(&scaled, style, FALSE, WS_EX_CONTROLPARENT);
    SetWindowPos(window_, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
    addTrayIcon();

    dispatcher_->attach(window_);
    controller_ = std::make_unique<app::WindowController>(*this, std::move(environment));
    controller_->create(baseHeight);
    SetTimer(window_, kAdsTimer, kTimerInterval, nullptr);
    SetTimer(window_, kCheckTimer, kTimerInterval, nullptr);
}

MainWindow::~MainWindow()
{
    if (trayAdded_) {
        NOTIFYICONDATAW data {};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = kTrayIconId;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    adsStrip_.reset();
    controller_.reset();
    if (window_)
        DestroyWindow(window_);
    for (HFONT font : {font_, titleFont_, linkFont_})
        if (font)
            DeleteObject(font);
    if (toolImages_)
        ImageList_Destroy(toolImages_);
    for (HICON icon : {appIcon_, smallAppIcon_, aboutIcon_, exitIcon_})
        if (icon)
            DestroyIcon(icon);
    if (trayMenu_)
        DestroyMenu(trayMenu_);
    if (titleBrush_)
        DeleteObject(titleBrush_);
    for (HBITMAP bitmap : menuBitmaps_)
        if (bitmap)
            DeleteObject(bitmap);
}

int MainWindow::scale(int pixels) const
{
    return MulDiv(pixels, static_cast<int>(dpi_), 96);
}

// ---- building ----

void MainWindow::buildControls()
{
    toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                0, 0, 0, 0, window_, nullptr, instance_, nullptr);
    SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, 600);

    const std::wstring link = L"<a>" + wide(app::text::kHomePageText) + L"</a>";
    homePageLink_ = CreateWindowExW(0, WC_LINK, link.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | LWS_RIGHT, 0, 0,
                                    0, 0, window_, reinterpret_cast<HMENU>(kHomePageLink), instance_, nullptr);
    const auto iconButton = [&](int command, const wchar_t* hint) {
        HWND button = CreateWindowExW(0, WC_BUTTONW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_ICON | BS_FLAT, 0,
                                      0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(command)),
                                      instance_, nullptr);
        addToolTip(toolTips_, window_, button, hint);
        SetWindowSubclass(button, handCursor, 0, 0);
        return button;
    };
    aboutButton_ = iconButton(kAboutCommand, L"О программе");
    exitButton_ = iconButton(kExitCommand, L"Выход");

    buildToolBar();
    buildList();
    adsPanel_ = CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE | SS_WHITEFRAME | WS_CLIPCHILDREN, 0, 0,
                                0, 0, window_, nullptr, instance_, nullptr);
    adsStrip_ = std::make_unique<AdsStrip>(adsPanel_);
    buildStatusBar();
    applyFonts();
    // Tab order: the list, the tool bar, then the title panel's link and buttons.
    HWND previous = list_;
    for (HWND next : {toolBar_, homePageLink_, aboutButton_, exitButton_}) {
        SetWindowPos(next, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = next;
    }

    trayMenu_ = CreatePopupMenu();
    AppendMenuW(trayMenu_, MF_STRING, kShowWindowCommand, L"Показать окно");
    AppendMenuW(trayMenu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(trayMenu_, MF_STRING, kCheckUpdatesCommand, L"Проверить обновления");
    AppendMenuW(trayMenu_, MF_STRING, kHomePageCommand, L"Домашняя страница");
    AppendMenuW(trayMenu_, MF_STRING, kAboutCommand, L"О программе");
    AppendMenuW(trayMenu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(trayMenu_, MF_STRING, kExitCommand, L"Выйти");
    // Drawn bold, and what a double click on the tray icon does.
    SetMenuDefaultItem(trayMenu_, kShowWindowCommand, FALSE);
    const int menuIcon = GetSystemMetrics(SM_CXSMICON);
    const std::pair<int, int> pictures[] = {{kShowWindowCommand, IDI_SHOW}, {kCheckUpdatesCommand, IDI_UPDATE},
                                            {kHomePageCommand, IDI_HOME},   {kAboutCommand, IDI_ABOUT},
                                            {kExitCommand, IDI_EXIT}};
    for (const auto& [command, icon] : pictures) {
        MENUITEMINFOW item {};
        item.cbSize = sizeof item;
        item.fMask = MIIM_BITMAP;
        item.hbmpItem = menuBitmaps_.emplace_back(menuBitmap(instance_, icon, menuIcon));
        SetMenuItemInfoW(trayMenu_, static_cast<UINT>(command), FALSE, &item);
    }
}

void MainWindow::buildToolBar()
{
    // Reached with Tab; the arrows move between its buttons and Enter or Space presses one.
    toolBar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS
                                   | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN,
                               0, 0, 0, 0, window_, nullptr, instance_, nullptr);
    SendMessageW(toolBar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
}

void MainWindow::buildList()
{
    // Virtual: the rows stay the controller's entries, the view asks only for those it draws.
    list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, nullptr,
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL
                                | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                            0, 0, 0, 0, window_, reinterpret_cast<HMENU>(kList), instance_, nullptr);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_DOUBLEBUFFER
                                                 | LVS_EX_INFOTIP | LVS_EX_LABELTIP);
    // The check boxes are the entries' state: the list asks for them like the texts.
    ListView_SetCallbackMask(list_, LVIS_STATEIMAGEMASK);
    LVCOLUMNW column {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(L"Сайт");
    column.cx = 250;
    ListView_InsertColumn(list_, 0, &column);
    column.pszText = const_cast<wchar_t*>(L"Заблокирован до");
    column.cx = 150;
    ListView_InsertColumn(list_, 1, &column);
}

void MainWindow::buildStatusBar()
{
    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(kStatusBar), instance_, nullptr);
    addToolTip(toolTips_, window_, statusBar_, wide(app::text::kStatusBarHint));
    progressBar_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, 0, 0, 0, 0, statusBar_, nullptr,
                                   instance_, nullptr);
    statusTexts_[0] = wide(statusText(0, 0));
}

void MainWindow::applyFonts()
{
    for (HFONT font : {font_, titleFont_, linkFont_})
        if (font)
            DeleteObject(font);
    const auto makeFont = [&](int pixels, int weight, bool underline, const wchar_t* face) {
        return CreateFontW(-scale(pixels), 0, 0, 0, weight, FALSE, underline, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face);
    };
    font_ = makeFont(11, FW_NORMAL, false, L"Tahoma");
    titleFont_ = makeFont(19, FW_BOLD, false, L"Segoe UI Symbol");
    linkFont_ = makeFont(13, FW_NORMAL, false, L"Tahoma");
    for (HWND control : {toolBar_, list_, statusBar_, aboutButton_, exitButton_})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    SendMessageW(homePageLink_, WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_), TRUE);

    // Icons at this DPI's size.
    const int iconSize = scale(16);
    for (HICON icon : {aboutIcon_, exitIcon_})
        if (icon)
            DestroyIcon(icon);
    aboutIcon_ = loadIcon(instance_, IDI_ABOUT, iconSize);
    exitIcon_ = loadIcon(instance_, IDI_EXIT, iconSize);
    SendMessageW(aboutButton_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(aboutIcon_));
    SendMessageW(exitButton_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(exitIcon_));

    // The tool bar's buttons: rebuilt with the image list of this size.
    while (SendMessageW(toolBar_, TB_BUTTONCOUNT, 0, 0) > 0)
        SendMessageW(toolBar_, TB_DELETEBUTTON, 0, 0);
    if (toolImages_)
        ImageList_Destroy(toolImages_);
    toolImages_ = ImageList_Create(iconSize, iconSize, ILC_COLOR32 | ILC_MASK, 5, 0);
    for (int id : {IDI_ADD, IDI_DELETE, IDI_EDIT, IDI_CLEAR, IDI_APPLY}) {
        HICON icon = loadIcon(instance_, id, iconSize);
        ImageList_AddIcon(toolImages_, icon);
        DestroyIcon(icon);
    }
    SendMessageW(toolBar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolImages_));
    struct Button {
        int image;
        int command;
        const wchar_t* caption;
    };
    static constexpr Button buttons[] = {
        {0, kAddCommand, L"Добавить"}, {1, kDeleteCommand, L"Удалить"}, {2, kEditCommand, L"Изменить"},
        {-1, 0, nullptr},              {3, kClearCommand, L"Очистить"}, {-1, 0, nullptr},
        {4, kApplyCommand, L"Применить"}, {-1, 0, nullptr},
    };
    for (const Button& b : buttons) {
        TBBUTTON button {};
        if (b.caption) {
            button.iBitmap = b.image;
            button.idCommand = b.command;
            button.fsState = TBSTATE_ENABLED;
            button.fsStyle = BTNS_BUTTON | BTNS_SHOWTEXT;
            // The last button may grow past its 82 pixels where the system's font is wider
            // than Tahoma, instead of cutting "Применить" short.
            if (b.command == kApplyCommand)
                button.fsStyle |= BTNS_AUTOSIZE;
            button.iString = reinterpret_cast<INT_PTR>(b.caption);
        } else {
            button.iBitmap = scale(8);
            button.fsStyle = BTNS_SEP;
        }
        SendMessageW(toolBar_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
    }
    SendMessageW(toolBar_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(scale(82), scale(104)));
    SendMessageW(toolBar_, TB_SETBUTTONSIZE, 0, MAKELPARAM(scale(82), scale(24)));
    cachedRow_ = -1;
}

void MainWindow::addTrayIcon()
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = smallAppIcon_;
    copyTruncated(data.szTip, std::size(data.szTip), trayHint_);
    trayAdded_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // Mouse messages as they come, and the balloon's click.
    data.uVersion = NOTIFYICON_VERSION;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
}

void MainWindow::layout()
{
    RECT client;
    GetClientRect(window_, &client);
    const int width = client.right;
    const int height = client.bottom;
    // The title panel's parts keep their distance from the right edge.
    const int right = width - scale(kClientWidth);
    MoveWindow(homePageLink_, scale(237) + right, scale(12), scale(144), scale(18), TRUE);
    MoveWindow(aboutButton_, scale(391) + right, scale(9), scale(23), scale(22), TRUE);
    MoveWindow(exitButton_, scale(417) + right, scale(9), scale(23), scale(22), TRUE);
    MoveWindow(toolBar_, scale(3), scale(kTitleHeight + 3), width - scale(6), scale(kToolBarHeight), TRUE);

    const int statusTop = height - scale(kStatusHeight);
    MoveWindow(statusBar_, 0, statusTop, width, scale(kStatusHeight), TRUE);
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
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    const int listTop = scale(kTitleHeight + 3 + kToolBarHeight + 3 + 4);
    MoveWindow(list_, scale(4), listTop, width - scale(8), std::max(0, listBottom - scale(1) - listTop), TRUE);
    // The last column takes what is left of the width. Computed here: the list's own
    // "use header" sizing may measure every row, and there can be 700,000.
    ListView_SetColumnWidth(list_, 0, scale(250));
    RECT inside;
    GetClientRect(list_, &inside);
    ListView_SetColumnWidth(list_, 1, std::max(scale(150), static_cast<int>(inside.right) - scale(250)));
    relayoutStatusBar();
}

void MainWindow::relayoutStatusBar()
{
    // The counts stay readable at any size: the first panel grows with its text.
    HDC dc = GetDC(statusBar_);
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE size {};
    GetTextExtentPoint32W(dc, statusTexts_[0].c_str(), static_cast<int>(statusTexts_[0].size()), &size);
    SelectObject(dc, old);
    ReleaseDC(statusBar_, dc);
    const int first = std::max(scale(kCountsPanelWidth), static_cast<int>(size.cx) + scale(12));
    int edges[] = {first, first + scale(kNotePanelWidth), -1};
    SendMessageW(statusBar_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
    for (int panel = 0; panel < 2; ++panel)
        SendMessageW(statusBar_, SB_SETTEXTW, panel, reinterpret_cast<LPARAM>(statusTexts_[panel].c_str()));
    MoveWindow(progressBar_, scale(199), scale(3), scale(130), scale(14), TRUE);
}

// ---- showing ----

void MainWindow::show()
{
    if (!shown_) {
        shown_ = true;
        // Centred on the screen the window starts on.
        RECT frame;
        GetWindowRect(window_, &frame);
        MONITORINFO monitor {};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& area = monitor.rcWork;
        const int w = frame.right - frame.left;
        const int h = frame.bottom - frame.top;
        SetWindowPos(window_, nullptr, area.left + (area.right - area.left - w) / 2,
                     area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        controller_->firstShow();
    }
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    SetFocus(list_);
}

bool MainWindow::translate(MSG& message)
{
    if (editorDialog_ && IsDialogMessageW(editorDialog_, &message))
        return true;
    if (message.message == WM_KEYDOWN && message.hwnd == list_
        && (message.wParam == VK_RETURN || message.wParam == VK_INSERT || message.wParam == VK_DELETE)) {
        // The list's own keys, before the dialog navigation takes Enter for itself.
        const app::ListKey key = message.wParam == VK_RETURN   ? app::ListKey::Enter
                                 : message.wParam == VK_INSERT ? app::ListKey::Insert
                                                               : app::ListKey::Delete;
        controller_->listKey(key);
        return true;
    }
    if (message.message == WM_KEYDOWN && message.hwnd == toolBar_ && toolBarKey(message.wParam))
        return true;
    return IsDialogMessageW(window_, &message) != FALSE;
}

bool MainWindow::toolBarKey(WPARAM key)
{
    // The tool bar is reached with Tab: the arrows move between its enabled buttons, Enter
    // and Space press the one that is lit.
    const int count = static_cast<int>(SendMessageW(toolBar_, TB_BUTTONCOUNT, 0, 0));
    int hot = static_cast<int>(SendMessageW(toolBar_, TB_GETHOTITEM, 0, 0));
    const auto usable = [&](int index) {
        TBBUTTON button {};
        SendMessageW(toolBar_, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button));
        return !(button.fsStyle & BTNS_SEP) && (button.fsState & TBSTATE_ENABLED);
    };
    if (key == VK_LEFT || key == VK_RIGHT) {
        const int step = key == VK_RIGHT ? 1 : -1;
        for (int i = 1; i <= count; ++i) {
            const int next = ((hot < 0 ? (step > 0 ? -1 : 0) : hot) + step * i + count) % count;
            if (usable(next)) {
                SendMessageW(toolBar_, TB_SETHOTITEM, next, 0);
                break;
            }
        }
        return true;
    }
    if (key == VK_RETURN || key == VK_SPACE) {
        if (hot < 0 || !usable(hot))
            return true;
        TBBUTTON button {};
        SendMessageW(toolBar_, TB_GETBUTTON, hot, reinterpret_cast<LPARAM>(&button));
        onCommand(button.idCommand, BN_CLICKED, toolBar_);
        return true;
    }
    return false;
}

// ---- the window procedure ----

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->controller_)
        return DefWindowProcW(window, message, wParam, lParam);
    try {
        return self->handle(message, wParam, lParam);
    } catch (const std::exception& error) {
        // No exception crosses the message loop: the standard error report instead.
        MessageBoxW(window, widen(error.what()).c_str(), L"Vorlentix", MB_OK | MB_ICONERROR);
    } catch (...) {
        MessageBoxW(window, L"Unknown error", L"Vorlentix", MB_OK | MB_ICONERROR);
    }
    return 0;
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    app::WindowController& c = *controller_;
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        // Explorer started again: the icon has to be added anew.
        addTrayIcon();
        return 0;
    }
    if (message == SingleInstance::showRequest()) {
        c.showWindowClicked();
        return 0;
    }
    switch (message) {
    case Win32Dispatcher::kTasksWaiting:
        dispatcher_->runPosted();
        return 0;
    case kTrayMessage:
        onTrayMessage(lParam);
        return 0;
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY:
        return onNotify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_TIMER:
        switch (wParam) {
        case kAdsTimer: c.adsTimerFired(); break;
        case kCheckTimer: c.checkTimerFired(); break;
        case kBalloonTimer: {
            KillTimer(window_, kBalloonTimer);
            NOTIFYICONDATAW data {};
            data.cbSize = sizeof data;
            data.hWnd = window_;
            data.uID = kTrayIconId;
            data.uFlags = NIF_INFO;
            Shell_NotifyIconW(NIM_MODIFY, &data);
            break;
        }
        }
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xfff0) == SC_MINIMIZE) {
            // Straight to the tray: no minimised frame is left behind.
            c.minimized();
            return 0;
        }
        break;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED) {
            c.minimized();
            return 0;
        }
        layout();
        return 0;
    case WM_CLOSE:
        c.closeRequested();
        return 0;
    case WM_QUERYENDSESSION:
        // The system is ending the session: let it.
        return TRUE;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wParam);
        applyFonts();
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        layout();
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window_, &paint);
        RECT client;
        GetClientRect(window_, &client);
        RECT title {0, 0, client.right, scale(kTitleHeight)};
        FillRect(dc, &title, titleBrush_);
        HGDIOBJ old = SelectObject(dc, titleFont_);
        SetBkMode(dc, TRANSPARENT);
        RECT text {scale(9), scale(5), scale(9 + 120), scale(5 + 31)};
        RECT shadow = text;
        OffsetRect(&shadow, 1, 1);
        SetTextColor(dc, RGB(0xa8, 0xd0, 0x90));
        DrawTextW(dc, L"Vorlentix", -1, &shadow, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SetTextColor(dc, RGB(0x2f, 0x6a, 0x18));
        DrawTextW(dc, L"Vorlentix", -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        EndPaint(window_, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        // The link and the two buttons sit on the title panel's band. They get the stock DC
        // brush in the band's colour, not the band's own brush: some link controls (Wine's)
        // delete the brush they are given after painting, and a stock object cannot be
        // deleted. With its own brush gone, the band lost its colour at the next paint
        // (after a restore from the tray) while the link kept a box of it.
        if (const HWND control = reinterpret_cast<HWND>(lParam);
            control == homePageLink_ || control == aboutButton_ || control == exitButton_) {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, kTitleBand);
            SetDCBrushColor(dc, kTitleBand);
            return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
        }
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void MainWindow::onCommand(int id, int code, HWND from)
{
    app::WindowController& c = *controller_;
    if (from && code != BN_CLICKED)
        return;
    switch (id) {
    case kAddCommand: c.addClicked(); break;
    case kDeleteCommand: c.deleteClicked(); break;
    case kEditCommand: c.editClicked(); break;
    case kClearCommand: c.clearClicked(); break;
    case kApplyCommand: c.applyClicked(); break;
    case kAboutCommand: c.aboutClicked(); break;
    case kExitCommand: c.exitClicked(); break;
    case kShowWindowCommand: c.showWindowClicked(); break;
    case kCheckUpdatesCommand: c.checkUpdatesClicked(); break;
    case kHomePageCommand: c.homePageClicked(); break;
    case IDOK:
        // Enter where no control takes it: in the list it edits, as the list's own Enter.
        if (GetFocus() == list_)
            c.listKey(app::ListKey::Enter);
        break;
    default: break;
    }
}

LRESULT MainWindow::onNotify(const NMHDR& header)
{
    app::WindowController& c = *controller_;
    if (header.hwndFrom == homePageLink_ && (header.code == NM_CLICK || header.code == NM_RETURN)) {
        c.homePageClicked();
        return 0;
    }
    if (header.code == TTN_GETDISPINFOW && header.hwndFrom != toolTips_) {
        // The tool bar's hints.
        auto& info = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header));
        switch (info.hdr.idFrom) {
        case kAddCommand: info.lpszText = const_cast<wchar_t*>(L"Добавить (Ins)"); break;
        case kDeleteCommand: info.lpszText = const_cast<wchar_t*>(L"Удалить (Del)"); break;
        case kEditCommand: info.lpszText = const_cast<wchar_t*>(L"Изменить"); break;
        case kClearCommand: info.lpszText = const_cast<wchar_t*>(L"Очистить список"); break;
        case kApplyCommand: info.lpszText = const_cast<wchar_t*>(L"Применить изменения"); break;
        default: break;
        }
        return 0;
    }
    if (header.hwndFrom == statusBar_ && header.code == NM_CLICK) {
        c.statusBarClicked();
        return 0;
    }
    if (header.hwndFrom != list_)
        return 0;
    switch (header.code) {
    case LVN_GETDISPINFOW: {
        auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
        LVITEMW& item = info.item;
        if (item.iItem < 0 || item.iItem >= c.rowCount())
            return 0;
        if (cachedRow_ != item.iItem) {
            const app::RowView row = c.row(item.iItem);
            cachedRow_ = item.iItem;
            cachedSite_ = widen(row.site);
            cachedUntil_ = widen(row.until);
            cachedChecked_ = row.checked;
        }
        if (item.mask & LVIF_TEXT)
            item.pszText = const_cast<wchar_t*>(item.iSubItem == 0 ? cachedSite_.c_str() : cachedUntil_.c_str());
        if (item.mask & LVIF_STATE) {
            item.state = INDEXTOSTATEIMAGEMASK(cachedChecked_ ? 2 : 1);
            item.stateMask = LVIS_STATEIMAGEMASK;
        }
        return 0;
    }
    case LVN_GETINFOTIPW: {
        auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
        if (tip.iItem >= 0 && tip.iItem < c.rowCount() && tip.cchTextMax > 0)
            copyTruncated(tip.pszText, static_cast<std::size_t>(tip.cchTextMax), widen(c.rowHint(tip.iItem)));
        return 0;
    }
    case NM_CUSTOMDRAW:
        return onListDraw(const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
    case NM_CLICK: {
        // A click on a row's check box switches it; the list does not do that by itself in
        // virtual mode.
        LVHITTESTINFO hit {};
        GetCursorPos(&hit.pt);
        ScreenToClient(list_, &hit.pt);
        if (ListView_HitTest(list_, &hit) >= 0 && (hit.flags & LVHT_ONITEMSTATEICON))
            toggleRow(hit.iItem);
        return 0;
    }
    case NM_DBLCLK: {
        const auto& activate = reinterpret_cast<const NMITEMACTIVATE&>(header);
        LVHITTESTINFO hit {};
        hit.pt = activate.ptAction;
        if (activate.iItem >= 0 && ListView_HitTest(list_, &hit) >= 0 && !(hit.flags & LVHT_ONITEMSTATEICON))
            c.editClicked();
        return 0;
    }
    case LVN_KEYDOWN: {
        const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(header);
        if (key.wVKey == VK_SPACE) {
            const int row = selectedRow();
            if (row >= 0)
                toggleRow(row);
        }
        return 0;
    }
    default: return 0;
    }
}

void MainWindow::toggleRow(int row)
{
    if (row < 0 || row >= controller_->rowCount())
        return;
    controller_->rowChecked(row, !controller_->row(row).checked);
    cachedRow_ = -1;
    ListView_RedrawItems(list_, row, row);
}

LRESULT MainWindow::onListDraw(NMLVCUSTOMDRAW& draw)
{
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
        const int row = static_cast<int>(draw.nmcd.dwItemSpec);
        // An expired temporary block keeps its text but is drawn greyed.
        if (row >= 0 && row < controller_->rowCount() && controller_->row(row).expired)
            draw.clrText = GetSysColor(COLOR_GRAYTEXT);
        return CDRF_DODEFAULT;
    }
    default: return CDRF_DODEFAULT;
    }
}

void MainWindow::onTrayMessage(LPARAM event)
{
    switch (LOWORD(event)) {
    case WM_LBUTTONDBLCLK: controller_->showWindowClicked(); break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: showTrayMenu(); break;
    case NIN_BALLOONUSERCLICK: controller_->balloonClicked(); break;
    default: break;
    }
}

void MainWindow::showTrayMenu()
{
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if the window is in front.
    SetForegroundWindow(window_);
    const int command = TrackPopupMenu(trayMenu_, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0,
                                       window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    if (command)
        onCommand(command, 0, nullptr);
}

// ---- app::MainView ----

void MainWindow::setListCount()
{
    cachedRow_ = -1;
    ListView_SetItemCountEx(list_, controller_ ? controller_->rowCount() : 0, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    InvalidateRect(list_, nullptr, FALSE);
}

void MainWindow::rowsReset()
{
    setListCount();
}

void MainWindow::rowsInserted(int, int)
{
    setListCount();
}

void MainWindow::rowsRemoved(int first, int)
{
    const int selected = selectedRow();
    setListCount();
    if (selected >= first)
        ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
}

void MainWindow::rowsChanged(int first, int count)
{
    cachedRow_ = -1;
    // Only the rows on screen are drawn again: redrawing a range visits every row in it,
    // and a recount reports all 700,000.
    const int top = ListView_GetTopIndex(list_);
    const int last = std::min(first + count, top + ListView_GetCountPerPage(list_) + 1) - 1;
    const int from = std::max(first, top);
    if (from <= last)
        ListView_RedrawItems(list_, from, last);
}

int MainWindow::selectedRow() const
{
    return ListView_GetNextItem(list_, -1, LVNI_SELECTED);
}

void MainWindow::selectRow(int row)
{
    if (row < 0) {
        ListView_SetItemState(list_, -1, 0, LVIS_SELECTED);
        return;
    }
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list_, row, FALSE);
}

void MainWindow::setCaption(const std::string& caption)
{
    SetWindowTextW(window_, widen(caption).c_str());
}

void MainWindow::setStatusText(app::StatusPanel panel, const std::string& text)
{
    statusTexts_[panel == app::StatusPanel::Counts ? 0 : 1] = widen(text);
    relayoutStatusBar();
}

void MainWindow::setRowCommandsEnabled(bool enabled)
{
    for (int command : {kDeleteCommand, kEditCommand, kClearCommand})
        SendMessageW(toolBar_, TB_ENABLEBUTTON, command, MAKELPARAM(enabled, 0));
}

void MainWindow::setProgress(bool visible, std::int64_t position, std::int64_t maximum)
{
    // Counted in kibibytes, so that any package size fits the bar's range.
    const LONG_PTR style = GetWindowLongPtrW(progressBar_, GWL_STYLE);
    if (maximum <= 0) {
        SetWindowLongPtrW(progressBar_, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(progressBar_, PBM_SETMARQUEE, visible, 30);
    } else {
        SetWindowLongPtrW(progressBar_, GWL_STYLE, style & ~PBS_MARQUEE);
        SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(maximum / 1024));
        SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(std::min(position, maximum) / 1024), 0);
    }
    ShowWindow(progressBar_, visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::setTrayHint(const std::string& hint)
{
    trayHint_ = widen(hint);
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_TIP;
    copyTruncated(data.szTip, std::size(data.szTip), trayHint_);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

void MainWindow::showBalloon(const app::Balloon& balloon)
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = NIF_INFO;
    if (balloon.cancelPrevious)
        Shell_NotifyIconW(NIM_MODIFY, &data);
    static constexpr DWORD kinds[] = {NIIF_NONE, NIIF_ERROR, NIIF_INFO, NIIF_WARNING};
    copyTruncated(data.szInfoTitle, std::size(data.szInfoTitle), widen(balloon.title));
    copyTruncated(data.szInfo, std::size(data.szInfo), widen(balloon.text));
    data.dwInfoFlags = kinds[balloon.type];
    data.uTimeout = static_cast<UINT>(balloon.ms);
    Shell_NotifyIconW(NIM_MODIFY, &data);
    // Short balloons are taken away after their time; longer ones are left to the system.
    if (balloon.ms < 10000)
        SetTimer(window_, kBalloonTimer, static_cast<UINT>(std::max(balloon.ms, 1)), nullptr);
}

void MainWindow::hideToTray()
{
    // Hidden, not minimised: the window and its task-bar button go, the tray icon stays.
    ShowWindow(window_, SW_HIDE);
}

void MainWindow::showFromTray()
{
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
}

void MainWindow::showMessage(const app::Message& message)
{
    static constexpr UINT icons[] = {0, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONWARNING};
    HWND owner = nullptr;
    if (message.owned)
        owner = editorDialog_ ? editorDialog_ : window_;
    // A box owned by a hidden window would be hidden too: then it stands on its own.
    if (owner && !IsWindowVisible(owner))
        owner = nullptr;
    MessageBoxW(owner, widen(message.text).c_str(), widen(message.caption).c_str(),
                MB_OK | icons[static_cast<int>(message.icon)] | (owner ? 0 : MB_TASKMODAL | MB_SETFOREGROUND));
}

bool MainWindow::runEditor(app::SiteEditor& editor)
{
    const bool accepted = runSiteEditor(instance_, window_, editor, editorDialog_);
    // Back to the list, where the added or edited row is selected.
    SetFocus(list_);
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
    if (layout.visible && layout.windowWidth > 0 && layout.windowHeight > 0) {
        // The width is the client's, as in the Linux program: the strip keeps its margins and
        // the manifest's width; the height grows by what the strip grows.
        RECT frame;
        RECT client;
        GetWindowRect(window_, &frame);
        GetClientRect(window_, &client);
        const int frameHeight = (frame.bottom - frame.top) - client.bottom;
        const int baseFrameHeight = MulDiv(frameHeight, 96, static_cast<int>(dpi_));
        const int clientWidth = scale(layout.windowWidth);
        const int clientHeight = scale(layout.windowHeight - baseFrameHeight);
        const int frameWidth = (frame.right - frame.left) - client.right;
        SetWindowPos(window_, nullptr, 0, 0, clientWidth + frameWidth, clientHeight + frameHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    this->layout();
}

void MainWindow::setAdsTimer(bool running)
{
    if (running)
        SetTimer(window_, kAdsTimer, kTimerInterval, nullptr);
    else
        KillTimer(window_, kAdsTimer);
}

void MainWindow::openUrl(const std::string& url)
{
    ShellExecuteW(nullptr, nullptr, widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void MainWindow::quit()
{
    PostQuitMessage(0);
}

} // namespace vorlentix::win32
