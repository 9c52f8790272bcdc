// The tool bar above the list: the buttons of the commands' tool-bar table with their icons,
// captions and hints, and the keys that work once Tab has reached it.
#pragma once

#include "app/commands.h"
#include "win32/owned_handles.h"
#include "win32/window_base.h"

#include <array>
#include <functional>
#include <string>

namespace vorlentix::win32 {

class ToolBar final : public Control {
public:
    // `pressed` gets the command of a button pressed by key; clicks come to the parent as
    // WM_COMMAND.
    ToolBar(HINSTANCE instance, HWND parent, std::function<void(app::Command)> pressed);

    HWND handle() const { return bar_; }
    bool owns(HWND window) const override;
    // The hints.
    LRESULT notify(const NMHDR& header) override;

    // The buttons anew, with icons and sizes for `dpi`.
    void rebuild(UINT dpi);
    void setEnabled(app::Command command, bool enabled);
    // A key pressed while the tool bar has the focus; true when it was used.
    bool key(WPARAM key);

private:
    HINSTANCE instance_;
    HWND bar_ = nullptr;
    std::function<void(app::Command)> pressed_;
    OwnedImageList images_;
    // The texts the buttons and their hints point to, per command.
    std::array<std::wstring, app::kCommands.size()> captions_;
    std::array<std::wstring, app::kCommands.size()> hints_;
};

} // namespace vorlentix::win32
