// Another program that appends its own lines to the hosts file, as VPN clients do: opens
// the file (creating it when it finds none), appends one line, closes, some
// 20 ms apart, until the stop file exists. Exits with the number of lines it appended.
//   vorlentix_hosts_appender HOSTS STOP
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return -1;
    DWORD count = 0;
    while (::GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        HANDLE file = ::CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const std::string line = "10.0.0.1 own" + std::to_string(count) + "\r\n";
            DWORD written = 0;
            const BOOL ok = ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            ::CloseHandle(file);
            if (ok && written == line.size())
                ++count;
        }
        ::Sleep(20);
    }
    return static_cast<int>(count);
}
