// Commands for installers and packages rather than for people: the version, and taking
// the program's lines out of the hosts file before the program's files go.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vorlentix::cli {

// Runs `--version` or `uninstall-hosts [--ansi]` and returns the exit code; nothing for any
// other command line. `--ansi` writes the messages in the system's ANSI code page, which is
// what the Windows uninstaller's log shows.
std::optional<int> runInstallerCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace vorlentix::cli
