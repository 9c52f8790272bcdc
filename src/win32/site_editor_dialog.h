// The site editor as a dialog from the program's resources, over the toolkit-free editor
// state: it shows the state, passes the user's changes in and closes when OK is accepted.
#pragma once

#include "app/site_editor.h"

#include <windows.h>

namespace vorlentix::win32 {

// Modal over `owner`; true when it closed through an accepted OK. `current` holds the
// dialog's window while it is open, so that message boxes and keys go to it.
bool runSiteEditor(HINSTANCE instance, HWND owner, app::SiteEditor& editor, HWND& current);

} // namespace vorlentix::win32
