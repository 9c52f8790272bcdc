/*
 * Hosts the system's WebBrowser control inside a panel window as the ad strip and keeps the page
 * from reaching past it. AdsStrip creates the control, activates it in place on a BrowserSite and
 * connects that site to the browser's events. BrowserSite answers the control's questions as its
 * host, refuses navigations to addresses outside the rule, new windows and downloads, answers
 * script dialogs unseen and hides scroll bars as documents complete. A thread mouse hook, reached
 * through activeHook, takes right-button clicks away from the page. Without a created browser,
 * navigate only records the address and refresh and resize do nothing.
 */
#include "win32/ads_strip.h"

#include "online/address.h"
#include "win32/wide_text.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>
#include <oleidl.h>

namespace vorlentix::win32 {
namespace {

// The hook of the window's thread that keeps the right button away from the page, so
// that no context menu opens whatever the page does.
HHOOK activeHook = nullptr;

LRESULT CALLBACK swallowRightButton(int code, WPARAM wParam, LPARAM lParam)
{
    // A negative code must be passed on without being handled.
    if (code < 0)
        return CallNextHookEx(activeHook, code, wParam, lParam);
    // A right press or release over the browser's document window is taken: a nonzero result keeps
    // the message from that window, so the page never sees the click.
    if (wParam == WM_RBUTTONDOWN || wParam == WM_RBUTTONUP) {
        wchar_t name[64] = {};
        GetClassNameW(reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam)->hwnd, name, 64);
        if (lstrcmpW(name, L"Internet Explorer_Server") == 0)
            return 2;
    }
    return CallNextHookEx(activeHook, code, wParam, lParam);
}

bool isContextMenuKey(const MSG& message)
{
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
        return false;
    // GetKeyState is negative while the key is held, as this thread's input state sees it.
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool control = GetKeyState(VK_CONTROL) < 0;
    return message.wParam == VK_APPS || (shift && message.wParam == VK_F10)
        || (control && (message.wParam == 'P' || message.wParam == 'N' || message.wParam == 'O'
                        || message.wParam == 'S' || message.wParam == 'F'));
}

// fromEnd counts back from the last argument: 0 is the last one, and with seven arguments 5 is the
// second; an index past the count gives null.
VARIANT* argument(DISPPARAMS* params, UINT fromEnd)
{
    // Event arguments come in reverse order.
    return fromEnd < params->cArgs ? &params->rgvarg[fromEnd] : nullptr;
}

void cancel(VARIANT* flag)
{
    // Only a by-reference boolean, the form of the events' cancel flags, is set; null or any other
    // type is left alone.
    if (flag && flag->vt == (VT_BYREF | VT_BOOL))
        *flag->pboolVal = VARIANT_TRUE;
}

} // namespace

