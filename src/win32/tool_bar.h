// The tool bar above the list: its buttons with icons and captions, their hints, and the
// keys that work once Tab has reached it.
#pragma once

#include "win32/owned_handles.h"
#include "win32/window_base.h"

#include <functional>

namespace vorlentix::win32 {

class ToolBar final : public Control {
public:
    // `pressed` gets the command of a button pressed by key; clicks come to the parent as
    // WM_COMMAND.
    ToolBar(HINSTANCE instance, HWND parent, std::function<void(int command)> pressed);

    HWND handle() const { return bar_; }
    bool owns(HWND window) const override;
    // The hints.
    LRESULT notify(const NMHDR& header) override;

    // The buttons anew, with icons and sizes for `dpi`.
    void rebuild(UINT dpi);
    void setEnabled(int command, bool enabled);
    // A key pressed while the tool bar has the focus; true when it was used.
    bool key(WPARAM key);

private:
    HINSTANCE instance_;
    HWND bar_ = nullptr;
    std::function<void(int)> pressed_;
    OwnedImageList images_;
};

} // namespace vorlentix::win32
