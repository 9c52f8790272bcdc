// The browsers' own DNS over HTTPS, switched off by machine policy: a browser that asks
// its own resolver over HTTPS never sees the hosts file (Firefox reads it only when it
// starts; Chromium-based browsers ignore one over 32 MiB). Ours are written where each
// browser reads machine policy, also for a browser not yet installed, and never over a
// setting an administrator's own policy made: that is reported instead. Linux: files
// under /etc (Chromium family: one drop-in file of ours per browser; Firefox: our key
// merged into its one policies.json); Windows: values under HKLM\SOFTWARE\Policies.
#pragma once

#include <string>
#include <vector>

namespace vorlentix::platform {

enum class DohPolicy {
    OffByUs,             // our policy holds: DoH off
    OffByAdministrator,  // another policy turns DoH off already: ours is not needed
    SetByAdministrator,  // another policy sets DoH otherwise: left as it is, reported
    None,                // no machine policy: the user's own setting rules
    Unreadable,          // the policy file does not read (not JSON, too large): left alone
};

struct BrowserPolicy {
    std::string browser;    // "Firefox", "Chromium", "Google Chrome", "Microsoft Edge", "Brave"
    std::string place;      // the policy file or registry key
    bool installed = false; // the browser is found on this machine
    DohPolicy doh = DohPolicy::None;
    std::string detail;     // the administrator's setting, or why it does not read
};

// What each known browser's machine policy says about its DNS over HTTPS now. Reads only:
// any user may ask.
std::vector<BrowserPolicy> browserPolicies();

// Writes our policies for every known browser (on) or takes them out, leaving every
// other policy and folder as it was before ours came (off). Remembers the choice for
// refreshBrowserPolicies. Needs the administrator (root). Throws FileError when a place
// cannot be written; what could be written stays consistent.
std::vector<BrowserPolicy> setBrowserPolicies(bool on);

// As the last choice says (on unless `setBrowserPolicies(false)` was the last): what the
// keeper does when it starts and the setup and the package do when they install, so a
// browser installed since gets ours too.
std::vector<BrowserPolicy> refreshBrowserPolicies();

// True when every installed browser has its DNS over HTTPS off by machine policy (ours or
// an administrator's), and at least one browser is installed.
bool browsersResolveThroughHosts(const std::vector<BrowserPolicy>& policies);

} // namespace vorlentix::platform
