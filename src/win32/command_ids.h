// The identifiers of the window's commands and controls in WM_COMMAND and WM_NOTIFY, and
// the icons of the commands' pictures in the program's resources.
#pragma once

#include "app/commands.h"
#include "win32/resource_ids.h"

#include <optional>
#include <utility>
#include <string_view>

namespace vorlentix::win32 {

inline constexpr int kFirstCommandId = 1001;

constexpr int commandId(app::Command command)
{
    return kFirstCommandId + static_cast<int>(command);
}

constexpr std::optional<app::Command> commandOf(int id)
{
    const int index = id - kFirstCommandId;
    if (index < 0 || index >= static_cast<int>(app::kCommands.size()))
        return std::nullopt;
    return static_cast<app::Command>(index);
}

enum : int { kHomePageLink = kFirstCommandId + static_cast<int>(app::kCommands.size()), kList, kStatusBar };

// The resource of a command's picture (see vorlentix.rc); 0 when there is none.
constexpr int iconResource(std::string_view picture)
{
    constexpr std::pair<std::string_view, int> icons[] = {
        {"add", IDI_ADD},   {"delete", IDI_DELETE}, {"edit", IDI_EDIT},     {"clear", IDI_CLEAR}, {"apply", IDI_APPLY},
        {"about", IDI_ABOUT}, {"exit", IDI_EXIT},   {"show", IDI_SHOW},     {"update", IDI_UPDATE}, {"home", IDI_HOME},
    };
    for (const auto& [name, id] : icons)
        if (name == picture)
            return id;
    return 0;
}

} // namespace vorlentix::win32
