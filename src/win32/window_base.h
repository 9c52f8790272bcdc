// What every window of ours shares: the procedure that finds the C++ object behind a
// window handle, the barrier that keeps exceptions out of the message loop, and the
// notifications of child controls handed to the object that owns the control.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace vorlentix::win32 {

// Pixels laid out at 96 DPI, at `dpi`.
inline int scaled(int pixels, UINT dpi)
{
    return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// The DPI `window` is shown at (the screen's where the system knows no other).
UINT dpiOf(HWND window);

// Adds `tool`, a child of `owner`, to the hint window `tips` with `text`.
void addToolTip(HWND tips, HWND owner, HWND tool, const std::wstring& text);

// A child control with an object of ours behind it: the window it sits in hands it the
// notifications it sends (WM_NOTIFY, by hwndFrom).
class Control {
public:
    virtual ~Control() = default;
    // Whether `window` is this control or a part of it (such as its hint window).
    virtual bool owns(HWND window) const = 0;
    virtual LRESULT notify(const NMHDR& header) = 0;
};

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND handle() const { return window_; }

protected:
    Window() = default;
    virtual ~Window() = default;

    // Registers a window class whose windows are run by this base; create them with
    // `this` as the creation parameter (CreateWindowExW's last argument).
    static void registerClass(WNDCLASSEXW windowClass);

    // Whether the object is built far enough to handle messages; until then they go to
    // the default procedure.
    virtual bool ready() const { return true; }
    virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void onCommand(int id, int code, HWND from);
    // Notifications of children no registered control owns.
    virtual LRESULT onNotify(const NMHDR& header);

    // `control`'s notifications go to it from now on; it must outlive the window.
    void reflectNotifications(Control& control) { controls_.push_back(&control); }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    std::vector<Control*> controls_;
};

} // namespace vorlentix::win32
