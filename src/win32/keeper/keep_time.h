// The keeper service's work: one look at the two files after every wake, and between
// looks a wait that costs nothing until the next block ends.
#pragma once

#include "blocklist/block_session.h"

#include <windows.h>

#include <functional>
#include <string>

namespace vorlentix::win32::service {

// What ends a wait besides the keeper's own timer and the program folder's changes.
struct Wakes {
    HANDLE stop; // set: keepTime returns (the service stops)
    HANDLE wake; // an auto-reset event, set: look now (resume from sleep, a clock change:
                 // locks count on clocks nobody sets, so a step of the wall clock only
                 // moves the timer's moment, and the look re-arms it)
};

// Where the keeper says what it could not do (the service: the event log).
using Report = std::function<void(const std::string&)>;

// Looks at once, then after every wake: keeper::keepOnce under the block files' lock, at
// the local time of the look, which also puts back what locks hold and saves their count.
// Between looks it waits for the nearest end of a pending block or the next minute while
// locks are kept (a waitable timer at that moment's absolute time), a change in the folder
// of SiteList.dat (the window and the command-line tool save there) or of the hosts file (a
// locked line taken out is put back at once), `wakes.wake`, or at most an hour. A look that fails is tried again a minute later; a failure is reported
// once until a look goes well or fails otherwise. Returns once `wakes.stop` is set;
// throws std::system_error when it cannot wait.
void keepTime(const BlockPaths& paths, const Wakes& wakes, const Report& report);

} // namespace vorlentix::win32::service
