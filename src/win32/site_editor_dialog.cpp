#include "win32/site_editor_dialog.h"

#include "win32/resource_ids.h"
#include "win32/wide_text.h"

#include <commctrl.h>

namespace vorlentix::win32 {
namespace {

using Choice = app::SiteEditor::Choice;

struct Session {
    app::SiteEditor& editor;
    HWND& current;
    HICON globe = nullptr;
    bool loading = false;
};

std::wstring dateFormatOf(const DateFormat& format)
{
    const std::wstring separator = widen(format.dateSeparator);
    switch (format.order) {
    case DateFormat::Order::MonthDayYear: return L"MM" + separator + L"dd" + separator + L"yyyy";
    case DateFormat::Order::YearMonthDay: return L"yyyy" + separator + L"MM" + separator + L"dd";
    default: return L"dd" + separator + L"MM" + separator + L"yyyy";
    }
}

std::wstring textOf(HWND control)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Shows the editor's state in the dialog's controls.
void load(HWND dialog, Session& session)
{
    const app::SiteEditor& e = session.editor;
    session.loading = true;
    SetWindowTextW(dialog, widen(e.caption()).c_str());
    SetDlgItemTextW(dialog, IDC_SITE, widen(e.site()).c_str());
    const int radio = e.choice() == Choice::Temporary ? IDC_TEMPORARY : e.choice() == Choice::Off ? IDC_OFF : IDC_PERMANENT;
    CheckRadioButton(dialog, IDC_PERMANENT, IDC_OFF, radio);
    SetDlgItemTextW(dialog, IDC_EXPLANATION, widen(e.explanation()).c_str());
    for (int id : {IDC_END_GROUP, IDC_DATE_LABEL, IDC_DATE, IDC_TIME})
        EnableWindow(GetDlgItem(dialog, id), e.endEnabled());
    SYSTEMTIME when {};
    when.wYear = static_cast<WORD>(e.date().year);
    when.wMonth = static_cast<WORD>(e.date().month);
    when.wDay = static_cast<WORD>(e.date().day);
    when.wHour = static_cast<WORD>(e.time().hour);
    when.wMinute = static_cast<WORD>(e.time().minute);
    DateTime_SetSystemtime(GetDlgItem(dialog, IDC_DATE), GDT_VALID, &when);
    DateTime_SetSystemtime(GetDlgItem(dialog, IDC_TIME), GDT_VALID, &when);
    session.loading = false;
}

// Passes what the user typed and picked to the editor.
void store(HWND dialog, Session& session)
{
    session.editor.setSite(narrow(textOf(GetDlgItem(dialog, IDC_SITE))));
    SYSTEMTIME date {};
    SYSTEMTIME time {};
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_DATE), &date);
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_TIME), &time);
    session.editor.setDate({date.wYear, date.wMonth, date.wDay});
    session.editor.setTime({time.wHour, time.wMinute});
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* session = reinterpret_cast<Session*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        session = reinterpret_cast<Session*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(session));
        session->current = dialog;
        // Dates and times always with two-digit parts in the user's order; the pickers
        // cannot hold an invalid value.
        const std::wstring dateFormat = dateFormatOf(session->editor.dateFormat());
        DateTime_SetFormat(GetDlgItem(dialog, IDC_DATE), dateFormat.c_str());
        DateTime_SetFormat(GetDlgItem(dialog, IDC_TIME), L"HH':'mm");
        SendDlgItemMessageW(dialog, IDC_SITE, EM_SETCUEBANNER, TRUE,
                            reinterpret_cast<LPARAM>(L"Введите здесь адрес сайта"));
        const int iconSize = GetSystemMetrics(SM_CXSMICON);
        session->globe = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_GLOBE),
                                                       IMAGE_ICON, iconSize, iconSize, LR_DEFAULTCOLOR));
        SendDlgItemMessageW(dialog, IDC_BROWSE, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(session->globe));
        load(dialog, *session);
        SetFocus(GetDlgItem(dialog, IDC_SITE));
        return FALSE; // the focus is set
    }
    case WM_COMMAND: {
        if (!session)
            return FALSE;
        const int id = LOWORD(wParam);
        switch (id) {
        case IDC_PERMANENT:
        case IDC_TEMPORARY:
        case IDC_OFF:
            if (HIWORD(wParam) == BN_CLICKED && !session->loading) {
                store(dialog, *session);
                session->editor.choose(id == IDC_PERMANENT ? Choice::Permanent
                                       : id == IDC_TEMPORARY ? Choice::Temporary
                                                             : Choice::Off);
                load(dialog, *session);
            }
            return TRUE;
        case IDC_BROWSE:
            store(dialog, *session);
            session->editor.browseSite();
            SetDlgItemTextW(dialog, IDC_SITE, widen(session->editor.site()).c_str());
            return TRUE;
        case IDOK:
            // Enter, unless the focus is on "Отмена".
            if (GetFocus() == GetDlgItem(dialog, IDCANCEL)) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            store(dialog, *session);
            if (session->editor.pressOk()) {
                EndDialog(dialog, IDOK);
            } else {
                // Refused with a message: the text stays, selected, for the correction.
                load(dialog, *session);
                HWND site = GetDlgItem(dialog, IDC_SITE);
                SetFocus(site);
                SendMessageW(site, EM_SETSEL, 0, -1);
            }
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default: return FALSE;
        }
    }
    case WM_DESTROY:
        if (session) {
            if (session->globe)
                DestroyIcon(session->globe);
            session->globe = nullptr;
        }
        return FALSE;
    default: return FALSE;
    }
}

} // namespace

bool runSiteEditor(HINSTANCE instance, HWND owner, app::SiteEditor& editor, HWND& current)
{
    Session session {editor, current};
    const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SITE_EDITOR), owner, dialogProc,
                                           reinterpret_cast<LPARAM>(&session));
    current = nullptr;
    return result == IDOK;
}

} // namespace vorlentix::win32
