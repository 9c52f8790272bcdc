// Fonts, brushes, bitmaps, icons, image lists and menus owned by one object each: freed
// when their owner goes, never by hand.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <type_traits>

namespace vorlentix::win32 {

struct GdiObjectFree {
    void operator()(void* object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
struct IconFree {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct ImageListFree {
    void operator()(HIMAGELIST images) const { ImageList_Destroy(images); }
};
struct MenuFree {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};

template <class Handle, class Free>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Free>;

using OwnedFont = Owned<HFONT, GdiObjectFree>;
using OwnedBrush = Owned<HBRUSH, GdiObjectFree>;
using OwnedBitmap = Owned<HBITMAP, GdiObjectFree>;
using OwnedIcon = Owned<HICON, IconFree>;
using OwnedImageList = Owned<HIMAGELIST, ImageListFree>;
using OwnedMenu = Owned<HMENU, MenuFree>;

// An icon from the program's resources at the given size; empty when it is not there.
inline OwnedIcon loadIcon(HINSTANCE instance, int id, int size)
{
    return OwnedIcon(
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
}

} // namespace vorlentix::win32
