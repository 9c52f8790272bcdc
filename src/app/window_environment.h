// What the window takes from the outside world, apart so that the window's parts can read it.
#pragma once

#include "app/dispatcher.h"
#include "blocklist/block_session.h"
#include "keeper/keeper_link.h"
#include "online/fetcher.h"
#include "online/launcher.h"
#include "platform/platform.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlentix::app {

// What the window takes from the outside world. The program fills it from the platform
// layer; tests fill it with a fixed clock, temporary folders and fakes.
struct WindowEnvironment {
    std::function<bool()> isAdmin;
    std::function<LocalDateTime()> clock;
    DateFormat dateFormat;
    BlockPaths paths;
    // The command line as the program got it, its own path first.
    std::vector<std::string> arguments;
    // Where Update.exe goes, and the folder it starts in.
    std::string programDir;
    // The running program's own file. Once it or the program's folder is gone (uninstalled
    // while it ran), the window writes nothing. Empty: not looked at.
    std::string programFile {};
    // The update check and the ad strip talk to the maker's server through these. Without
    // a fetcher the window stays offline: no check, no download.
    std::shared_ptr<online::Fetcher> fetcher = nullptr;
    std::shared_ptr<online::Launcher> launcher = nullptr;
    std::shared_ptr<Dispatcher> dispatcher = nullptr;
    // The keeper that writes the two files for a window without the rights to (on Linux,
    // vorlentixd on the system bus). The window reads the files itself and hands every change
    // to a keeper link: this one, or without one (and with the rights) a local link that
    // writes as the keeper does.
    std::shared_ptr<keeper::KeeperLink> keeper = nullptr;
    // An installed keeper keeps the blocks' time (vorlentixd on the bus; the Windows
    // service): the window then never writes on a timer. Without one the window's tick takes
    // the keeper's look at the files.
    bool keeperKeepsTime = false;
    // Whether every browser has its DNS over HTTPS off by machine policy
    // (platform::browsersResolveThroughHosts): what a hosts file too large for Chromium means
    // then. It reads the policy files (the registry), so the window asks at its start and
    // after each apply, never per paint. None: taken as not.
    std::function<bool()> browsersResolveThroughHosts = nullptr;
    // The machine's policy turns update checks off (DisableUpdateCheck): no check, no
    // download, and the update commands are not shown.
    bool updateCheckOff = false;
};

} // namespace vorlentix::app
