// The window's modal parts, replaceable so that tests drive the window without anything
// modal: the message box and the site editor.
#pragma once

#include "app/main_view.h"
#include "app/site_editor.h"

#include <windows.h>

#include <functional>

namespace vorlentix::win32 {

// `owner` is null for a box that stands on its own; `current` holds the editor's dialog
// while it is open.
struct Dialogs {
    std::function<void(HWND owner, const app::Message&)> message;
    std::function<bool(HINSTANCE, HWND owner, app::SiteEditor&, HWND& current)> editor;
    // "Да", "Нет", "Отмена"; left empty (a test's), every question is cancelled.
    std::function<app::Answer(HWND owner, const app::Message&)> ask = nullptr;
};

// MessageBoxW, and the editor dialog from the program's resources.
Dialogs realDialogs();

} // namespace vorlentix::win32
