#include "win32/window_base.h"

#include "app/app_texts.h"
#include "win32/wide_text.h"

#include <exception>

namespace vorlentix::win32 {

void Window::registerClass(WNDCLASSEXW windowClass)
{
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    RegisterClassExW(&windowClass);
}

LRESULT CALLBACK Window::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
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
        MessageBoxW(window, widen(error.what()).c_str(), widen(app::text::kAppTitle).c_str(), MB_OK | MB_ICONERROR);
    } catch (...) {
        MessageBoxW(window, L"Unknown error", widen(app::text::kAppTitle).c_str(), MB_OK | MB_ICONERROR);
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
