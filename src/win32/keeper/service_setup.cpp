#include "service_setup.h"

#include "handles.h"
#include "system_text.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vorlentix::win32::service {
namespace {

constexpr wchar_t kDisplayName[] = L"Vorlentix";
constexpr wchar_t kDescription[] =
    L"Снимает временные блокировки сайтов Vorlentix в срок, даже когда окно программы закрыто.";
// The keeper stops within its wait; a look in progress may wait for the block files' lock.
constexpr auto kStateWait = std::chrono::seconds(30);

[[noreturn]] void fail(const std::string& what)
{
    throw SetupError("Служба Vorlentix: " + what + ": " + systemMessage(::GetLastError()));
}

std::wstring executablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            fail("не удалось узнать путь программы");
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

SERVICE_STATUS statusOf(SC_HANDLE service)
{
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(service, &status))
        fail("не удалось узнать состояние");
    return status;
}

bool pending(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING
        || state == SERVICE_PAUSE_PENDING;
}

// The state once a start or stop has run its course (or the wait ran out).
SERVICE_STATUS settledStatus(SC_HANDLE service)
{
    const auto deadline = std::chrono::steady_clock::now() + kStateWait;
    SERVICE_STATUS status = statusOf(service);
    while (pending(status.dwCurrentState) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = statusOf(service);
    }
    return status;
}

void stop(SC_HANDLE service)
{
    // A service still starting takes no stop request yet.
    if (settledStatus(service).dwCurrentState == SERVICE_STOPPED)
        return;
    SERVICE_STATUS status{};
    if (!::ControlService(service, SERVICE_CONTROL_STOP, &status) && ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        fail("не удалось остановить");
    if (settledStatus(service).dwCurrentState != SERVICE_STOPPED) {
        ::SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        fail("не остановилась");
    }
}

#ifndef VORLENTIX_RELEASE
// One argument as the program's command-line parser reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoteArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L'"';
}

// A test build hands the test variables of whoever installs it on to the service, which
// gets no environment from its starter. They go on the service's command line: Wine's
// service manager ignores the service key's "Environment" value.
std::wstring testArguments()
{
    std::wstring arguments;
    for (const wchar_t* name : {L"VORLENTIX_WINDIR", L"VORLENTIX_PROGRAM_DIR"}) {
        const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (size <= 1)
            continue;
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(name, value.data(), size));
        arguments += L' ' + quoteArgument(std::wstring(kTestVariableSwitch) + name + L'=' + value);
    }
    return arguments;
}
#endif

void configure(SC_HANDLE service)
{
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description))
        fail("не удалось записать описание");
    // Restarted after a failure: 5 s, again 5 s, then every minute; the count starts
    // over after a day without one.
    std::array<SC_ACTION, 3> actions{{{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}}};
    SERVICE_FAILURE_ACTIONSW failureActions{};
    failureActions.dwResetPeriod = 24 * 60 * 60;
    failureActions.cActions = static_cast<DWORD>(actions.size());
    failureActions.lpsaActions = actions.data();
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions))
        fail("не удалось задать перезапуск после сбоя");
    // Also when it ends with an error of its own rather than a crash. Systems that do not
    // know this setting still restart it after a crash.
    SERVICE_FAILURE_ACTIONS_FLAG onErrors{TRUE};
    ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrors);
}

} // namespace

void installService()
{
    // Quoted: a path with blanks ("Program Files") is never read as a shorter program.
    std::wstring command = L"\"" + executablePath() + L"\"";
#ifndef VORLENTIX_RELEASE
    command += testArguments();
#endif
    ServiceHandle manager{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)};
    if (!manager)
        fail("нет доступа к диспетчеру служб");
    constexpr DWORD access = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS;
    // No account: LocalSystem, the one that may write the hosts file.
    ServiceHandle service{::CreateServiceW(manager.get(), kServiceName, kDisplayName, access,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (!service) {
        if (::GetLastError() != ERROR_SERVICE_EXISTS)
            fail("не удалось создать службу");
        // A new version over an old one: the same service, pointed at this program.
        service.reset(::OpenServiceW(manager.get(), kServiceName, access));
        if (!service)
            fail("не удалось открыть службу");
        stop(service.get());
        if (!::ChangeServiceConfigW(service.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr, kDisplayName))
            fail("не удалось изменить службу");
    }
    configure(service.get());
    if (!::StartServiceW(service.get(), 0, nullptr) && ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        fail("не удалось запустить");
    const SERVICE_STATUS status = settledStatus(service.get());
    if (status.dwCurrentState != SERVICE_RUNNING) {
        // Its own reason when it stopped at once, else the wait ran out.
        ::SetLastError(status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode != NO_ERROR
                           ? status.dwWin32ExitCode
                           : ERROR_SERVICE_REQUEST_TIMEOUT);
        fail("не запустилась");
    }
}

void stopService()
{
    ServiceHandle manager{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager)
        fail("нет доступа к диспетчеру служб");
    ServiceHandle service{::OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS)};
    if (!service) {
        if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return;
        fail("не удалось открыть службу");
    }
    stop(service.get());
}

void uninstallService()
{
    ServiceHandle manager{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager)
        fail("нет доступа к диспетчеру служб");
    ServiceHandle service{::OpenServiceW(manager.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)};
    if (!service) {
        if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return;
        fail("не удалось открыть службу");
    }
    stop(service.get());
    if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        fail("не удалось удалить службу");
}

} // namespace vorlentix::win32::service

namespace vorlentix::win32::service {

void markRunAsAdministrator(const std::wstring& link)
{
    // The header: its size (0x4C), the class id 00021401-0000-0000-C000-000000000046, then
    // the link flags, little-endian, at 0x14; SLDF_RUNAS_USER is 0x2000.
    constexpr unsigned char kHeaderStart[] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0,
                                              0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    constexpr std::streamoff kFlagsAt = 0x14;
    std::fstream file(std::filesystem::path(link), std::ios::in | std::ios::out | std::ios::binary);
    char header[sizeof kHeaderStart + 4] = {};
    if (!file || !file.read(header, sizeof header) || std::memcmp(header, kHeaderStart, sizeof kHeaderStart) != 0)
        throw SetupError("Не ярлык Windows: " + narrow(link));
    header[kFlagsAt + 1] = static_cast<char>(header[kFlagsAt + 1] | 0x20);
    file.seekp(kFlagsAt + 1);
    if (!file.write(&header[kFlagsAt + 1], 1) || !file.flush())
        throw SetupError("Не удалось изменить ярлык " + narrow(link));
}

} // namespace vorlentix::win32::service
