// The Windows program as a whole: the administrator test, one running copy, the main window
// and its message loop. Returns the exit code.
#pragma once

#include <windows.h>

namespace vorlentix::win32 {

int runProgram(HINSTANCE instance);

} // namespace vorlentix::win32
