#include "win32/single_instance.h"

namespace vorlentix::win32 {

SingleInstance::SingleInstance(const wchar_t* windowClass) : windowClass_(windowClass) {}

SingleInstance::~SingleInstance()
{
    if (mutex_)
        CloseHandle(mutex_);
}

UINT SingleInstance::showRequest()
{
    static const UINT message = RegisterWindowMessageW(L"Vorlentix.ShowWindow");
    return message;
}

bool SingleInstance::claim()
{
    mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\Vorlentix.Running");
    // Without a mutex at all there is nothing to share: run rather than refuse.
    if (!mutex_ || GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    // The first copy may still be building its window: look for it a little while.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (HWND window = FindWindowW(windowClass_, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            AllowSetForegroundWindow(process);
            PostMessageW(window, showRequest(), 0, 0);
            break;
        }
        Sleep(100);
    }
    return false;
}

} // namespace vorlentix::win32
