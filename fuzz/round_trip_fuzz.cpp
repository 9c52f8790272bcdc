// What the writer writes, the reader gives back: a list of rows (sites from older lists
// included, any text a line can hold) saved as SiteList.dat reads back as the same rows
// (an end in a locale's form as its ISO 8601 form),
// and the hosts lines written for them read back as the same sites.
#include "fuzz_check.h"

#include "blocklist/block_writer.h"
#include "blocklist/date_time.h"
#include "blocklist/hosts_reader.h"
#include "blocklist/site_list_file.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"

#include <set>

using namespace vorlentix;

namespace {

// A text a site list line holds as it is: no line break, no blanks or control characters
// at either end; a site without "=", a value not taken for the permanent marker or the
// switched-off mark.
bool storable(std::string_view text)
{
    return !text.empty() && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           trimControl(text).size() == text.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    // Rows separated by "\n", each "flags site value": the first byte's low bit switches
    // the row off, the next bit makes it permanent.
    const std::string_view input = fuzz::text(data, size);
    std::vector<SiteEntry> entries;
    for (std::size_t start = 0; start < input.size();) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view row = input.substr(start, end - start);
        start = end + 1;
        if (row.size() < 2)
            continue;
        const unsigned flags = static_cast<unsigned char>(row[0]);
        row.remove_prefix(1);
        const auto blank = row.find(' ');
        std::string_view site = row.substr(0, blank);
        std::string_view value = blank == std::string_view::npos ? std::string_view() : row.substr(blank + 1);
        if (!storable(site) || site.find('=') != std::string_view::npos)
            continue;
        SiteEntry entry{std::string(site), {}, (flags & 1) == 0};
        if ((flags & 2) == 0) {
            if (!storable(value) || value == "hosts" || value.front() == '_')
                continue;
            entry.setColumn(value);
        }
        entries.push_back(std::move(entry));
    }

    // Switched-off rows need no date; enabled temporary ones keep their line here.
    const LocalDateTime now{2024, 6, 1, 12, 0, 0};
    const DateFormat format{DateFormat::Order::DayMonthYear, ".", ":"};
    const SaveLines lines = buildSaveLines(entries, now, format, UnreadableText::KeepBlocking);

    std::vector<SiteEntry> back;
    mergeSiteList(back, decodeText(encodeText(lines.siteList, TextEncoding::Utf8, "\r\n")).lines, StringList(), format);
    // An end in a locale's form is written back in ISO 8601; every other text as it stands.
    std::vector<SiteEntry> stored = entries;
    for (SiteEntry& entry : stored)
        if (!entry.permanent())
            if (const auto iso = restoredBlockUntil(entry.column(), format))
                entry.setColumn(*iso);
    fuzz::check(back == stored, "SiteList.dat reads back as the rows written, ends in ISO 8601");
    // A schedule typed as the tool takes it is stored in a form that reads back as itself.
    for (const SiteEntry& entry : entries) {
        try {
            const std::string stored = weeklyRuleText(parseWeeklyInput(entry.column()));
            const auto read = readWeeklyRule(stored);
            fuzz::check(read && weeklyRuleText(*read) == stored, "a typed schedule is stored readably");
        } catch (const ConversionError&) {
        }
    }

    // Every line written reads back as the site it was written for: a row that would give
    // another site, several or none gets no line at all.
    const std::vector<std::string> ownNames{"mybox"};
    const SaveLines owned = buildSaveLines(entries, now, format, UnreadableText::KeepBlocking, ownNames);
    for (const SaveLines* save : {&lines, &owned}) {
        const std::vector<std::string>& own = save == &owned ? ownNames : std::vector<std::string>{};
        std::set<std::string> meant;
        for (const SiteEntry& entry : entries)
            if (isWritableSite(entry.site, own))
                meant.insert(hostsName(entry.site));
        std::vector<std::string> written;
        for (std::string_view line : save->hostsLines) {
            fuzz::check(line.starts_with("127.0.0.1 "), "a hosts line sends its site to 127.0.0.1");
            written.emplace_back(line.substr(10));
            fuzz::check(meant.count(written.back()) == 1, "a hosts line is written for a row that keeps the site rule");
        }
        HostsReading hosts;
        hosts.lst = decodeText(
            encodeText(composeHostsFile(StringList(), kApplyHeader, save->hostsLines, own), TextEncoding::Ansi, "\r\n"));
        parseHostsLines(hosts, own);
        fuzz::check(hosts.hostList.toVector() == written, "the written hosts lines read back as the same sites");
    }
    return 0;
}
