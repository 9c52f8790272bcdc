// The site rule: anything typed gives a stored host name or a reason, never both; a
// stored name is ASCII, one host name, and reads back as itself; showing it never fails,
// and what is shown names the same site.
#include "fuzz_check.h"

#include "blocklist/hosts_reader.h"
#include "blocklist/site_name.h"

using namespace vorlentix;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view typed = fuzz::text(data, size);
    const SiteName name = siteFromInput(typed);
    fuzz::check(name.ok() != name.host.empty(), "a name or a reason");
    if (name.ok()) {
        fuzz::check(isAscii(name.host), "stored in ASCII");
        fuzz::check(isHostName(name.host), "stored as one host name");
        fuzz::check(name.host.size() <= 253, "within the length limit");
        fuzz::check(siteFromInput(name.host).host == name.host, "reads back as itself");
        // Its hosts line makes it a site again.
        fuzz::check(hostsLineSite("127.0.0.1 " + name.host) == std::optional<std::string_view>(name.host),
                    "its hosts line is a site");
        fuzz::check(isWritableSite(name.host, {}), "a stored name may become a hosts line");
        const std::string shown = siteForDisplay(name.host);
        fuzz::check(!shown.empty(), "shown as something");
        // What the list shows, typed back, is the same site.
        const SiteName back = siteFromInput(shown);
        fuzz::check(shown == name.host || (back.ok() && sameHostName(back.host, name.host)),
                    "the shown form names the same site");
    }
    siteForDisplay(typed);
    asciiSite(typed);
    return 0;
}
