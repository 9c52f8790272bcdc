/*
 * Builds the real Dialogs: two MessageBoxW boxes (a notice with OK, and a Yes/No/Cancel question)
 * and the site editor from the resources. A box with no owner is made task-modal and brought to
 * the foreground.
 */
#include "win32/dialogs.h"

#include "win32/site_editor_dialog.h"
#include "win32/wide_text.h"

namespace vorlentix::win32 {

Dialogs realDialogs()
{
    return {
        [](HWND owner, const app::Message& message) {
            // Indexed by the icon's enum value: value n takes entry n, and 0 adds no icon style.
            static constexpr UINT icons[] = {0, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONWARNING};
            MessageBoxW(owner, widen(message.text).c_str(), widen(message.caption).c_str(),
                        MB_OK | icons[static_cast<int>(message.icon)] | (owner ? 0 : MB_TASKMODAL | MB_SETFOREGROUND));
        },
        [](HINSTANCE instance, HWND owner, app::SiteEditor& editor, HWND& current) {
            return runSiteEditor(instance, owner, editor, current);
        },
        [](HWND owner, const app::Message& message) {
            static constexpr UINT icons[] = {0, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONWARNING};
            // The buttons' words come from the system, in its language.
            const int answer = MessageBoxW(owner, widen(message.text).c_str(), widen(message.caption).c_str(),
                                           MB_YESNOCANCEL | icons[static_cast<int>(message.icon)]
                                               | (owner ? 0 : MB_TASKMODAL | MB_SETFOREGROUND));
            // Any other answer, such as a box closed by Escape or its close button, counts as
            // Cancel.
            return answer == IDYES ? app::Answer::Yes : answer == IDNO ? app::Answer::No : app::Answer::Cancel;
        },
    };
}

} // namespace vorlentix::win32
