#include "win32/tool_bar.h"

#include "win32/command_ids.h"
#include "win32/resource_ids.h"

#include <utility>

namespace vorlentix::win32 {
namespace {

struct Button {
    int icon;
    int command;
    const wchar_t* caption;
    const wchar_t* hint;
};
// A null caption is a separator.
constexpr Button kButtons[] = {
    {IDI_ADD, kAddCommand, L"Добавить", L"Добавить (Ins)"},
    {IDI_DELETE, kDeleteCommand, L"Удалить", L"Удалить (Del)"},
    {IDI_EDIT, kEditCommand, L"Изменить", L"Изменить"},
    {0, 0, nullptr, nullptr},
    {IDI_CLEAR, kClearCommand, L"Очистить", L"Очистить список"},
    {0, 0, nullptr, nullptr},
    {IDI_APPLY, kApplyCommand, L"Применить", L"Применить изменения"},
    {0, 0, nullptr, nullptr},
};

} // namespace

ToolBar::ToolBar(HINSTANCE instance, HWND parent, std::function<void(int command)> pressed)
    : instance_(instance), pressed_(std::move(pressed))
{
    // Reached with Tab; the arrows move between its buttons and Enter or Space presses one.
    bar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS
                               | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN,
                           0, 0, 0, 0, parent, nullptr, instance, nullptr);
    SendMessageW(bar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
}

bool ToolBar::owns(HWND window) const
{
    return window == bar_ || window == reinterpret_cast<HWND>(SendMessageW(bar_, TB_GETTOOLTIPS, 0, 0));
}

LRESULT ToolBar::notify(const NMHDR& header)
{
    if (header.code != TTN_GETDISPINFOW)
        return 0;
    auto& info = const_cast<NMTTDISPINFOW&>(reinterpret_cast<const NMTTDISPINFOW&>(header));
    for (const Button& button : kButtons)
        if (button.caption && static_cast<UINT_PTR>(button.command) == info.hdr.idFrom)
            info.lpszText = const_cast<wchar_t*>(button.hint);
    return 0;
}

void ToolBar::rebuild(UINT dpi)
{
    while (SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0) > 0)
        SendMessageW(bar_, TB_DELETEBUTTON, 0, 0);
    const int iconSize = scaled(16, dpi);
    images_.reset(ImageList_Create(iconSize, iconSize, ILC_COLOR32 | ILC_MASK, 5, 0));
    for (const Button& b : kButtons)
        if (b.caption)
            ImageList_AddIcon(images_.get(), loadIcon(instance_, b.icon, iconSize).get());
    SendMessageW(bar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_.get()));
    int image = 0;
    for (const Button& b : kButtons) {
        TBBUTTON button {};
        if (b.caption) {
            button.iBitmap = image++;
            button.idCommand = b.command;
            button.fsState = TBSTATE_ENABLED;
            button.fsStyle = BTNS_BUTTON | BTNS_SHOWTEXT;
            // The last button may grow past its 82 pixels where the system's font is wider
            // than Tahoma, instead of cutting "Применить" short.
            if (b.command == kApplyCommand)
                button.fsStyle |= BTNS_AUTOSIZE;
            button.iString = reinterpret_cast<INT_PTR>(b.caption);
        } else {
            button.iBitmap = scaled(8, dpi);
            button.fsStyle = BTNS_SEP;
        }
        SendMessageW(bar_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
    }
    SendMessageW(bar_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(scaled(82, dpi), scaled(104, dpi)));
    SendMessageW(bar_, TB_SETBUTTONSIZE, 0, MAKELPARAM(scaled(82, dpi), scaled(24, dpi)));
}

void ToolBar::setEnabled(int command, bool enabled)
{
    SendMessageW(bar_, TB_ENABLEBUTTON, command, MAKELPARAM(enabled, 0));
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
        for (int i = 1; i <= count; ++i) {
            const int next = ((hot < 0 ? (step > 0 ? -1 : 0) : hot) + step * i + count) % count;
            if (usable(next)) {
                SendMessageW(bar_, TB_SETHOTITEM, next, 0);
                break;
            }
        }
        return true;
    }
    if (key == VK_RETURN || key == VK_SPACE) {
        if (hot < 0 || !usable(hot))
            return true;
        TBBUTTON button {};
        SendMessageW(bar_, TB_GETBUTTON, hot, reinterpret_cast<LPARAM>(&button));
        pressed_(button.idCommand);
        return true;
    }
    return false;
}

} // namespace vorlentix::win32
