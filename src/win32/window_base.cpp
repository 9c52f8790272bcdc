/*
 * Runs every window of a class registered through registerClass. The shared procedure finds the
 * Window object from the pointer stored at WM_NCCREATE. Until ready() says the object is built,
 * messages go to the default procedure; after that, dispatch takes them. Dispatch sends WM_COMMAND
 * to onCommand, WM_NOTIFY to the first registered Control that owns the sender (or else to
 * onNotify), and everything else to onMessage. An exception thrown by any handler ends in an error
 * box, and the message returns 0.
 */
#include "win32/window_base.h"

#include "app/app_texts.h"
#include "win32/wide_text.h"

#include <exception>

namespace vorlentix::win32 {
namespace {

void report(HWND window, const std::wstring& text)
{
    MessageBoxW(window, text.c_str(), widen(app::windowText::kAppTitle).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace

UINT dpiOf(HWND window)
{
    // GetDpiForWindow exists from Windows 10 on; older systems have one DPI for all.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up once per process. It is null where user32 has no such export, and then every call
    // takes the screen's DPI.
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi && window)
        if (const UINT dpi = getDpi(window))
            return dpi;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A screen that reports no positive DPI counts as the 96 that scaled() lays out at.
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void addToolTip(HWND tips, HWND owner, HWND tool, const std::wstring& text)
{
    TOOLINFOW info {};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    // With TTF_IDISHWND the tool's handle stands as its id, so the hint covers the whole child
    // window without a rectangle.
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

void Window::registerClass(WNDCLASSEXW windowClass)
{
    windowClass.cbSize = sizeof windowClass;
    // Whatever procedure the caller set is replaced, so every window of the class goes through
    // procedure.
    windowClass.lpfnWndProc = procedure;
    RegisterClassExW(&windowClass);
}

LRESULT CALLBACK Window::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages that arrive before WM_NCCREATE find no pointer in GWLP_USERDATA and go to the
    // default procedure.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->ready())
        return DefWindowProcW(window, message, wParam, lParam);
    try {
        return self->dispatch(message, wParam, lParam);
    } catch (const std::exception& error) {
        // No exception crosses the message loop: the standard error report instead.
        report(window, widen(error.what()));
    } catch (...) {
        report(window, L"Unknown error");
    }
    return 0;
}

LRESULT Window::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY: {
        const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
        // Controls are asked in the order they were registered, and the first one that owns the
        // sender answers.
        for (Control* control : controls_)
            if (control->owns(header.hwndFrom))
                return control->notify(header);
        return onNotify(header);
    }
    default: return onMessage(message, wParam, lParam);
    }
}

LRESULT Window::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window_, message, wParam, lParam);
}

void Window::onCommand(int, int, HWND) {}

LRESULT Window::onNotify(const NMHDR&)
{
    return 0;
}

} // namespace vorlentix::win32
