/*
 * Builds the band at the top of the main window: a SysLink to the home page and two flat icon
 * buttons whose commands reach the parent as WM_COMMAND. All three are child windows of the parent
 * itself, not of a panel window. The panel's own work is drawing and arranging: the parent calls
 * paint for the band and the name, colour for the three controls' WM_CTLCOLOR*, place on resize
 * and applyDpi for each DPI. The name and link fonts and the button icons exist only after
 * applyDpi, so it runs before the panel is painted at a DPI.
 */
#include "win32/title_panel.h"

#include "app/app_texts.h"
#include "app/window_layout.h"
#include "win32/command_ids.h"
#include "win32/wide_text.h"

#include <utility>

namespace vorlentix::win32 {
namespace {

// One colour serves both the band's brush in paint and the DC brush that colour() hands the
// controls, so the two match.
constexpr COLORREF kBand = RGB(0xe4, 0xf4, 0xd6);

// The panel's buttons show the hand, as links do.
LRESULT CALLBACK handCursor(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_SETCURSOR) {
        // Answering WM_SETCURSOR with TRUE keeps the default handler from putting the arrow back.
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

OwnedFont makeFont(int pixels, int weight, const wchar_t* face)
{
    // A negative height asks for the character height in pixels rather than the cell height.
    return OwnedFont(CreateFontW(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face));
}

} // namespace

TitlePanel::TitlePanel(HINSTANCE instance, HWND parent, HWND tips, std::function<void()> linkPressed)
    : instance_(instance), linkPressed_(std::move(linkPressed)), band_(CreateSolidBrush(kBand))
{
    // In a SysLink control the text inside <a> is the clickable part. Its activations reach notify
    // as NM_CLICK or NM_RETURN.
    const std::wstring link = L"<a>" + widen(app::windowText::kHomePageText) + L"</a>";
    link_ = CreateWindowExW(0, WC_LINK, link.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | LWS_RIGHT, 0, 0, 0, 0,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kHomePageLink)), instance, nullptr);
    // Each button gets its id, hint and hand cursor here. The icons come later, in applyDpi, at
    // the DPI's size.
    const auto iconButton = [&](app::Command command) {
        const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(commandId(command)));
        HWND button = CreateWindowExW(0, WC_BUTTONW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_ICON | BS_FLAT, 0,
                                      0, 0, 0, parent, id, instance, nullptr);
        addToolTip(tips, parent, button, widen(app::hintOf(command)));
        SetWindowSubclass(button, handCursor, 0, 0);
        return button;
    };
    aboutButton_ = iconButton(app::Command::About);
    exitButton_ = iconButton(app::Command::Exit);
}

LRESULT TitlePanel::notify(const NMHDR& header)
{
    // NM_RETURN is the link activated with Enter.
    if (header.code == NM_CLICK || header.code == NM_RETURN)
        linkPressed_();
    return 0;
}

void TitlePanel::applyDpi(UINT dpi, HFONT buttonFont)
{
    // New fonts are made for each DPI, and the owning members replace the previous ones.
    nameFont_ = makeFont(scaled(19, dpi), FW_BOLD, L"Segoe UI Symbol");
    linkFont_ = makeFont(scaled(13, dpi), FW_NORMAL, L"Tahoma");
    for (HWND button : {aboutButton_, exitButton_})
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont), TRUE);
    SendMessageW(link_, WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_.get()), TRUE);

    // Icons at this DPI's size.
    const int iconSize = scaled(16, dpi);
    // The icons are kept in members because BM_SETIMAGE does not take ownership: they must live as
    // long as the buttons show them.
    aboutIcon_ = loadIcon(instance_, iconResource(app::info(app::Command::About).picture), iconSize);
    exitIcon_ = loadIcon(instance_, iconResource(app::info(app::Command::Exit).picture), iconSize);
    SendMessageW(aboutButton_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(aboutIcon_.get()));
    SendMessageW(exitButton_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(exitIcon_.get()));
}

void TitlePanel::place(int width, UINT dpi)
{
    using namespace app::layout;
    const auto scale = [dpi](int pixels) { return scaled(pixels, dpi); };
    // right is how much wider the window is than the scaled kClientWidth. For example, a scaled
    // width of 400 and a window 520 wide give 120, so each part moves 120 pixels right and keeps
    // its gap to the right edge.
    const int right = width - scale(kClientWidth);
    MoveWindow(link_, scale(237) + right, scale(12), scale(144), scale(18), TRUE);
    MoveWindow(aboutButton_, scale(kAboutButtonLeft) + right, scale(kTitleButtonTop), scale(kTitleButtonWidth),
               scale(kTitleButtonHeight), TRUE);
    MoveWindow(exitButton_, scale(kExitButtonLeft) + right, scale(kTitleButtonTop), scale(kTitleButtonWidth),
               scale(kTitleButtonHeight), TRUE);
}

void TitlePanel::paint(HDC dc, int width, UINT dpi) const
{
    const auto scale = [dpi](int pixels) { return scaled(pixels, dpi); };
    RECT title {0, 0, width, scale(app::layout::kTitleHeight)};
    FillRect(dc, &title, band_.get());
    HGDIOBJ old = SelectObject(dc, nameFont_.get());
    SetBkMode(dc, TRANSPARENT);
    // A box 120 by 31 at (9, 5), in unscaled pixels.
    RECT text {scale(9), scale(5), scale(9 + 120), scale(5 + 31)};
    // The name is drawn twice: first in the shadow colour, one pixel down and to the right, then
    // in the text colour over it.
    RECT shadow = text;
    OffsetRect(&shadow, 1, 1);
    const std::wstring name = widen(app::windowText::kAppTitle);
    SetTextColor(dc, RGB(0xa8, 0xd0, 0x90));
    DrawTextW(dc, name.c_str(), -1, &shadow, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SetTextColor(dc, RGB(0x2f, 0x6a, 0x18));
    DrawTextW(dc, name.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
}

std::optional<LRESULT> TitlePanel::colour(HWND control, HDC dc) const
{
    // The link and the two buttons sit on the band. They get the stock DC brush in the
    // band's colour, not the band's own brush: some link controls (Wine's) delete the brush
    // they are given after painting, and a stock object cannot be deleted. With its own
    // brush gone, the band lost its colour at the next paint (after a restore from the tray)
    // while the link kept a box of it.
    if (control != link_ && control != aboutButton_ && control != exitButton_)
        return std::nullopt;
    // SetBkColor fills behind the controls' text in the band's colour. The returned DC brush, set
    // to the same colour, paints the rest.
    SetBkColor(dc, kBand);
    SetDCBrushColor(dc, kBand);
    return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
}

} // namespace vorlentix::win32
