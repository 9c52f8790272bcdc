/*
 * Keeps the owner window's notification-area icon: it adds the icon with kMessage as its callback
 * and adds it again when the shell announces TaskbarCreated. It also shows and hides balloons and
 * opens a popup menu built from kTrayMenu, with a bitmap beside each item. The owner's window
 * procedure passes its messages to handle, which turns double clicks, right clicks and balloon
 * clicks into the Events callbacks and claims the balloon timer. The destructor removes the icon
 * only when adding it succeeded.
 */
#include "win32/tray_icon.h"

#include "app/app_texts.h"
#include "win32/command_ids.h"
#include "win32/wide_text.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>

namespace vorlentix::win32 {
namespace {

// Together with the owner window, this id names the icon in every Shell_NotifyIcon call.
constexpr UINT kIconId = 1;
// A timer id on the owner window. handle claims every WM_TIMER with this id.
constexpr UINT_PTR kBalloonTimer = 3;

// A menu picture from an icon.
OwnedBitmap menuBitmap(HINSTANCE instance, int id, int size)
{
    const OwnedIcon icon = loadIcon(instance, id, size);
    if (!icon)
        return nullptr;
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    // A negative height makes the DIB top-down.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    OwnedBitmap bitmap(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap.get());
    // On the menu's own colour, so that every system draws it the same, opaque.
    const RECT area {0, 0, size, size};
    FillRect(dc, &area, GetSysColorBrush(COLOR_MENU));
    DrawIconEx(dc, 0, 0, icon.get(), size, size, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    // The bitmap is no longer selected into any DC when it is returned, so the menu can draw it.
    return bitmap;
}

} // namespace

TrayIcon::TrayIcon(HINSTANCE instance, HWND owner, HICON icon, Events events)
    : owner_(owner), icon_(icon), events_(std::move(events)),
      taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")), hint_(widen(app::windowText::kAppTitle)),
      menu_(CreatePopupMenu())
{
    // The pictures use the system's small-icon size.
    const int pictureSize = GetSystemMetrics(SM_CXSMICON);
    for (const app::CommandSlot& slot : app::kTrayMenu) {
        if (!slot) {
            AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const UINT id = static_cast<UINT>(commandId(*slot));
        // AppendMenuW copies the caption, so the temporary wide string may end with the statement.
        AppendMenuW(menu_.get(), MF_STRING, id, widen(app::info(*slot).caption).c_str());
        // The first is drawn bold, and is what a double click on the icon does.
        if (slot == app::kTrayMenu.front())
            SetMenuDefaultItem(menu_.get(), id, FALSE);
        MENUITEMINFOW info {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_BITMAP;
        // The menu only refers to the bitmaps, so they are kept in menuPictures_ for as long as
        // the menu lives.
        info.hbmpItem =
            menuPictures_.emplace_back(menuBitmap(instance, iconResource(app::info(*slot).picture), pictureSize))
                .get();
        SetMenuItemInfoW(menu_.get(), id, FALSE, &info);
    }
    add();
}

void TrayIcon::hideCommand(app::Command command)
{
    // The item leaves the menu, but its bitmap stays in menuPictures_.
    DeleteMenu(menu_.get(), static_cast<UINT>(commandId(command)), MF_BYCOMMAND);
}

TrayIcon::~TrayIcon()
{
    // The icon is removed only if the last NIM_ADD succeeded, including a re-add after
    // TaskbarCreated.
    if (added_) {
        NOTIFYICONDATAW deleted = data(0);
        Shell_NotifyIconW(NIM_DELETE, &deleted);
    }
}

NOTIFYICONDATAW TrayIcon::data(UINT flags) const
{
    // Each request names the icon by owner and kIconId. flags tell the shell which other fields it
    // reads.
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = owner_;
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

void TrayIcon::add()
{
    NOTIFYICONDATAW added = data(NIF_ICON | NIF_MESSAGE | NIF_TIP);
    added.uCallbackMessage = kMessage;
    added.hIcon = icon_;
    copyTruncated(added.szTip, std::size(added.szTip), hint_);
    added_ = Shell_NotifyIconW(NIM_ADD, &added) != FALSE;
    // Mouse messages as they come, and the balloon's click.
    added.uVersion = NOTIFYICON_VERSION;
    Shell_NotifyIconW(NIM_SETVERSION, &added);
}

void TrayIcon::setHint(const std::string& hint)
{
    hint_ = widen(hint);
    NOTIFYICONDATAW changed = data(NIF_TIP);
    copyTruncated(changed.szTip, std::size(changed.szTip), hint_);
    Shell_NotifyIconW(NIM_MODIFY, &changed);
}

void TrayIcon::showBalloon(const app::Balloon& balloon)
{
    NOTIFYICONDATAW shown = data(NIF_INFO);
    // An NIF_INFO with empty title and text first takes away a balloon still shown, before the new
    // one is set.
    if (balloon.cancelPrevious)
        Shell_NotifyIconW(NIM_MODIFY, &shown);
    static constexpr DWORD kinds[] = {NIIF_NONE, NIIF_ERROR, NIIF_INFO, NIIF_WARNING};
    copyTruncated(shown.szInfoTitle, std::size(shown.szInfoTitle), widen(balloon.title));
    copyTruncated(shown.szInfo, std::size(shown.szInfo), widen(balloon.text));
    // kinds is indexed by the balloon type's value, in the order none, error, info, warning.
    shown.dwInfoFlags = kinds[static_cast<int>(balloon.type)];
    shown.uTimeout = static_cast<UINT>(balloon.ms);
    Shell_NotifyIconW(NIM_MODIFY, &shown);
    // Short balloons are taken away after their time; longer ones are left to the system.
    if (balloon.ms < 10000)
        SetTimer(owner_, kBalloonTimer, static_cast<UINT>(std::max(balloon.ms, 1)), nullptr);
}

bool TrayIcon::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    // RegisterWindowMessageW returns 0 on failure, and 0 must never count as a match.
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
        // Explorer started again: the icon has to be added anew.
        add();
        return true;
    }
    if (message == WM_TIMER && wParam == kBalloonTimer) {
        // The timer fires once: it is killed first, then an empty NIF_INFO removes the balloon.
        KillTimer(owner_, kBalloonTimer);
        NOTIFYICONDATAW hidden = data(NIF_INFO);
        Shell_NotifyIconW(NIM_MODIFY, &hidden);
        return true;
    }
    if (message != kMessage)
        return false;
    switch (LOWORD(lParam)) {
    case WM_LBUTTONDBLCLK: events_.doubleClicked(); break;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU: showMenu(); break;
    case NIN_BALLOONUSERCLICK: events_.balloonClicked(); break;
    default: break;
    }
    return true;
}

void TrayIcon::showMenu()
{
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if the window is in front.
    SetForegroundWindow(owner_);
    // TPM_RETURNCMD returns the chosen id, or 0 when nothing is chosen, instead of posting
    // WM_COMMAND. TPM_NONOTIFY keeps menu notifications from the owner.
    const int command = TrackPopupMenu(menu_.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0,
                                       owner_, nullptr);
    PostMessageW(owner_, WM_NULL, 0, 0);
    // An id of 0, or one that maps to no command, is ignored.
    if (const auto chosen = commandOf(command))
        events_.menuChosen(*chosen);
}

} // namespace vorlentix::win32
