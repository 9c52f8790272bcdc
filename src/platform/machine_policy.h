// The machine's policy as the system keeps it, raw: Linux files under /etc/vorlentix, Windows
// values under HKLM\SOFTWARE\Policies\Vorlentix. Only the keeper reads it; what the text
// means (sites, blocks) is read by blocklist/machine_policy.h, which trusts none of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vorlentix::platform {

// Bounds on what is read at all: a policy is a list of sites, not a block list's size.
inline constexpr std::size_t kMaxPolicyFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPolicyFiles = 256;
inline constexpr std::size_t kMaxPolicyValues = 10000;
inline constexpr std::size_t kMaxPolicyValueChars = 1024;

// Text the policy holds: a file's lines `site=value` (Linux), or one registry value whose
// name is the site (Windows: `text` then is "site=value" built from the pair).
struct PolicyText {
    std::string where; // for the log: the file's path, or the key and value name
    std::string text;
    bool pair = false; // true: one site and value, the site before the first '=' as given
};

struct MachinePolicySources {
    std::vector<PolicyText> texts;     // in the order they apply (files by name)
    std::vector<std::string> refused;  // a log line each: a file others may write, too large, ...
    bool disableUpdateCheck = false;   // DisableUpdateCheck=1 / DWORD 1
};

// Where the policy lives: Linux /etc/vorlentix (policy.d/ and policy.conf in it; the test
// variable VORLENTIX_POLICY_DIR replaces the folder in a build that is not a release build);
// Windows the registry key's path.
std::string machinePolicyPlace();

// Reads the policy at `place`. A file is taken only when it is a regular file owned by root
// that neither its group (unless root's) nor others may write, in a folder of the same kind;
// the rest are refused with a line naming them. Nothing there: an empty reading.
MachinePolicySources readMachinePolicy(const std::string& place);

// Only the update setting (the window's question: update checks are off by policy).
bool updateCheckDisabled(const std::string& place);

} // namespace vorlentix::platform
