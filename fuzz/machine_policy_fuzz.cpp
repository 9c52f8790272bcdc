// The machine policy's text: whatever a file or a registry value holds, each site taken is a
// host name the list could store, with a block that reads as a row's, once; nothing else is
// taken, and no bound is passed.
#include "fuzz_check.h"

#include "blocklist/date_time.h"
#include "blocklist/machine_policy.h"
#include "blocklist/site_name.h"
#include "blocklist/weekly_rule.h"

using namespace vorlentix;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string text(fuzz::text(data, size));
    PolicyReading reading;
    readPolicyText({"fuzz.conf", text, false}, {"myhost"}, reading);
    readPolicyText({"HKLM\\Sites\\fuzz", text, true}, {"myhost"}, reading);
    fuzz::check(reading.sites.size() <= platform::kMaxPolicyValues, "within the bound of sites");
    for (std::size_t i = 0; i < reading.sites.size(); ++i) {
        const ManagedSite& site = reading.sites[i];
        fuzz::check(isWritableSite(site.site, {"myhost"}), "a site the list could write");
        fuzz::check(site.block.empty() || (isWeeklyText(site.block) ? readWeeklyRule(site.block).has_value()
                                                                    : tryReadBlockUntil(site.block, DateFormat{}).has_value()),
                    "a block that reads");
        for (std::size_t j = i + 1; j < reading.sites.size(); ++j)
            fuzz::check(!sameHostName(site.site, reading.sites[j].site), "each site once");
    }
    return 0;
}
