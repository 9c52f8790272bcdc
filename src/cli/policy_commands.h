// `browser-policies on|off|status|refresh`: the browsers' own DNS over HTTPS switched off by
// machine policy (platform/browser_policies.h), and what each browser's policy says now.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vorlentix::cli {

// The exit code of a `browser-policies` command line; nothing for any other command line.
std::optional<int> runPolicyCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace vorlentix::cli
