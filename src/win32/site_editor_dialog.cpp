/*
 * Runs the modal site editor dialog over an app::SiteEditor, which holds the state and decides
 * what is allowed. load writes the editor's state into every control and store reads the typed
 * site, dates, times and days back. A change of kind or the workdays button runs store, then the
 * editor's change, then load, so the editor decides what is enabled and shown. The Session goes in
 * through DialogBoxParamW and is kept in DWLP_USER. Its loading flag stops the notices raised by
 * load's own control changes from reaching the editor.
 */
#include "win32/site_editor_dialog.h"

#include "win32/resource_ids.h"
#include "win32/wide_text.h"

#include <commctrl.h>

#include <utility>

namespace vorlentix::win32 {
namespace {

using Choice = app::SiteEditor::Choice;

// `current` refers to the caller's handle: it gets the dialog at WM_INITDIALOG and is cleared when
// the dialog ends. `globe` is the browse button's icon, freed at WM_DESTROY.
struct Session {
    app::SiteEditor& editor;
    HWND& current;
    HICON globe = nullptr;
    bool loading = false;
};

// The picker format keeps the user's order and separator, for example MonthDayYear with "/" gives
// "MM/dd/yyyy". Any order not named here shows the day first.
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
    // One more character for the terminator GetWindowTextW writes.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    // Cut to the count actually copied, which drops the terminator.
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// «также www.x.com»: the label follows what is typed.
void showWww(HWND dialog, Session& session)
{
    const app::SiteEditor& e = session.editor;
    // The flag is saved and restored rather than cleared, so a call from inside load leaves it set
    // until load ends.
    const bool wasLoading = std::exchange(session.loading, true);
    SetDlgItemTextW(dialog, IDC_WWW, widen(e.wwwLabel()).c_str());
    EnableWindow(GetDlgItem(dialog, IDC_WWW), e.wwwOffered());
    // Checked only when www is offered and the editor wants it, so a disabled box never shows a
    // check.
    CheckDlgButton(dialog, IDC_WWW, e.wwwOffered() && e.alsoWww() ? BST_CHECKED : BST_UNCHECKED);
    session.loading = wasLoading;
}

// Shows the editor's state in the dialog's controls.
void load(HWND dialog, Session& session)
{
    const app::SiteEditor& e = session.editor;
    // Set before the first control changes, so the EN_CHANGE from the site text and the button
    // notices are ignored by dialogProc.
    session.loading = true;
    SetWindowTextW(dialog, widen(e.caption()).c_str());
    SetDlgItemTextW(dialog, IDC_SITE, widen(e.site()).c_str());
    // Any choice other than these three shows as permanent.
    const int radio = e.choice() == Choice::Temporary ? IDC_TEMPORARY
                      : e.choice() == Choice::Regular ? IDC_REGULAR
                      : e.choice() == Choice::Off     ? IDC_OFF
                                                      : IDC_PERMANENT;
    // Checks one button in the range IDC_PERMANENT to IDC_OFF (203 to 206), which holds all four
    // kinds, and clears the rest.
    CheckRadioButton(dialog, IDC_PERMANENT, IDC_OFF, radio);
    SetDlgItemTextW(dialog, IDC_EXPLANATION, widen(e.explanation()).c_str());
    for (int id : {IDC_END_GROUP, IDC_DATE_LABEL, IDC_DATE, IDC_TIME})
        EnableWindow(GetDlgItem(dialog, id), e.endEnabled());
    // One SYSTEMTIME serves both the end date and the end time pickers; the fields not set stay
    // zero.
    SYSTEMTIME when {};
    when.wYear = static_cast<WORD>(e.date().year);
    when.wMonth = static_cast<WORD>(e.date().month);
    when.wDay = static_cast<WORD>(e.date().day);
    when.wHour = static_cast<WORD>(e.time().hour);
    when.wMinute = static_cast<WORD>(e.time().minute);
    DateTime_SetSystemtime(GetDlgItem(dialog, IDC_DATE), GDT_VALID, &when);
    DateTime_SetSystemtime(GetDlgItem(dialog, IDC_TIME), GDT_VALID, &when);
    for (int id : {IDC_WEEKLY_GROUP, IDC_WORKDAYS, IDC_FROM_LABEL, IDC_FROM, IDC_TO_LABEL, IDC_TO})
        EnableWindow(GetDlgItem(dialog, id), e.weeklyEnabled());
    for (int day = 0; day < 7; ++day) {
        EnableWindow(GetDlgItem(dialog, IDC_DAY_FIRST + day), e.weeklyEnabled());
        CheckDlgButton(dialog, IDC_DAY_FIRST + day, e.day(day) ? BST_CHECKED : BST_UNCHECKED);
    }
    // The from and to pickers get the same struct with only the hour and minute replaced, so their
    // date part is the end date.
    for (const auto& [id, time] : {std::pair {IDC_FROM, e.from()}, std::pair {IDC_TO, e.to()}}) {
        when.wHour = static_cast<WORD>(time.hour);
        when.wMinute = static_cast<WORD>(time.minute);
        DateTime_SetSystemtime(GetDlgItem(dialog, id), GDT_VALID, &when);
    }
    EnableWindow(GetDlgItem(dialog, IDC_LOCK), e.lockOffered());
    CheckDlgButton(dialog, IDC_LOCK, e.lock() ? BST_CHECKED : BST_UNCHECKED);
    showWww(dialog, session);
    session.loading = false;
}

// Passes what the user typed and picked to the editor.
void store(HWND dialog, Session& session)
{
    // The kind, www and lock are not read here: each reaches the editor when it is clicked.
    session.editor.setSite(narrow(textOf(GetDlgItem(dialog, IDC_SITE))));
    SYSTEMTIME date {};
    SYSTEMTIME time {};
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_DATE), &date);
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_TIME), &time);
    session.editor.setDate({date.wYear, date.wMonth, date.wDay});
    session.editor.setTime({time.wHour, time.wMinute});
    SYSTEMTIME from {};
    SYSTEMTIME to {};
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_FROM), &from);
    DateTime_GetSystemtime(GetDlgItem(dialog, IDC_TO), &to);
    session.editor.setFrom({from.wHour, from.wMinute});
    session.editor.setTo({to.wHour, to.wMinute});
    for (int day = 0; day < 7; ++day)
        session.editor.setDay(day, IsDlgButtonChecked(dialog, IDC_DAY_FIRST + day) == BST_CHECKED);
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_INITDIALOG stores the session, so any message before it must not use it.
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
        for (int id : {IDC_TIME, IDC_FROM, IDC_TO})
            DateTime_SetFormat(GetDlgItem(dialog, id), L"HH':'mm");
        SendDlgItemMessageW(dialog, IDC_SITE, EM_SETCUEBANNER, TRUE,
                            reinterpret_cast<LPARAM>(L"Введите здесь адрес сайта"));
        const int iconSize = GetSystemMetrics(SM_CXSMICON);
        session->globe = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_GLOBE),
                                                       IMAGE_ICON, iconSize, iconSize, LR_DEFAULTCOLOR));
        SendDlgItemMessageW(dialog, IDC_BROWSE, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(session->globe));
        load(dialog, *session);
        SetFocus(GetDlgItem(dialog, IDC_SITE));
        // FALSE keeps the system from moving the focus to the first control in the tab order.
        return FALSE; // the focus is set
    }
    case WM_COMMAND: {
        if (!session)
            return FALSE;
        const int id = LOWORD(wParam);
        switch (id) {
        case IDC_PERMANENT:
        case IDC_TEMPORARY:
        case IDC_REGULAR:
        case IDC_OFF:
            if (HIWORD(wParam) == BN_CLICKED && !session->loading) {
                // The typed values go to the editor first, because load rewrites every control
                // after the change.
                store(dialog, *session);
                session->editor.choose(id == IDC_PERMANENT   ? Choice::Permanent
                                       : id == IDC_TEMPORARY ? Choice::Temporary
                                       : id == IDC_REGULAR   ? Choice::Regular
                                                             : Choice::Off);
                load(dialog, *session);
            }
            return TRUE;
        case IDC_SITE:
            if (HIWORD(wParam) == EN_CHANGE && !session->loading) {
                // Each keystroke reaches the editor at once so the www label can follow the site.
                session->editor.setSite(narrow(textOf(GetDlgItem(dialog, IDC_SITE))));
                showWww(dialog, *session);
            }
            return TRUE;
        case IDC_WWW:
            if (HIWORD(wParam) == BN_CLICKED && !session->loading)
                session->editor.setAlsoWww(IsDlgButtonChecked(dialog, IDC_WWW) == BST_CHECKED);
            return TRUE;
        case IDC_LOCK:
            if (HIWORD(wParam) == BN_CLICKED && !session->loading)
                session->editor.setLock(IsDlgButtonChecked(dialog, IDC_LOCK) == BST_CHECKED);
            return TRUE;
        case IDC_WORKDAYS:
            // Stored first so that what was typed survives the load that shows the new days.
            store(dialog, *session);
            session->editor.chooseWorkdays();
            load(dialog, *session);
            return TRUE;
        case IDC_BROWSE:
            store(dialog, *session);
            session->editor.browseSite();
            // Setting the text raises EN_CHANGE outside load, so the site goes back through
            // setSite and the www label is refreshed.
            SetDlgItemTextW(dialog, IDC_SITE, widen(session->editor.site()).c_str());
            return TRUE;
        case IDOK:
            // Enter, unless the focus is on "Отмена".
            if (GetFocus() == GetDlgItem(dialog, IDCANCEL)) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            store(dialog, *session);
            // pressOk decides; on refusal the dialog stays open with the editor's state shown
            // again.
            if (session->editor.pressOk()) {
                EndDialog(dialog, IDOK);
            } else {
                // Refused with a message: the field to correct gets the focus, a site's
                // text selected.
                load(dialog, *session);
                const auto field = session->editor.refusedField();
                // Days goes to the first day box, Monday; End goes to the date picker; any other
                // field that is not the site goes to the from picker.
                if (field != app::SiteEditor::Field::Site) {
                    SetFocus(GetDlgItem(dialog, field == app::SiteEditor::Field::Days   ? IDC_DAY_FIRST
                                                : field == app::SiteEditor::Field::End ? IDC_DATE
                                                                                       : IDC_FROM));
                    return TRUE;
                }
                HWND site = GetDlgItem(dialog, IDC_SITE);
                SetFocus(site);
                // Selects the whole site text so typing replaces it.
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
            // BM_SETIMAGE does not give the button the icon, so the session frees it here.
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
    // The session lives on this stack frame for as long as the modal loop sends messages to
    // dialogProc.
    Session session {editor, current};
    const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SITE_EDITOR), owner, dialogProc,
                                           reinterpret_cast<LPARAM>(&session));
    // Cleared so the caller keeps no handle to the closed dialog.
    current = nullptr;
    // Only OK counts; cancel and a failed dialog (-1) both give false.
    return result == IDOK;
}

} // namespace vorlentix::win32
