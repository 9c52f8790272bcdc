#include "site_list_file.h"

#include "date_time.h"
#include "text_file.h"

#include "string_set.h"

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

namespace {

bool readsAsDateTime(std::string_view text, const DateFormat& format)
{
    try {
        parseDateTime(text, format);
        return true;
    } catch (const ConversionError&) {
        return false;
    }
}

} // namespace

void mergeSiteList(std::vector<SiteEntry>& entries, const StringList& fileLines,
                   const StringList& hostList, const DateFormat& format)
{
    entries.clear();
    StringSet hostSites(hostList.size());
    for (std::string_view site : hostList)
        hostSites.insert(site);
    StringSet fileSitesTrimmed(fileLines.size());
    entries.reserve(fileLines.size() + hostList.size());

    for (std::string_view line : fileLines) {
        auto parsed = parseSiteListLine(line);
        if (!parsed)
            continue;
        SiteEntry entry{std::string(parsed->site), {}, parsed->enabled};
        if (!parsed->permanent())
            entry.setColumn(parsed->value);
        // The hosts file blocks this site. A pending temporary block put that line there
        // itself, so only a text that is no date turns into the permanent marker.
        if (!entry.permanent() && hostSites.contains(parsed->site) &&
            !readsAsDateTime(entry.blockUntil, format))
            entry.makePermanent();
        entries.push_back(std::move(entry));
        fileSitesTrimmed.insert(trimControl(parsed->site));
    }

    for (std::string_view site : hostList)
        if (!fileSitesTrimmed.contains(trimControl(site)))
            entries.push_back(permanentEntry(std::string(site)));
}

std::string siteListLine(const SiteEntry& entry)
{
    std::string line = entry.site;
    line += '=';
    if (!entry.enabled)
        line += '_';
    line += entry.permanent() ? std::string_view("hosts") : std::string_view(entry.blockUntil);
    return line;
}

} // namespace vorlentix
