// The service trusts the program it runs from and the list beside it: both must be the
// administrators' before it starts.
#pragma once

#include "blocklist/block_session.h"

#include <optional>
#include <string>

namespace vorlentix::win32::service {

// Why the service must not run here, as a line for the event log: the first of the list's
// folder, the list, the program's folder and the program that an account other than the
// administrators' may change (or whose access list cannot be read). Nothing when all are
// secured. A list not written yet is not asked about.
std::optional<std::string> insecurePlace(const BlockPaths& paths, const std::string& program);

// A library in `folder` that Windows could load into the service in place of a system one
// (a DLL, or a ".local" redirection), by name; nothing when there is none or no folder.
// The program brings no libraries of its own: anything of the kind was put there by someone
// else, and securing the folder does not take it out.
std::optional<std::string> plantedLibrary(const std::string& folder);

// The full path of this process's program file.
std::string ownProgramPath();

} // namespace vorlentix::win32::service
