// The window's commands, once for every front end: what each is called, its hint and
// picture, and where the tool bar and the tray menu show it. A front end builds its tool
// bar, tray menu and hints by going over these tables and hands a chosen command to
// WindowController::run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::app {

enum class Command { Add, Delete, Edit, Clear, Apply, About, Exit, ShowWindow, CheckUpdates, HomePage };

struct CommandInfo {
    Command command;
    std::string_view name;     // the control's name, for tests and style sheets
    std::string_view caption;  // on a tool-bar button or in a menu
    std::string_view hint;     // its tool tip, before the shortcut
    std::string_view shortcut; // the list's key that does the same, shown in the hint
    std::string_view picture;  // the icon's name among the program's pictures
    bool needsRows = false;    // greyed while the list cannot be worked on
};

inline constexpr std::array<CommandInfo, 10> kCommands {{
    {Command::Add, "add", "Добавить", "Добавить", "Ins", "add"},
    {Command::Delete, "delete", "Удалить", "Удалить", "Del", "delete", true},
    {Command::Edit, "edit", "Изменить", "Изменить", "", "edit", true},
    {Command::Clear, "clear", "Очистить", "Очистить список", "", "clear", true},
    {Command::Apply, "apply", "Применить", "Применить изменения", "", "apply"},
    {Command::About, "about", "О программе", "О программе", "", "about"},
    {Command::Exit, "exit", "Выйти", "Выход", "", "exit"},
    {Command::ShowWindow, "showWindow", "Показать окно", "Показать окно", "", "show"},
    {Command::CheckUpdates, "checkUpdates", "Проверить обновления", "Проверить обновления", "", "update"},
    {Command::HomePage, "homePage", "Домашняя страница", "Домашняя страница", "", "home"},
}};

constexpr const CommandInfo& info(Command command)
{
    return kCommands[static_cast<std::size_t>(command)];
}

// The hint as a tool tip shows it: "Добавить (Ins)".
inline std::string hintOf(Command command)
{
    const CommandInfo& c = info(command);
    std::string hint(c.hint);
    if (!c.shortcut.empty())
        hint.append(" (").append(c.shortcut).append(")");
    return hint;
}

// A place in a bar or menu: a command, or a separator.
using CommandSlot = std::optional<Command>;
inline constexpr CommandSlot kSeparator = std::nullopt;

// The tool bar, left to right; a separator closes each group.
inline constexpr std::array<CommandSlot, 8> kToolBar {
    Command::Add, Command::Delete, Command::Edit, kSeparator, Command::Clear, kSeparator, Command::Apply, kSeparator,
};

// The tray icon's menu, top to bottom; the first command is its default (drawn bold, and
// what a double click on the icon does).
inline constexpr std::array<CommandSlot, 7> kTrayMenu {
    Command::ShowWindow, kSeparator, Command::CheckUpdates, Command::HomePage, Command::About, kSeparator,
    Command::Exit,
};

} // namespace vorlentix::app
