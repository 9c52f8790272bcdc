// What the main window takes from the outside world. The program fills it from the
// platform layer; tests fill it with a fixed clock, temporary folders and recorded boxes.
#pragma once

#include "blocklist/block_session.h"
#include "platform/platform.h"
#include "ui/message_boxes.h"

#include <QStringList>
#include <QUrl>

#include <functional>

namespace vorlentix {

struct WindowEnvironment {
    std::function<bool()> isAdmin;
    std::function<LocalDateTime()> clock;
    DateFormat dateFormat;
    BlockPaths paths;
    MessageBoxes& boxes;
    // The command line as the program got it, its own path first.
    QStringList arguments;
    // Hands a web address to the user's browser.
    std::function<void(const QUrl&)> openUrl;
    // Talks to the maker's server: the update check and the ad strip's browser. Off unless
    // asked for, so that a window built for a test reaches nothing outside the machine.
    bool online = false;
};

} // namespace vorlentix
