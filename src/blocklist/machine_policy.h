// What the machine's policy asks, read from its raw text (platform/machine_policy.h) with the
// list's own rules: a site as the site rule stores it, a value as SiteList.dat's second column
// ("hosts", an end in ISO 8601, "weekly DDDDDDD HH:MM-HH:MM"). Nothing in it is trusted
// further: a row that does not read is named for the log and skipped.
#pragma once

#include "platform/machine_policy.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// A site the administrator blocks, and how: its block text as a row stores it (empty: for
// ever, an end in ISO 8601, or a weekly rule).
struct ManagedSite {
    std::string site;
    std::string block;
    friend bool operator==(const ManagedSite&, const ManagedSite&) = default;
};

struct PolicyReading {
    std::vector<ManagedSite> sites; // a site once: a later file or value replaces an earlier one
    std::vector<std::string> notes; // for the keeper's log: refused files, skipped rows
    bool disableUpdateCheck = false;
};

// One text of the policy, its rows added to `into`. `ownNames` are the machine's own names,
// which no row may block.
void readPolicyText(const platform::PolicyText& text, const std::vector<std::string>& ownNames,
                    PolicyReading& into);

// The whole policy as read from the system.
PolicyReading readPolicy(const platform::MachinePolicySources& sources, const std::vector<std::string>& ownNames);

} // namespace vorlentix
