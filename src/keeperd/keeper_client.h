// The keeper as its callers see it: vorlentixd on the system bus. The Linux window and the
// user's command-line tool hand their changes over through it.
#pragma once

#include "keeper/keeper_link.h"
#include "keeper/site_edits.h"
#include "keeper_bus.h"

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
    // Connects to the system bus. With `terminalAgent`, a call that polkit must ask about
    // starts a text agent while it runs (the command-line tool). Throws KeeperMissing when
    // there is no system bus.
    explicit KeeperClient(bool terminalAgent = false);

    void applyList(std::string_view siteListText, const DateFormat& format) override;
    void clearHosts() override;
    void repairHosts() override;

    // One change of the table's (edit_table.h) but ApplyList, which applyList sends.
    // Returns the keeper's message for the user. Throws KeeperError with the keeper's reason.
    std::string run(const keeper::SiteCommand& command, const DateFormat& format);

private:
    std::string call(sd_bus_message* request);
    Message newCall(const char* member);

    Bus bus_;
    std::string name_;
    bool terminalAgent_ = false;
};

} // namespace vorlentix::keeperd
