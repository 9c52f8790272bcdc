// Looks into the running Windows program from outside, as a screen reader would, for the
// real-window test under Wine:
//   window_probe caption | visible | rows | status | note | size (client) | strip | layout | frame
//                | zoomed | maximize | restore | close | exit | apply | end
//                | message [CAPTION] | press-ok|press-no|press-cancel [CAPTION] | balloon-click
//                | checked TEXT | click TEXT
//                | trust CERT.pem
// Prints UTF-8; exits 1 when the window (or the message box) is not there. "trust" puts a
// test CA into this Wine prefix's CurrentUser\Root store: the test trusts its own server,
// the program never touches the store.
#include "win32/command_ids.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring windowText(HWND window)
{
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

HWND child(HWND parent, const wchar_t* className)
{
    return FindWindowExW(parent, nullptr, className, nullptr);
}

// Memory in the program's process for the list view's and status bar's answers.
class Remote {
public:
    explicit Remote(HWND window)
    {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
        memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
    }
    ~Remote()
    {
        VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        CloseHandle(process_);
    }
    char* at(std::size_t offset) const { return memory_ + offset; }
    void write(std::size_t offset, const void* data, std::size_t size) const
    {
        WriteProcessMemory(process_, memory_ + offset, data, size, nullptr);
    }
    std::wstring readText(std::size_t offset) const
    {
        wchar_t text[2048] = {};
        ReadProcessMemory(process_, memory_ + offset, text, sizeof text - sizeof(wchar_t), nullptr);
        return text;
    }

private:
    HANDLE process_ = nullptr;
    char* memory_ = nullptr;
};

std::wstring itemText(const Remote& remote, HWND list, int row, int column)
{
    LVITEMW item {};
    item.iSubItem = column;
    item.cchTextMax = 1000;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at(1024));
    remote.write(0, &item, sizeof item);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at(0)));
    return remote.readText(1024);
}

struct BoxSearch {
    std::wstring caption;
    HWND found = nullptr;
};

BOOL CALLBACK findMessageBox(HWND window, LPARAM search)
{
    auto& wanted = *reinterpret_cast<BoxSearch*>(search);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wcscmp(name, L"#32770") == 0 && windowText(window) == wanted.caption && IsWindowVisible(window)) {
        wanted.found = window;
        return FALSE;
    }
    return TRUE;
}

struct ControlSearch {
    std::wstring text;
    HWND found = nullptr;
};

