// The status bar under the list: the counts panel, which grows with its text, the note
// panel, the hosts size panel in the rest with its own tool tip, the download's bar over
// them, and the click that reads the saved list again.
#pragma once

#include "app/main_view.h"
#include "win32/window_base.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorlentix::win32 {

class StatusBar final : public Control {
public:
    // Its hint goes into `tips`; `clicked` is called for a click on it.
    StatusBar(HINSTANCE instance, HWND parent, HWND tips, int id, std::function<void()> clicked);

    HWND handle() const { return bar_; }
    bool owns(HWND window) const override { return window == bar_; }
    LRESULT notify(const NMHDR& header) override;

    void setText(app::StatusPanel panel, const std::string& text);
    // The panel's tool tip in place of the bar's own; empty: the bar's again.
    void setHint(app::StatusPanel panel, const std::string& hint);
    void setProgress(bool visible, std::int64_t position, std::int64_t maximum);
    // The panels and the bar for `dpi`, measured with `font`.
    void relayout(UINT dpi, HFONT font);

private:
    static int indexOf(app::StatusPanel panel);
    // The hosts size panel's tool as the hint and the panel's place are now.
    void placeHostsSizeTool();

    HWND bar_ = nullptr;
    HWND progressBar_ = nullptr;
    HWND tips_ = nullptr;
    std::function<void()> clicked_;
    std::wstring texts_[3];
    // The hosts size panel's tool tip: a tool of the tips over the panel while it has one.
    std::wstring hostsSizeHint_;
    UINT dpi_ = 96;
    HFONT font_ = nullptr;
};

} // namespace vorlentix::win32
