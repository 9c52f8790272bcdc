#include "site_list_file.h"

#include "date_time.h"
#include "site_name.h"
#include "text_file.h"

#include "string_set.h"

#include <deque>

namespace vorlentix {

std::optional<SiteListLine> parseSiteListLine(std::string_view line)
{
    std::string_view text = trimControl(line);
    if (text.empty())
        return std::nullopt;
    SiteListLine parsed;
    auto equals = text.find('=');
    if (equals != std::string_view::npos) {
        parsed.site = text.substr(0, equals);
        parsed.value = text.substr(equals + 1);
    }
    if (!parsed.value.empty() && parsed.value.front() == '_') {
        parsed.enabled = false;
        parsed.value.remove_prefix(1);
    }
    return parsed;
}

void forEachMergedRow(const StringList& fileLines, const StringList& hostList, const DateFormat& format,
                      const std::function<void(const RowView&)>& visit)
{
    if (fileLines.empty()) {
        // Nothing to merge: the hosts sites as they are, without the lookup tables.
        for (std::string_view site : hostList)
            visit(RowView{site, {}, true});
        return;
    }
    // Sites compare in the form resolvers see: older files may hold Unicode names, whose
    // hosts lines are now written in ASCII. Only those few are converted and kept here.
    std::deque<std::string> converted;
    auto key = [&](std::string_view site) -> std::string_view {
        if (isAscii(site))
            return site;
        converted.push_back(asciiSite(site));
        return converted.back();
    };
    StringSet hostSites(hostList.size());
    for (std::string_view site : hostList)
        hostSites.insert(key(site));
    StringSet fileSitesTrimmed(fileLines.size());

    for (std::string_view line : fileLines) {
        auto parsed = parseSiteListLine(line);
        if (!parsed)
            continue;
        RowView row{parsed->site, {}, parsed->enabled};
        if (!parsed->permanent() && parsed->value != kPermanentMarker)
            row.blockUntil = parsed->value;
        const std::string_view site = key(parsed->site);
        // The hosts file blocks this site. A pending temporary block put that line there
        // itself, so only a text that is no date in any common form turns into the
        // permanent marker.
        if (!row.permanent() && hostSites.contains(site) && !readsAsBlockUntil(row.blockUntil, format))
            row.blockUntil = {};
        visit(row);
        fileSitesTrimmed.insert(trimControl(site));
    }

    for (std::string_view site : hostList)
        if (!fileSitesTrimmed.contains(trimControl(key(site))))
            visit(RowView{site, {}, true});
}

void mergeSiteList(std::vector<SiteEntry>& entries, const StringList& fileLines,
                   const StringList& hostList, const DateFormat& format)
{
    entries.clear();
    entries.reserve(fileLines.size() + hostList.size());
    forEachMergedRow(fileLines, hostList, format, [&](const RowView& row) {
        entries.push_back(SiteEntry{std::string(row.site), row.blockUntil, row.enabled});
    });
    entries.shrink_to_fit();
}

std::string siteListLine(const SiteEntry& entry)
{
    std::string line;
    appendSiteListLine(line, entry.site, entry.blockUntil.view(), entry.enabled);
    return line;
}

void appendSiteListLine(std::string& out, std::string_view site, std::string_view blockUntil, bool enabled)
{
    out += site;
    out += '=';
    if (!enabled)
        out += '_';
    out += blockUntil.empty() ? std::string_view("hosts") : blockUntil;
}

std::string encodeSiteList(const StringList& lines)
{
    for (std::string_view line : lines)
        if (!isAscii(line))
            return encodeText(lines, TextEncoding::Utf8, platform::lineBreak());
    return encodeText(lines, TextEncoding::Ansi, platform::lineBreak());
}

} // namespace vorlentix