BOOL CALLBACK findControl(HWND control, LPARAM search)
{
    auto& wanted = *reinterpret_cast<ControlSearch*>(search);
    if (IsWindowVisible(control) && windowText(control) == wanted.text) {
        wanted.found = control;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findControlIn(HWND window, LPARAM search)
{
    if (IsWindowVisible(window))
        EnumChildWindows(window, findControl, search);
    return reinterpret_cast<ControlSearch*>(search)->found ? FALSE : TRUE;
}

// Arguments arrive in the ANSI code page.
std::wstring wide(const char* text)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "trust" && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string pem {std::istreambuf_iterator<char>(in), {}};
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::string der(size, '\0');
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                             nullptr, nullptr);
        return CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der.data()), size) ? 0 : 1;
    }
    if (what == "message" || what == "press-ok" || what == "press-no" || what == "press-cancel") {
        // A message box with this caption ("Vorlentix" when none is given): its text, or OK.
        BoxSearch search {argc > 2 ? wide(argv[2]) : L"Vorlentix"};
        EnumWindows(findMessageBox, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            return 1;
        if (what != "message")
            PostMessageW(search.found, WM_COMMAND, what == "press-ok" ? IDOK : what == "press-no" ? IDNO : IDCANCEL, 0);
        else
            std::printf("%s\n", utf8(windowText(GetDlgItem(search.found, 0xffff))).c_str());
        return 0;
    }
    if ((what == "checked" || what == "click") && argc > 2) {
        // A button or check box shown anywhere (the uninstaller's pages), by its text: whether
        // it is ticked (1 or 0), or a click on it.
        ControlSearch search {wide(argv[2])};
        EnumWindows(findControlIn, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            return 1;
        if (what == "click")
            PostMessageW(search.found, BM_CLICK, 0, 0);
        else
            std::printf("%d\n", SendMessageW(search.found, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
        return 0;
    }
    HWND window = FindWindowW(L"Vorlentix.MainWindow", nullptr);
    if (!window)
        return 1;
    if (what == "caption") {
        std::printf("%s\n", utf8(windowText(window)).c_str());
    } else if (what == "visible") {
        std::printf("%d\n", IsWindowVisible(window) ? 1 : 0);
    } else if (what == "rows") {
        HWND list = child(window, WC_LISTVIEWW);
        Remote remote(list);
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        std::printf("%d\n", count);
        for (int row = 0; row < count && row < 50; ++row) {
            const UINT state = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
            std::printf("%s\t%s\t%s\n", utf8(itemText(remote, list, row, 0)).c_str(),
                        utf8(itemText(remote, list, row, 1)).c_str(), (state >> 12) == 2 ? "on" : "off");
        }
    } else if (what == "status" || what == "note" || what == "hosts-size") {
        // The counts panel, the note panel beside it, or the hosts size panel in the rest.
        HWND bar = child(window, STATUSCLASSNAMEW);
        Remote remote(bar);
        const WPARAM part = what == "status" ? 0 : what == "note" ? 1 : 2;
        SendMessageW(bar, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(remote.at(0)));
        std::printf("%s\n", utf8(remote.readText(0)).c_str());
    } else if (what == "size") {
        RECT client;
        GetClientRect(window, &client);
        std::printf("%ldx%ld\n", client.right, client.bottom);
    } else if (what == "strip") {
        // The strip's panel: the only plain static child of the window.
        HWND panel = child(window, L"Static");
        RECT area;
        GetWindowRect(panel, &area);
        std::printf("%s %ldx%ld\n", IsWindowVisible(panel) ? "shown" : "hidden", area.right - area.left,
                    area.bottom - area.top);
    } else if (what == "layout") {
        // Where the parts sit in the client area: left top right bottom of each.
        RECT client;
        GetClientRect(window, &client);
        std::printf("client %ld %ld\n", client.right, client.bottom);
        const std::pair<const char*, const wchar_t*> parts[] = {
            {"toolbar", TOOLBARCLASSNAMEW}, {"list", WC_LISTVIEWW}, {"strip", L"Static"}, {"status", STATUSCLASSNAMEW}};
        for (const auto& [name, className] : parts) {
            RECT area;
            GetWindowRect(child(window, className), &area);
            MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
            std::printf("%s %ld %ld %ld %ld\n", name, area.left, area.top, area.right, area.bottom);
        }
    } else if (what == "frame") {
        RECT frame;
        GetWindowRect(window, &frame);
        std::printf("%ld %ld %ld %ld\n", frame.left, frame.top, frame.right, frame.bottom);
    } else if (what == "zoomed") {
        std::printf("%d\n", IsZoomed(window) ? 1 : 0);
    } else if (what == "close") {
        // What Alt+F4 and the frame's close box send.
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (what == "maximize" || what == "restore") {
        // What the frame's buttons send.
        PostMessageW(window, WM_SYSCOMMAND, what == "maximize" ? SC_MAXIMIZE : SC_RESTORE, 0);
    } else if (what == "exit" || what == "apply") {
        // The tray menu's "Выход", the tool bar's "Применить" (as the tray menu sends them: no control).
        const auto command = what == "exit" ? vorlentix::app::Command::Exit : vorlentix::app::Command::Apply;
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(vorlentix::win32::commandId(command), 0), 0);
    } else if (what == "end") {
        // What the setup and the uninstaller send (MainWindow::kEndRequest).
        PostMessageW(window, WM_APP + 16, 0, 0);
    } else if (what == "balloon-click") {
        // What the shell sends when the user clicks the tray icon's balloon.
        PostMessageW(window, WM_APP + 2, 1, NIN_BALLOONUSERCLICK);
    } else {
        return 2;
    }
    return 0;
}
