#include "win32/program.h"

#include "app/app_texts.h"
#include "app/system_environment.h"
#include "app/window_controller.h"
#include "platform/platform.h"
#include "win32/keeper/handles.h"
#include "win32/keeper/service_setup.h"
#include "win32/main_window.h"
#include "win32/single_instance.h"
#include "win32/wide_text.h"
#include "win32/win32_dispatcher.h"
#include "win32/winhttp_fetcher.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <vector>

namespace vorlentix::win32 {
namespace {

// Whether the setup's keeper service is there to keep the blocks' time: installed and not
// disabled (a stopped one starts with the system). Asked with the least access the service
// manager grants, which any user has.
bool keeperServiceInstalled()
{
    const service::ServiceHandle manager {OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager)
        return false;
    const service::ServiceHandle keeper {OpenServiceW(manager.get(), service::kServiceName, SERVICE_QUERY_CONFIG)};
    if (!keeper)
        return false;
    DWORD needed = 0;
    if (QueryServiceConfigW(keeper.get(), nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<QUERY_SERVICE_CONFIGW> config((needed + sizeof(QUERY_SERVICE_CONFIGW) - 1)
                                             / sizeof(QUERY_SERVICE_CONFIGW));
    const auto size = static_cast<DWORD>(config.size() * sizeof(QUERY_SERVICE_CONFIGW));
    if (!QueryServiceConfigW(keeper.get(), config.data(), size, &needed))
        return false;
    return config.front().dwStartType != SERVICE_DISABLED;
}

} // namespace

// Refuses to run without the rights to change the hosts file, lets one copy run per
// session, and builds the main window over the platform and WinHTTP.
int runProgram(HINSTANCE instance)
{
    const INITCOMMONCONTROLSEX controls {sizeof(INITCOMMONCONTROLSEX),
                                         ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_DATE_CLASSES
                                             | ICC_PROGRESS_CLASS | ICC_LINK_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    if (!platform::isAdmin()) {
        MessageBoxW(nullptr, widen(app::windowText::kNoAdminWarning).c_str(),
                    widen(app::windowText::kAppTitle).c_str(), MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
        return 0;
    }

    SingleInstance instanceLock(MainWindow::kClassName);
    if (!instanceLock.claim())
        return 0;

    // The browser control of the ad strip lives in this single-threaded apartment.
    const bool ole = SUCCEEDED(OleInitialize(nullptr));
    // The platform takes the arguments from the wide command line (UTF-8 for Cyrillic
    // folders); the count is all it needs from here.
    int argumentCount = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argumentCount));
    int code = 0;
    {
        auto dispatcher = std::make_shared<Win32Dispatcher>();
        app::WindowEnvironment environment =
            app::systemEnvironment(platform::commandLineArguments(argumentCount, nullptr));
        environment.fetcher = std::make_shared<WinHttpFetcher>();
        environment.dispatcher = dispatcher;
        // Where the service keeps time the window never writes on its tick.
        environment.keeperKeepsTime = keeperServiceInstalled();
        MainWindow window(instance, std::move(environment), dispatcher);
        window.show();
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (!window.translate(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        code = static_cast<int>(message.wParam);
    }
    if (ole)
        OleUninitialize();
    return code;
}

} // namespace vorlentix::win32
