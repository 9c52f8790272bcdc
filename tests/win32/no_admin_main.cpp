// The Windows program started without administrator rights: the administrator test's
// lookups are forced to say "no" at the top of the chain (the chain's test seam), then the
// program runs as Vorlentix.exe would. The real-window test presses OK on its warning.
#include "platform/admin_windows.h"
#include "win32/program.h"

namespace {

BOOL WINAPI notAnAdmin()
{
    return FALSE;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    using namespace vorlentix::platform::admin::testing;
    Lookups lookups = realLookups();
    lookups.isUserAnAdmin = notAnAdmin;
    injectLookups(lookups);
    return vorlentix::win32::runProgram(instance);
}