// The container: client site, in-place site and frame, the document host's user interface
// and its message boxes, and the browser's events and ambient properties.
class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler,
                          public IDocHostShowUI,
                          public IDispatch {
public:
    // panel_ is the window the browser lives in; its client area, one pixel in, is the browser's
    // place.
    explicit BrowserSite(HWND panel) : panel_(panel) {}
    // Not counted as a reference: set once the strip has its browser and cleared before the strip
    // releases the site, so hideScrollBars can test it for null.
    IWebBrowser2* browser = nullptr;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Each interface maps to the base that implements it; the browser events' interface is
        // answered with IDispatch, which lets the connection point call Invoke.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            *out = static_cast<IOleClientSite*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
            *out = static_cast<IOleInPlaceSite*>(this);
        else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
            *out = static_cast<IOleInPlaceFrame*>(this);
        else if (iid == IID_IDocHostUIHandler)
            *out = static_cast<IDocHostUIHandler*>(this);
        else if (iid == __uuidof(IDocHostShowUI))
            *out = static_cast<IDocHostShowUI*>(this);
        else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2)
            *out = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        // Every pointer handed out counts as a reference, as COM requires.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        // The count starts at 1 for the strip, and the destructor is private, so only the last
        // Release ends the object.
        if (left == 0)
            delete this;
        return left;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = panel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        // The frame pointer handed out carries its own reference, which the caller releases.
        AddRef();
        *document = nullptr;
        GetClientRect(panel_, position);
        // One pixel inside the panel's client area: a 300 by 100 panel gives the rectangle
        // (1,1)-(299,99), and the clip is the same.
        InflateRect(position, -1, -1);
        *clip = *position;
        info->fMDIApp = FALSE;
        // The frame window is the panel's top-level ancestor.
        info->hwndFrame = GetAncestor(panel_, GA_ROOT);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow, IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
    // S_FALSE: the frame translates no accelerators, so keys go on to the browser.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override
    {
        return S_OK; // handled: no menu
    }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override
    {
        // No scroll bars, no 3D border, no help menu and no themes; the flags are assigned, so
        // none the browser filled in survive.
        info->dwFlags = DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_DISABLE_HELP_MENU
                      | DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_NOTHEME | DOCHOSTUIFLAG_LOCAL_MACHINE_ACCESS_CHECK;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override
    {
        // The keys that open a menu, print, save or open a window are the page's no more.
        return message && isContextMenuKey(*message) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override
    {
        *key = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override
    {
        *target = nullptr;
        return E_NOTIMPL;
    }
    // The page is given no external object from the host.
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override
    {
        *external = nullptr;
        return S_FALSE;
    }
    // Addresses pass through untranslated.
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override
    {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override
    {
        *out = nullptr;
        return S_FALSE;
    }

    // IDocHostShowUI: a script's alert, confirm or prompt is answered without showing it.
    HRESULT STDMETHODCALLTYPE ShowMessage(HWND, LPOLESTR, LPOLESTR, DWORD, LPOLESTR, DWORD, LRESULT* result) override
    {
        // Every dialog reads as cancelled, so a confirm or prompt gets the negative answer.
        if (result)
            *result = IDCANCEL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return S_OK; }

    // IDispatch: the ambient download control and the browser's events.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        switch (id) {
        // The browser asks its host for this ambient property through the client site's IDispatch.
        case DISPID_AMBIENT_DLCONTROL:
            // Pictures and the page's own look; no Java, ActiveX, behaviours or dialogs.
            if (result) {
                VariantInit(result);
                result->vt = VT_I4;
                result->lVal = DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_BGSOUNDS | DLCTL_NO_JAVA | DLCTL_NO_DLACTIVEXCTLS
                             | DLCTL_NO_RUNACTIVEXCTLS | DLCTL_NO_BEHAVIORS | DLCTL_SILENT;
            }
            // S_OK also when there is no result to fill.
            return S_OK;
        case DISPID_BEFORENAVIGATE2: {
            // The URL is the second of the event's seven arguments, 5 from the end; the cancel
            // flag is the last, 0 from the end.
            VARIANT* url = argument(params, 5);
            std::string address;
            // Only a reference to a variant holding a non-null string is read; any other form
            // leaves the address empty.
            if (url && url->vt == (VT_BYREF | VT_VARIANT) && url->pvarVal->vt == VT_BSTR && url->pvarVal->bstrVal)
                address = narrow(url->pvarVal->bstrVal);
            // Only web pages under the one address rule; the empty page while starting.
            if (address != "about:blank" && !online::isAllowedAddress(address))
                cancel(argument(params, 0));
            return S_OK;
        }
        // New windows are always refused; in NewWindow3 the cancel flag is the second of five
        // arguments, 3 from the end.
        case DISPID_NEWWINDOW2: cancel(argument(params, 0)); return S_OK;
        case DISPID_NEWWINDOW3: cancel(argument(params, 3)); return S_OK;
        // Downloads are refused as well.
        case DISPID_FILEDOWNLOAD: cancel(argument(params, 0)); return S_OK;
        // Each completed load hides the scroll bars of the browser's current document again.
        case DISPID_DOCUMENTCOMPLETE: hideScrollBars(); return S_OK;
        // Other events and ambient properties are reported as not handled.
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    // Private, so that only Release destroys a site.
    ~BrowserSite() = default;

    // Every page, also one reached through a link, shows without scroll bars.
    void hideScrollBars()
    {
        // No browser yet, or already detached: nothing to do.
        if (!browser)
            return;
        IDispatch* document = nullptr;
        // Any failure below stops quietly; each interface obtained is released before returning.
        if (FAILED(browser->get_Document(&document)) || !document)
            return;
        IHTMLDocument2* html = nullptr;
        if (SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&html)))) {
            IHTMLElement* body = nullptr;
            if (SUCCEEDED(html->get_body(&body)) && body) {
                IHTMLStyle* style = nullptr;
                if (SUCCEEDED(body->get_style(&style)) && style) {
                    // The value goes in as a freshly allocated BSTR, freed right after the call.
                    BSTR hidden = SysAllocString(L"hidden");
                    style->put_overflow(hidden);
                    SysFreeString(hidden);
                    style->Release();
                }
                body->Release();
            }
            html->Release();
        }
        document->Release();
    }

    HWND panel_;
    // Starts at 1: the reference the strip holds from new.
    ULONG references_ = 1;
};

