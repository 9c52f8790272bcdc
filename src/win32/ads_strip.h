// The ad strip: the system's browser control in a small OLE container of our own, so that
// the container decides what the page may do. It shows web pages only: silent, no context
// menu by any button or key, no scroll bars, no script dialogs, no pop-up windows, no
// downloads, no plug-ins or ActiveX, and navigation only to allowed addresses (https; http
// only on loopback test servers).
#pragma once

#include <windows.h>

#include <string>

struct IWebBrowser2;

namespace vorlentix::win32 {

class BrowserSite;

class AdsStrip {
public:
    // Hosts the browser inside `panel`. Without a browser control (or without the system's
    // HTML engine, as under Wine) the panel stays empty and every call does nothing.
    explicit AdsStrip(HWND panel);
    ~AdsStrip();
    AdsStrip(const AdsStrip&) = delete;
    AdsStrip& operator=(const AdsStrip&) = delete;

    // A new navigation; an address that the rule refuses is not opened.
    void navigate(const std::string& url);
    // Reloads the page shown now.
    void refresh();
    // Follows the panel's size, one pixel inside it.
    void resize();
    bool hasBrowser() const { return browser_ != nullptr; }
    // The last address the strip was asked to open and let through (for the tests' log).
    const std::string& lastAddress() const { return lastAddress_; }

private:
    HWND panel_;
    HHOOK mouseHook_ = nullptr;
    BrowserSite* site_ = nullptr;
    IWebBrowser2* browser_ = nullptr;
    DWORD eventsCookie_ = 0;
    std::string lastAddress_;
};

} // namespace vorlentix::win32
