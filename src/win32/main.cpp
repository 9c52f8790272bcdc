// The entry of Vorlentix.exe.
#include "win32/program.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return vorlentix::win32::runProgram(instance);
}