AdsStrip::AdsStrip(HWND panel) : panel_(panel)
{
    // The hook covers only this thread, the one that owns the panel and the browser, and is in
    // place before the browser exists.
    mouseHook_ = SetWindowsHookExW(WH_MOUSE, swallowRightButton, nullptr, GetCurrentThreadId());
    // activeHook holds one hook for the callback's CallNextHookEx, so it refers to the most
    // recently created strip's hook.
    activeHook = mouseHook_;

    // The site lives by its own reference count; the strip owns the first reference.
    site_ = new BrowserSite(panel_);
    IOleObject* object = nullptr;
    // CoCreateInstance needs COM initialised on this thread; on failure browser_ stays null and
    // the strip shows nothing.
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&object))))
        return;
    RECT area;
    GetClientRect(panel_, &area);
    // The same one-pixel inset GetWindowContext reports.
    InflateRect(&area, -1, -1);
    // Each step needs the one before; on any failure the half-made object is closed, detached from
    // the site and released.
    if (FAILED(object->SetClientSite(site_))
        || FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, panel_, &area))
        || FAILED(object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_)))) {
        object->Close(OLECLOSE_NOSAVE);
        object->SetClientSite(nullptr);
        object->Release();
        browser_ = nullptr;
        return;
    }
    // browser_ holds its own reference from QueryInterface, so this one can go.
    object->Release();
    // The site learns the browser only now, so events arriving earlier skip the scroll-bar hiding.
    site_->browser = browser_;
    // Silent keeps the control's own dialogs, such as script errors, off screen; the next two keep
    // it from taking drops and from registering as a browser.
    browser_->put_Silent(VARIANT_TRUE);
    browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
    browser_->put_RegisterAsBrowser(VARIANT_FALSE);

    // The site is advised as the sink for DWebBrowserEvents2; the destructor unadvises only with a
    // nonzero eventsCookie_.
    IConnectionPointContainer* points = nullptr;
    if (SUCCEEDED(browser_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)))) {
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
            point->Advise(static_cast<IDispatch*>(site_), &eventsCookie_);
            point->Release();
        }
        points->Release();
    }
    // Final placement through the in-place object.
    resize();
}

AdsStrip::~AdsStrip()
{
    // Teardown runs in order: events are cut off first so no Invoke reaches a half-torn site, then
    // loading stops, the object is closed and detached from the site, and the browser reference
    // goes.
    if (browser_) {
        IConnectionPointContainer* points = nullptr;
        if (eventsCookie_ && SUCCEEDED(browser_->QueryInterface(IID_IConnectionPointContainer,
                                                                reinterpret_cast<void**>(&points)))) {
            IConnectionPoint* point = nullptr;
            if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
                point->Unadvise(eventsCookie_);
                point->Release();
            }
            points->Release();
        }
        browser_->Stop();
        IOleObject* object = nullptr;
        if (SUCCEEDED(browser_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
            object->Close(OLECLOSE_NOSAVE);
            object->SetClientSite(nullptr);
            object->Release();
        }
        browser_->Release();
    }
    // The uncounted browser pointer is cleared before the strip's own reference to the site is
    // dropped.
    if (site_) {
        site_->browser = nullptr;
        site_->Release();
    }
    // The hook goes last, and activeHook is cleared with it.
    if (mouseHook_)
        UnhookWindowsHookEx(mouseHook_);
    activeHook = nullptr;
}

void AdsStrip::navigate(const std::string& url)
{
    // A refused address is neither loaded nor remembered; an allowed one is remembered even
    // without a browser.
    if (!online::isAllowedAddress(url))
        return;
    lastAddress_ = url;
    if (!browser_)
        return;
    // Navigate gets its own BSTR, freed once the call returns.
    BSTR address = SysAllocString(widen(url).c_str());
    browser_->Navigate(address, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(address);
}

void AdsStrip::refresh()
{
    // Reloads the current page; without a browser nothing happens.
    if (browser_)
        browser_->Refresh();
}

void AdsStrip::resize()
{
    if (!browser_)
        return;
    RECT area;
    GetClientRect(panel_, &area);
    InflateRect(&area, -1, -1);
    // The in-place object moves its own window; the automation properties do not everywhere.
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(browser_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
        // Position and clip are the same inset rectangle.
        inPlace->SetObjectRects(&area, &area);
        inPlace->Release();
    }
}

} // namespace vorlentix::win32
