// The main window's size and place between runs, in the user's own registry key
// (HKCU\Software\Vorlentix\Window): where the user left it, normal or maximised.
#pragma once

#include <windows.h>

#include <optional>

namespace vorlentix::win32 {

// The placement as last kept, when its frame still lies on a monitor (a monitor since
// unplugged must not leave the window where nobody sees it); nothing otherwise.
std::optional<WINDOWPLACEMENT> keptPlacement();
// Keeps the window's normal frame and whether it is maximised; a failure only forgets it.
void keepPlacement(HWND window);

} // namespace vorlentix::win32
