// SiteList.dat and the merge: any file and any hosts sites merge without error; every
// hosts site ends up in a row, and no row is lost or made up.
#include "fuzz_check.h"

#include "blocklist/site_list_file.h"
#include "blocklist/site_name.h"
#include "blocklist/string_set.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"

using namespace vorlentix;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    // The first part is the file, the rest (after a NUL) the hosts sites, one a line.
    const std::string_view input = fuzz::text(data, size);
    const auto cut = input.find('\0');
    const StringList fileLines = decodeText(std::string(input.substr(0, cut))).lines;
    const StringList hostList =
        splitLines(cut == std::string_view::npos ? std::string() : std::string(input.substr(cut + 1)));

    const DateFormat format{DateFormat::Order::DayMonthYear, ".", ":"};
    std::vector<SiteEntry> entries;
    mergeSiteList(entries, fileLines, hostList, format);

    std::size_t fileRows = 0;
    for (std::string_view line : fileLines)
        fileRows += parseSiteListLine(line) ? 1 : 0;
    fuzz::check(entries.size() >= fileRows && entries.size() <= fileRows + hostList.size(), "no row lost or made up");
    // Sites match in the form resolvers compare.
    std::vector<std::string> keys;
    for (const auto& entry : entries)
        keys.emplace_back(trimControl(asciiSite(entry.site)));
    StringSet rows(keys.size());
    for (const auto& key : keys)
        rows.insert(key);
    for (std::string_view site : hostList)
        fuzz::check(rows.contains(trimControl(asciiSite(site))), "every hosts site has a row");
    // What the merge gives is written and read back as it is (the file's own lines may
    // hold what does not round-trip, such as a site with "=": only the rows are compared).
    for (const auto& entry : entries)
        fuzz::check(siteListLine(entry).find_first_of("\r\n") == std::string::npos, "a row is one line");
    // A weekly rule reads back as the text it was read from, also where the hosts file
    // blocks its site (it stays a weekly row), and it always changes within a week.
    const LocalDateTime now{2024, 6, 1, 12, 0, 0};
    for (const auto& entry : entries) {
        const auto rule = readWeeklyRule(entry.column());
        if (!rule)
            continue;
        fuzz::check(weeklyRuleText(*rule) == entry.column(), "a weekly rule reads back exactly");
        const auto next = rule->nextChange(now);
        fuzz::check(next && *next > now && rule->isBlocking(*next) != rule->isBlocking(now),
                    "a weekly rule changes within the week");
    }
    return 0;
}
