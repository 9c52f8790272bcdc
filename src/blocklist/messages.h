// The program's fixed texts that the core's callers show.
#pragma once

#include <string>
#include <string_view>

namespace vorlentix::text {

inline constexpr std::string_view kAttentionCaption = "Внимание";
// Shown when the site list is loaded or saved without administrator rights.
// Windows users start the program through the shortcut's menu; on Linux only root's
// command-line tool and a window without the keeper need it.
#ifdef _WIN32
inline constexpr std::string_view kAdminRequired =
    "Для правильной работы необходимо запустить программу с правами администратора!\r\n\r\n"
    "Для этого кликните правой кнопкой мыши по ярлыку, и выберите \"Запустить от имени "
    "администратора\"";
#else
inline constexpr std::string_view kAdminRequired =
    "Для правильной работы необходимо запустить программу с правами суперпользователя (root)!\r\n\r\n"
    "Для этого запустите её от имени root, например через sudo";
#endif
inline constexpr std::string_view kAboutCaption = "О программе";
inline constexpr std::string_view kSaved =
    "Изменения сохранены. Перезапускать браузер не нужно: открытые соединения с заблокированными сайтами "
    "прерваны.";
inline constexpr std::string_view kWarningCaption = "Предупреждение";
inline constexpr std::string_view kSaveFailedBrief = "Не удалось сохранить изменения.";
#ifdef _WIN32
inline constexpr std::string_view kRunAsAdmin = "Запустите программу с правами администратора.";
#else
inline constexpr std::string_view kRunAsAdmin = "Запустите программу с правами суперпользователя (root).";
#endif

// A failed save with the system's reason; the advice about rights only where they are what
// is missing (a full disk is not mended by running as administrator).
inline std::string saveFailedText(std::string_view reason, bool accessDenied, bool admin)
{
    std::string text(kSaveFailedBrief);
    if (!reason.empty())
        text.append("\n").append(reason);
    if (accessDenied && !admin)
        text.append("\n").append(kRunAsAdmin);
    return text;
}
inline constexpr std::string_view kCleared =
    "Блокирование сайтов отключено. Если у Вас запущен браузер, то перезапустите его.";
inline constexpr std::string_view kRepaired = "Ошибка устранена";
// The editor's message for an empty site field; also what the site rule says about it.
inline constexpr std::string_view kNoSiteTyped = "Вы не ввели адрес сайта";
// A site with a line break or NUL would break the line-based files.
inline constexpr std::string_view kSiteHasControlChars =
    "Адрес сайта не может содержать перевод строки или нулевой символ.";

} // namespace vorlentix::text
