#include "win32/status_bar.h"

#include "app/app_texts.h"
#include "app/window_layout.h"
#include "blocklist/block_status.h"
#include "win32/wide_text.h"

#include <algorithm>
#include <utility>

namespace vorlentix::win32 {

namespace {

// The hosts size panel's tool in the tips: a rectangle of the bar, found before the bar's own.
constexpr UINT_PTR kHostsSizeTool = 1;

} // namespace

StatusBar::StatusBar(HINSTANCE instance, HWND parent, HWND tips, int id, std::function<void()> clicked)
    : tips_(tips), clicked_(std::move(clicked))
{
    bar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    addToolTip(tips, parent, bar_, widen(app::windowText::kStatusBarHint));
    // The hosts size panel's tool: an empty rectangle until the panel has a hint.
    TOOLINFOW info {};
    info.cbSize = sizeof info;
    info.uFlags = TTF_SUBCLASS;
    info.hwnd = bar_;
    info.uId = kHostsSizeTool;
    info.lpszText = hostsSizeHint_.data();
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    progressBar_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD, 0, 0, 0, 0, bar_, nullptr, instance,
                                   nullptr);
    texts_[0] = widen(statusText(0, 0));
}

LRESULT StatusBar::notify(const NMHDR& header)
{
    if (header.code == NM_CLICK)
        clicked_();
    return 0;
}

int StatusBar::indexOf(app::StatusPanel panel)
{
    switch (panel) {
    case app::StatusPanel::Counts: return 0;
    case app::StatusPanel::Note: return 1;
    case app::StatusPanel::HostsSize: return 2;
    }
    return 1;
}

void StatusBar::setText(app::StatusPanel panel, const std::string& text)
{
    texts_[indexOf(panel)] = widen(text);
    relayout(dpi_, font_);
}

void StatusBar::setHint(app::StatusPanel panel, const std::string& hint)
{
    // The counts and the note have the bar's hint only.
    if (panel != app::StatusPanel::HostsSize)
        return;
    hostsSizeHint_ = widen(hint);
    placeHostsSizeTool();
}

void StatusBar::placeHostsSizeTool()
{
    // Moved and retitled, never taken out: the tips' hook on the bar is shared with the bar's
    // own hint, and taking one tool out would take the hook away from both.
    TOOLINFOW info {};
    info.cbSize = sizeof info;
    info.hwnd = bar_;
    info.uId = kHostsSizeTool;
    if (!hostsSizeHint_.empty())
        SendMessageW(bar_, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&info.rect));
    SendMessageW(tips_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
    info.lpszText = hostsSizeHint_.data();
    SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

void StatusBar::setProgress(bool visible, std::int64_t position, std::int64_t maximum)
{
    // Counted in kibibytes, so that any package size fits the bar's range.
    const LONG_PTR style = GetWindowLongPtrW(progressBar_, GWL_STYLE);
    if (maximum <= 0) {
        SetWindowLongPtrW(progressBar_, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(progressBar_, PBM_SETMARQUEE, visible, 30);
    } else {
        SetWindowLongPtrW(progressBar_, GWL_STYLE, style & ~PBS_MARQUEE);
        SendMessageW(progressBar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(maximum / 1024));
        SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(std::min(position, maximum) / 1024), 0);
    }
    ShowWindow(progressBar_, visible ? SW_SHOW : SW_HIDE);
}

void StatusBar::relayout(UINT dpi, HFONT font)
{
    using namespace app::layout;
    dpi_ = dpi;
    font_ = font;
    const auto scale = [dpi](int pixels) { return scaled(pixels, dpi); };
    // The counts and the note stay readable at any size: both panels grow with their texts
    // (the note says, for one, that there are edits not applied).
    HDC dc = GetDC(bar_);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE sizes[2] {};
    for (int panel = 0; panel < 2; ++panel)
        GetTextExtentPoint32W(dc, texts_[panel].c_str(), static_cast<int>(texts_[panel].size()), &sizes[panel]);
    SelectObject(dc, old);
    ReleaseDC(bar_, dc);
    const int first = std::max(scale(kCountsPanelWidth), static_cast<int>(sizes[0].cx) + scale(12));
    const int note = std::max(scale(kNotePanelWidth), static_cast<int>(sizes[1].cx) + scale(12));
    int edges[] = {first, first + note, -1};
    SendMessageW(bar_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
    // The hosts size panel takes the rest; its text is clipped there, its hint says it all.
    for (int panel = 0; panel < 3; ++panel)
        SendMessageW(bar_, SB_SETTEXTW, panel, reinterpret_cast<LPARAM>(texts_[panel].c_str()));
    placeHostsSizeTool();
    MoveWindow(progressBar_, scale(kProgressLeft), scale(kProgressTop), scale(kProgressWidth),
               scale(kProgressHeight), TRUE);
}

} // namespace vorlentix::win32
