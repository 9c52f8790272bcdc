// The keeper as the Linux window finds it: vorlentixd on the system bus, running or ready
// to be started by the bus.
#pragma once

#include "keeper/keeper_link.h"

#include <memory>

namespace vorlentix::qt {

// Whether vorlentixd is on the system bus: its name has an owner, or the bus can start it.
bool keeperInstalled();

// A link to the keeper when one answers on the system bus (its name has an owner, or the
// bus can start it); nothing when there is no system bus or no keeper on it.
std::shared_ptr<keeper::KeeperLink> connectKeeper();

} // namespace vorlentix::qt
