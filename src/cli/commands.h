// The command-line front end: each command starts as the program does (hosts file, then
// SiteList.dat) and saves exactly as "Применить" does.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vorlentix::cli {

enum ExitCode { kOk = 0, kFailure = 1, kUsage = 2 };

// Runs one command line (without the program name). Output goes to `out`, messages to `err`.
int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace vorlentix::cli
