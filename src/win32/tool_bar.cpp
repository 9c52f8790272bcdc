/*
 * Fills a Win32 toolbar from the app's kToolBar table, in which an empty slot is a separator. The
 * captions and hint strings are kept per command, in arrays indexed by the command, because the
 * toolbar and its tooltip hold pointers into them. rebuild must run before the bar has any
 * buttons, and again on each DPI change. Clicks reach the parent as WM_COMMAND, while keys the
 * parent forwards to key are reported through the pressed callback.
 */
#include "win32/tool_bar.h"

#include "app/window_layout.h"
#include "win32/command_ids.h"
#include "win32/wide_text.h"

#include <utility>

namespace vorlentix::win32 {

using namespace app::layout;

ToolBar::ToolBar(HINSTANCE instance, HWND parent, std::function<void(app::Command)> pressed)
    : instance_(instance), pressed_(std::move(pressed))
{
    // Reached with Tab; the arrows move between its buttons and Enter or Space presses one.
    bar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS
                               | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN,
                           0, 0, 0, 0, parent, nullptr, instance, nullptr);
    // Must come before any TB_ADDBUTTONS so that the control knows which TBBUTTON layout it
    // receives.
    SendMessageW(bar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // Filled once and never changed, so the pointers given to buttons and tips stay valid across
    // rebuilds.
    for (const app::CommandInfo& command : app::kCommands) {
        captions_[static_cast<std::size_t>(command.command)] = widen(command.caption);
        hints_[static_cast<std::size_t>(command.command)] = widen(app::hintOf(command.command));
    }
}

bool ToolBar::owns(HWND window) const
{
    // The tooltip window the bar created sends TTN_GETDISPINFOW, so it counts as part of the bar.
    return window == bar_ || window == reinterpret_cast<HWND>(SendMessageW(bar_, TB_GETTOOLTIPS, 0, 0));
}

LRESULT ToolBar::notify(const NMHDR& header)
{
    if (header.code != TTN_GETDISPINFOW)
        return 0;
    auto& info = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header));
    // idFrom is the button's command id. An id that names no command leaves the tip unchanged.
    if (const auto command = commandOf(static_cast<int>(info.hdr.idFrom)))
        info.lpszText = const_cast<wchar_t*>(hints_[static_cast<std::size_t>(*command)].c_str());
    return 0;
}

void ToolBar::rebuild(UINT dpi)
{
    // Deletes from the front until no button remains, so rebuild can run any number of times.
    while (SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0) > 0)
        SendMessageW(bar_, TB_DELETEBUTTON, 0, 0);
    const int iconSize = scaled(16, dpi);
    // Icons are added in table order, so the n-th non-separator slot has image n, which the image
    // counter below relies on.
    images_.reset(ImageList_Create(iconSize, iconSize, ILC_COLOR32 | ILC_MASK, 5, 0));
    for (const app::CommandSlot& slot : app::kToolBar)
        if (slot)
            ImageList_AddIcon(images_.get(),
                              loadIcon(instance_, iconResource(app::info(*slot).picture), iconSize).get());
    SendMessageW(bar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_.get()));
    // Finds the last command slot, skipping any separators after it.
    app::CommandSlot last;
    for (const app::CommandSlot& slot : app::kToolBar)
        if (slot)
            last = slot;
    int image = 0;
    for (const app::CommandSlot& slot : app::kToolBar) {
        TBBUTTON button {};
        if (slot) {
            button.iBitmap = image++;
            button.idCommand = commandId(*slot);
            button.fsState = TBSTATE_ENABLED;
            button.fsStyle = BTNS_BUTTON | BTNS_SHOWTEXT;
            // The last button may grow past its 82 pixels where the system's font is wider
            // than Tahoma, instead of cutting "Применить" short.
            if (slot == last)
                button.fsStyle |= BTNS_AUTOSIZE;
            button.iString = reinterpret_cast<INT_PTR>(captions_[static_cast<std::size_t>(*slot)].c_str());
        } else {
            // For a separator, iBitmap is its width in pixels.
            button.iBitmap = scaled(kToolSeparatorWidth, dpi);
            button.fsStyle = BTNS_SEP;
        }
        SendMessageW(bar_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
    }
    // The lower and upper bounds of a button's width, scaled for the DPI.
    SendMessageW(bar_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(scaled(kToolButtonWidth, dpi), scaled(104, dpi)));
    SendMessageW(bar_, TB_SETBUTTONSIZE, 0, MAKELPARAM(scaled(kToolButtonWidth, dpi), scaled(kToolButtonHeight, dpi)));
}

void ToolBar::setEnabled(app::Command command, bool enabled)
{
    SendMessageW(bar_, TB_ENABLEBUTTON, commandId(command), MAKELPARAM(enabled, 0));
}

bool ToolBar::key(WPARAM key)
{
    // The tool bar is reached with Tab: the arrows move between its enabled buttons, Enter
    // and Space press the one that is lit.
    const int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
    int hot = static_cast<int>(SendMessageW(bar_, TB_GETHOTITEM, 0, 0));
    const auto usable = [&](int index) {
        TBBUTTON button {};
        SendMessageW(bar_, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button));
        return !(button.fsStyle & BTNS_SEP) && (button.fsState & TBSTATE_ENABLED);
    };
    if (key == VK_LEFT || key == VK_RIGHT) {
        const int step = key == VK_RIGHT ? 1 : -1;
        // At most count tries are made, so a bar with no usable button ends without lighting one.
        for (int i = 1; i <= count; ++i) {
            // Walks round the buttons from the lit one, and adding count keeps the sum
            // non-negative. With count 5 and hot 4, Right tries 0 first. With none lit, Right
            // starts at (-1+1+5)%5 = 0 and Left at (0-1+5)%5 = 4, the last button.
            const int next = ((hot < 0 ? (step > 0 ? -1 : 0) : hot) + step * i + count) % count;
            if (usable(next)) {
                SendMessageW(bar_, TB_SETHOTITEM, next, 0);
                break;
            }
        }
        // The arrows are reported as used even when no button could be lit.
        return true;
    }
    if (key == VK_RETURN || key == VK_SPACE) {
        // When nothing is lit, or the lit button is a separator or disabled, the key is taken and
        // nothing runs.
        if (hot < 0 || !usable(hot))
            return true;
        TBBUTTON button {};
        SendMessageW(bar_, TB_GETBUTTON, hot, reinterpret_cast<LPARAM>(&button));
        if (const auto command = commandOf(button.idCommand))
            pressed_(*command);
        return true;
    }
    return false;
}

} // namespace vorlentix::win32
