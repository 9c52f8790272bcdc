// The program's icon in the notification area: added with the window, added again when
// Explorer restarts, its hint, its balloons and its pop-up menu of commands; taken away
// with the object. The owner window hands it its messages (handle).
#pragma once

#include "app/commands.h"
#include "app/main_view.h"
#include "win32/owned_handles.h"

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

namespace vorlentix::win32 {

class TrayIcon {
public:
    // The message the icon's mouse events and balloon clicks come back as, to `owner`.
    static constexpr UINT kMessage = WM_APP + 2;

    struct Events {
        std::function<void()> doubleClicked;
        std::function<void(app::Command)> menuChosen;
        std::function<void()> balloonClicked;
    };

    // The menu is the commands' tray table.
    TrayIcon(HINSTANCE instance, HWND owner, HICON icon, Events events);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    // Takes `command` out of the menu (the machine's policy turned it off).
    void hideCommand(app::Command command);
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Adds the icon to the notification area (again, after Explorer started anew).
    void add();
    // Whether the notification area took the icon (a desktop without one refuses it).
    bool added() const { return added_; }
    void setHint(const std::string& hint);
    void showBalloon(const app::Balloon& balloon);
    // The owner's messages that belong to the icon; true when `message` was one of them.
    bool handle(UINT message, WPARAM wParam, LPARAM lParam);

private:
    NOTIFYICONDATAW data(UINT flags) const;
    void showMenu();

    HWND owner_;
    HICON icon_;
    Events events_;
    UINT taskbarCreated_ = 0;
    bool added_ = false;
    std::wstring hint_;
    OwnedMenu menu_;
    std::vector<OwnedBitmap> menuPictures_;
};

} // namespace vorlentix::win32
