// The keeper as its callers see it: vorlentixd on the system bus. The Linux window and the
// user's command-line tool hand their changes over through it.
#pragma once

#include "keeper/keeper_link.h"
#include "keeper/site_edits.h"
#include "keeper_bus.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::keeperd {

// No keeper answers on the bus; what() says how to start it.
class KeeperMissing : public keeper::KeeperError {
public:
    using keeper::KeeperError::KeeperError;
};

// What the user is told when a call finds no keeper: why, in Russian, with the command that
// mends it (a masked unit is unmasked first), then the bus's own words. Nothing for an error
// `errorName` that is no sign of a missing keeper (an empty name: the call found no bus).
std::optional<std::string> keeperMissingText(std::string_view errorName, std::string_view message);

class KeeperClient : public keeper::KeeperLink {
public:
    // Each call connects to the system bus when it is made (KeeperMissing when there is no
    // system bus). With `terminalAgent`, a call that polkit must ask about starts a text
    // agent while it runs (the command-line tool).
    explicit KeeperClient(bool terminalAgent = false);

    void applyList(std::string_view siteListText, const DateFormat& format,
                   const std::vector<std::string>& lockSites) override;
    void clearHosts() override;
    void repairHosts() override;

    std::string run(const keeper::SiteCommand& command, const DateFormat& format) override;
    std::vector<keeper::LockedRow> locks() override;

private:
    // A new connection and a call on it, its arguments added by `append`.
    std::string send(const char* member, const std::function<int(sd_bus_message*)>& append);
    // The keeper's answer; nothing when the connection closed under the call and another
    // try may follow.
    std::optional<std::string> tryCall(sd_bus_message* request, bool lastTry);
    Message newCall(const char* member);

    Bus bus_;
    std::string name_;
    bool terminalAgent_ = false;
};

} // namespace vorlentix::keeperd
