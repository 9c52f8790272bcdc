// vorlentix-keeper.exe: the Windows service that ends temporary blocks on time while no
// window runs. It runs as LocalSystem, started with the system; it only keeps time and
// listens to nobody: the window and the command-line tool write the files as before and
// wake it by saving. The setup program calls it with one switch:
//   --install     create or update the service, start it
//   --stop        stop it and wait (before the setup replaces the program's files)
//   --uninstall   stop and delete it
//   --lift-locks  stop it and delete its locks (the uninstaller, before it takes the
//                 program's lines out: an administrator's uninstall lifts locks)
//   --secure-folder <folder>   give the install folder the administrators' access list
//                 (run from a copy outside it, before the setup copies anything in);
//                 refused (3) for a folder that holds a library the program does not bring
#include "handles.h"
#include "keep_time.h"
#include "place_check.h"
#include "service_control.h"
#include "service_setup.h"
#include "system_text.h"

#include "blocklist/block_session.h"
#include "platform/browser_policies.h"
#include "platform/folder_access_windows.h"
#include "platform/lock_place.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorlentix::win32::service {
namespace {

// A look in progress may wait up to 15 s for the block files' lock before the stop is seen.
constexpr DWORD kStopWaitHint = 20000;

// What the service's thread and its control handler share for one run.
struct ServiceRun {
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    std::mutex statusMutex;
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 0};
    Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

void setState(ServiceRun& run, DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0)
{
    std::lock_guard lock(run.statusMutex);
    run.status.dwCurrentState = state;
    run.status.dwWin32ExitCode = exitCode;
    run.status.dwWaitHint = waitHint;
    run.status.dwControlsAccepted = state == SERVICE_RUNNING ? kAcceptedControls : 0;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        run.status.dwCheckPoint = 0;
    else
        ++run.status.dwCheckPoint;
    ::SetServiceStatus(run.statusHandle, &run.status);
}

// Runs on the dispatcher's thread: it only sets events, the service's thread does the work.
DWORD WINAPI onControl(DWORD control, DWORD eventType, void*, void* context)
{
    auto& run = *static_cast<ServiceRun*>(context);
    switch (controlAction(control, eventType)) {
    case ControlAction::Stop:
        setState(run, SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHint);
        ::SetEvent(run.stop.get());
        return NO_ERROR;
    case ControlAction::Wake:
        ::SetEvent(run.wake.get());
        return NO_ERROR;
    case ControlAction::Nothing:
        return NO_ERROR;
    case ControlAction::NotHandled:
        break;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void logEvent(WORD type, const std::string& text)
{
    EventSource source{::RegisterEventSourceW(nullptr, kServiceName)};
    if (!source)
        return;
    const std::wstring wide = widen(text);
    const wchar_t* strings[] = {wide.c_str()};
    ::ReportEventW(source.get(), type, 0, 0, nullptr, 1, 0, strings, nullptr);
}

// What the service could not do goes to the Application event log.
void logError(const std::string& text)
{
    logEvent(EVENTLOG_ERROR_TYPE, text);
}

std::string dohText(const platform::BrowserPolicy& policy)
{
    using platform::DohPolicy;
    switch (policy.doh) {
    case DohPolicy::OffByUs:
        return "выключен политикой Vorlentix";
    case DohPolicy::OffByAdministrator:
        return "выключен политикой администратора (" + policy.detail + ")";
    case DohPolicy::SetByAdministrator:
        return "задан политикой администратора (" + policy.detail + "), Vorlentix её не меняет";
    case DohPolicy::None:
        return "политики нет, решает настройка пользователя";
    case DohPolicy::Unreadable:
        return "политика не читается: " + policy.detail;
    }
    return {};
}

// A browser with its own DNS over HTTPS on never sees the hosts file: the browsers whose DoH
// our policy does not turn off are logged at every start, a warning where one of them is
// installed and may still resolve past the hosts file.
void writeBrowserPolicies()
{
    std::vector<platform::BrowserPolicy> policies;
    try {
        policies = platform::refreshBrowserPolicies();
    } catch (const std::exception& error) {
        logError("Не удалось записать политики браузеров (DNS через HTTPS): " + std::string(error.what()));
        try {
            policies = platform::browserPolicies();
        } catch (const std::exception&) {
            return;
        }
    }
    std::string notes;
    bool installedPast = false;
    for (const auto& policy : policies) {
        if (policy.doh == platform::DohPolicy::OffByUs)
            continue;
        const bool off = policy.doh == platform::DohPolicy::OffByAdministrator;
        installedPast = installedPast || (policy.installed && !off);
        notes += "\n" + policy.browser + (policy.installed ? " (установлен), " : " (не найден), ") + policy.place
                 + ": DNS через HTTPS " + dohText(policy);
    }
    if (!notes.empty())
        logEvent(installedPast ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE,
                 "Политики браузеров (DNS через HTTPS):" + notes);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The locks are the administrators' alone: a user who could write the file could lift
// them, one who could read it would learn nothing harmful but has no need to. Made so at
// every start, whoever made the folder.
void secureLocks(const BlockPaths& paths)
{
    if (paths.lockFile.empty())
        return;
    try {
        platform::securePrivateFolder(folderOf(paths.lockFile));
    } catch (const std::exception& error) {
        logError("Папка замков: " + std::string(error.what()));
    }
}

void WINAPI serviceMain(DWORD, wchar_t**)
{
    ServiceRun run;
    const DWORD eventsError = run.stop && run.wake ? NO_ERROR : ::GetLastError();
    run.statusHandle = ::RegisterServiceCtrlHandlerExW(kServiceName, onControl, &run);
    if (run.statusHandle == nullptr)
        return;
    if (eventsError != NO_ERROR) {
        setState(run, SERVICE_STOPPED, eventsError);
        return;
    }
    DWORD exitCode = NO_ERROR;
    try {
        const BlockPaths paths = systemBlockPaths();
        // A LocalSystem service run from a folder that ordinary users may write would do
        // whatever they put there.
        if (auto refusal = insecurePlace(paths, ownProgramPath())) {
            logError(*refusal);
            setState(run, SERVICE_STOPPED, ERROR_ACCESS_DENIED);
            return;
        }
        secureLocks(paths);
        setState(run, SERVICE_RUNNING);
        writeBrowserPolicies();
        keepTime(paths, Wakes{run.stop.get(), run.wake.get()}, logError);
    } catch (const std::system_error& error) {
        logError(error.what());
        exitCode = static_cast<DWORD>(error.code().value());
    } catch (const std::exception& error) {
        logError(error.what());
        exitCode = ERROR_INVALID_DATA;
    }
    // A stop that ended with an error counts as a failure: the manager restarts it.
    setState(run, SERVICE_STOPPED, exitCode);
}

void printLine(std::FILE* stream, const std::string& text)
{
    std::fputs((text + "\n").c_str(), stream);
}

int runStep(void (*step)())
{
    try {
        step();
        return 0;
    } catch (const std::exception& error) {
        printLine(stderr, error.what());
        return 1;
    }
}

#ifndef VORLENTIX_RELEASE
// A test build's service command line sets its test variables (see installService).
// Answers the arguments left over.
int takeTestVariables(int argc, wchar_t** argv)
{
    const std::wstring_view prefix = kTestVariableSwitch;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        const std::wstring_view assignment = argument.substr(std::min(prefix.size(), argument.size()));
        const auto equals = assignment.find(L'=');
        if (argument.starts_with(prefix) && assignment.starts_with(L"VORLENTIX_") && equals != std::wstring_view::npos) {
            const std::wstring name(assignment.substr(0, equals));
            const std::wstring value(assignment.substr(equals + 1));
            ::SetEnvironmentVariableW(name.c_str(), value.c_str());
        } else {
            argv[kept++] = argv[i];
        }
    }
    return kept;
}
#endif

// Stops the service, then deletes the lock file: nothing puts a locked line back after that.
void liftLocks()
{
    stopService();
    const std::string lockFile = platform::lockFilePath();
    // The machine policy's rows are locks too: the program goes, and they with it.
    for (const std::string& file : {lockFile, lockFile + ".managed"})
        if (!::DeleteFileW(widen(file).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
            ::GetLastError() != ERROR_PATH_NOT_FOUND)
            throw SetupError("Замки Vorlentix (" + file + ") не удалены: " + systemMessage(::GetLastError()));
    ::RemoveDirectoryW(widen(folderOf(lockFile)).c_str());
}

constexpr std::string_view kUsage =
    "vorlentix-keeper.exe — служба Vorlentix, её запускает Windows.\n"
    "  vorlentix-keeper.exe --install     установить и запустить службу\n"
    "  vorlentix-keeper.exe --stop        остановить службу\n"
    "  vorlentix-keeper.exe --uninstall   остановить и удалить службу\n"
    "  vorlentix-keeper.exe --lift-locks  остановить службу и снять замки (перед удалением программы)\n"
    "  vorlentix-keeper.exe --secure-folder ПАПКА   дать папке права Program Files\n"
    "  vorlentix-keeper.exe --elevated-shortcut ЯРЛЫК   ярлык запускает программу от имени администратора\n";

} // namespace
} // namespace vorlentix::win32::service

int wmain(int argc, wchar_t** argv)
{
    using namespace vorlentix::win32::service;
    vorlentix::platform::useUtf8Console();
#ifndef VORLENTIX_RELEASE
    argc = takeTestVariables(argc, argv);
#endif
    if (argc == 2) {
        const std::wstring_view command = argv[1];
        if (command == L"--install")
            return runStep(installService);
        if (command == L"--stop")
            return runStep(stopService);
        if (command == L"--uninstall")
            return runStep(uninstallService);
        if (command == L"--lift-locks")
            return runStep(liftLocks);
    }
    if (argc == 3 && std::wstring_view(argv[1]) == L"--secure-folder") {
        try {
            const std::string folder = narrow(argv[2]);
            if (auto planted = plantedLibrary(folder)) {
                printLine(stderr, "В папке " + folder + " лежит библиотека " + *planted
                                      + ", которую программа не ставит. Удалите её или выберите другую папку.");
                return 3;
            }
            vorlentix::platform::secureFolder(folder);
            return 0;
        } catch (const std::exception& error) {
            printLine(stderr, error.what());
            return 1;
        }
    }
    if (argc == 3 && std::wstring_view(argv[1]) == L"--elevated-shortcut") {
        try {
            markRunAsAdministrator(argv[2]);
            return 0;
        } catch (const std::exception& error) {
            printLine(stderr, error.what());
            return 1;
        }
    }
    if (argc > 1) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    SERVICE_TABLE_ENTRYW services[] = {{const_cast<wchar_t*>(kServiceName), serviceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(services)) {
        if (::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            // Started by hand rather than by the service control manager.
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
        printLine(stderr, "vorlentix-keeper: " + systemMessage(::GetLastError()));
        return 1;
    }
    return 0;
}
