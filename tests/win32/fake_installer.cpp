// Stands in for a downloaded update package in the whole-update test: it notes that it ran
// and starts the program again with "-upd", as a real installer does when it has finished.
// The program to start comes from VORLENTIX_TEST_RESTART.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring marker = std::wstring(own) + L".ran";
    CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

    wchar_t program[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"VORLENTIX_TEST_RESTART", program, MAX_PATH))
        return 1;
    // Wait until the old program has ended, as an installer must before it replaces files.
    Sleep(1000);
    std::wstring command = L"\"" + std::wstring(program) + L"\" -upd";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
