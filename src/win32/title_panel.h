// The band at the top of the window: the program's name drawn on it, the home page link
// and the "about" and "exit" buttons at its right edge.
#pragma once

#include "win32/owned_handles.h"
#include "win32/window_base.h"

#include <functional>
#include <optional>

namespace vorlentix::win32 {

class TitlePanel final : public Control {
public:
    // The buttons' clicks come to `parent` as WM_COMMAND; their hints go into `tips`.
    // `linkPressed` is called for the link.
    TitlePanel(HINSTANCE instance, HWND parent, HWND tips, std::function<void()> linkPressed);

    HWND link() const { return link_; }
    HWND aboutButton() const { return aboutButton_; }
    HWND exitButton() const { return exitButton_; }

    bool owns(HWND window) const override { return window == link_; }
    LRESULT notify(const NMHDR& header) override;

    // Fonts and icons for `dpi`; `buttonFont` is the window's own font.
    void applyDpi(UINT dpi, HFONT buttonFont);
    // The link and buttons keep their distance from the right edge of a window `width` wide.
    void place(int width, UINT dpi);
    // The band and the name, for the parent's WM_PAINT.
    void paint(HDC dc, int width, UINT dpi) const;
    // The brush for a WM_CTLCOLOR* of `control`, when it is one of the panel's parts.
    std::optional<LRESULT> colour(HWND control, HDC dc) const;

private:
    HINSTANCE instance_;
    HWND link_ = nullptr;
    HWND aboutButton_ = nullptr;
    HWND exitButton_ = nullptr;
    std::function<void()> linkPressed_;
    OwnedBrush band_;
    OwnedFont nameFont_;
    OwnedFont linkFont_;
    OwnedIcon aboutIcon_;
    OwnedIcon exitIcon_;
};

} // namespace vorlentix::win32
