// The window's fixed texts beyond those the core's callers share (blocklist/messages.h).
#pragma once

#include "online/vars.h"

#include <string>
#include <string_view>

namespace vorlentix::app::windowText {

inline constexpr std::string_view kAppTitle = ProgName;
inline constexpr std::string_view kStartCaption = "Vorlentix " VORLENTIX_VERSION;
inline constexpr std::string_view kHomePage = "https://vorlentix.example/";
inline constexpr std::string_view kHomePageText = "vorlentix.example";

inline constexpr std::string_view kAddCaption = "Добавление сайта";
inline constexpr std::string_view kEditCaption = "Редактирование";
inline constexpr std::string_view kPermanentExplanation =
    " Сайт будет заблокирован навсегда, даже когда Vorlentix не будет запущен";
inline constexpr std::string_view kTemporaryExplanation =
    " Сайт будет заблокирован до определенной даты и в указанное время разблокирован, даже когда "
    "Vorlentix не будет запущен";
inline constexpr std::string_view kRegularExplanation =
    " Сайт будет заблокирован в выбранные дни недели с указанного времени до указанного";
// A weekly row's hint: its next change.
inline constexpr std::string_view kWeeklyStarts = "Блокировка начнётся ";
inline constexpr std::string_view kWeeklyEnds = "Блокировка закончится ";
// The editor's check box that adds the site's other usual name.
inline constexpr std::string_view kAlsoPrefix = "также ";
inline constexpr std::string_view kAlsoWww = "также www-адрес сайта";
// The editor's check box that locks a temporary or recurring block.
inline constexpr std::string_view kLockCheck = "Нельзя отменить до окончания";
// A locked row: beside a weekly rule's hours, in its hint, and the status bar's count.
inline constexpr std::string_view kLockedUntil = "нельзя отменить до ";
inline constexpr std::string_view kLockedHint = "Нельзя отменить до ";
inline std::string lockedCountText(int locked)
{
    return ", нельзя отменить: " + std::to_string(locked);
}
// A row the machine's policy sets: beside its block, in its hint, and the status bar's count.
inline constexpr std::string_view kManaged = "задано администратором";
inline constexpr std::string_view kManagedHint = "Задано администратором: изменить или снять нельзя";
inline std::string managedCountText(int managed)
{
    return ", задано администратором: " + std::to_string(managed);
}
inline constexpr std::string_view kOffExplanation = " Сайт будет находиться в списке, но не будет заблокирован";
inline constexpr std::string_view kNoSite = "Вы не ввели адрес сайта";
inline constexpr std::string_view kHttp = "http://";

inline constexpr std::string_view kUpdated = "Программа успешно обновлена!";
inline constexpr std::string_view kTrayBalloon = "Программа свернута в трей";
inline constexpr std::string_view kUpdateErrorTitle = "Ошибка обновления";
inline constexpr std::string_view kNoConnection = "Не удалось подключиться к серверу.";
inline constexpr std::string_view kWrongManifest = "Не удалось проверить наличие обновлений.";
inline constexpr std::string_view kNewerTitle = "Доступно обновление Vorlentix";
inline constexpr std::string_view kNewerText = "Доступна новая версия ";
inline constexpr std::string_view kNewerClick = "\n\nКликните на это сообщение чтобы начать загрузку.";
inline constexpr std::string_view kNotNewerTitle = "Обновления недоступны";
inline constexpr std::string_view kNotNewerText = "Вы используете последнюю версию.";
inline constexpr std::string_view kDownloading = "[Загрузка обновления...]";
inline constexpr std::string_view kDownloaded = "Загрузка обновления завершена, программа будет закрыта.";
inline constexpr std::string_view kPackageRefused =
    "Загруженное обновление не прошло проверку подлинности и удалено.";

// The list's column headers.
inline constexpr std::string_view kSiteColumn = "Сайт";
inline constexpr std::string_view kUntilColumn = "Заблокирован до";

// The hints of the parts that have no caption of their own.
inline constexpr std::string_view kStatusBarHint = "Щелчок: перечитать сохранённый список";

// "О программе".
inline std::string aboutText()
{
    return programIdentity() + "\n"
        "\n"
        "Разработка: команда Vorlentix\n"
        "ICQ: 000-000-000, e-mail: support@vorlentix.example\n"
        "\n"
        + std::string(kHomePage) + "\n"
        "\n"
        "© Vorlentix. Все права защищены.";
}

// Edits in the list that are not written yet, and the question before the program ends.
inline constexpr std::string_view kUnappliedEdits = "Есть неприменённые изменения";
inline constexpr std::string_view kApplyQuestion = "Применить изменения?";

// Started without the rights to change the hosts file. Windows users start it through the
// shortcut's menu; on Linux the window runs as the user and the keeper service writes for
// it, so without the service only root's window can work.
#ifdef _WIN32
inline constexpr std::string_view kNoAdminWarning =
    "ВНИМАНИЕ!\r\n"
    "Для правильной работы программы необходимо запустить Vorlentix с правами администратора!\r\n"
    "\r\n"
    "Для этого кликните правой кнопкой мыши по ярлыку программы, и выберите \"Запустить от имени "
    "администратора\".\r\n"
    "\r\n"
    "Дальнейшая работа невозможна, программа будет закрыта.";
#else
inline constexpr std::string_view kNoAdminWarning =
    "ВНИМАНИЕ!\r\n"
    "Изменения в файл hosts вносит служба Vorlentix (vorlentixd), а она сейчас не запущена.\r\n"
    "\r\n"
    "Запустите службу командой \"sudo systemctl start vorlentixd\" и откройте программу снова "
    "или запустите программу с правами суперпользователя (root).\r\n"
    "\r\n"
    "Дальнейшая работа невозможна, программа будет закрыта.";
#endif

} // namespace vorlentix::app::windowText
