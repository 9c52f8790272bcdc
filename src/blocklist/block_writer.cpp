#include "block_writer.h"

#include "date_time.h"
#include "hosts_reader.h"
#include "site_list_file.h"
#include "site_name.h"

#include "string_set.h"
#include "text_file.h"

#include <algorithm>

namespace vorlentix {

namespace {
constexpr std::string_view kAddressPrefix = "127.0.0.1 ";
}

std::string pageCommentLine()
{
    return "# " + std::string(kProductPage);
}

SaveLines buildSaveLines(const std::vector<SiteEntry>& entries, const LocalDateTime& now,
                         const DateFormat& format, UnreadableText unreadable)
{
    StringList::Builder siteList;
    StringList::Builder hostsLines;
    std::size_t bytes = 0;
    for (const auto& entry : entries)
        bytes += entry.site.size() + entry.blockUntil.size() + 8;
    siteList.reserve(entries.size(), bytes);
    hostsLines.reserve(entries.size(), bytes + entries.size() * kAddressPrefix.size());

    SaveLines out;
    std::string line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SiteEntry& entry = entries[i];
        bool lined = entry.enabled;
        // The stand-in row of a missing hosts file is no site: it stops the save as always.
        const bool errorRow = entry.site == kErrorEntrySite && entry.blockUntil == kErrorEntryText;
        if ((lined || errorRow) && !entry.permanent()) {
            try {
                lined = siteNeededBlock(entry.site, readBlockUntil(entry.blockUntil, format), now);
            } catch (const ConversionError& error) {
                if (unreadable == UnreadableText::Refuse)
                    throw UnreadableRow(error, i);
            }
            if (lined)
                out.temporaryWithLine.push_back(i);
        }
        line = siteListLine(entry);
        siteList.add(line);
        if (lined) {
            if (isAscii(entry.site))
                hostsLines.add(kAddressPrefix, entry.site);
            else
                hostsLines.add(kAddressPrefix, asciiSite(entry.site));
        }
    }
    out.siteList = siteList.finish();
    out.hostsLines = hostsLines.finish();
    return out;
}

bool isProgramHostsLine(std::string_view line, const std::vector<std::string>& ownNames)
{
    return hostsLineSite(line, ownNames).has_value();
}

namespace {

// A header as it reads back from disk: written in the ANSI code page, the Russian one
// comes back as question marks where the code page has no Cyrillic.
std::string throughCodePage(std::string_view text)
{
    return platform::ansiToUtf8(platform::utf8ToAnsi(std::string(text)));
}

bool isHeaderFirstLine(std::string_view line)
{
    static const std::string applyOnDisk = throughCodePage(kApplyHeader);
    static const std::string clearOnDisk = throughCodePage(kClearHeader);
    return line == kApplyHeader || line == kClearHeader || line == applyOnDisk || line == clearOnDisk;
}

} // namespace

bool hasProgramHeader(const StringList& lines)
{
    return lines.size() >= 2 && isHeaderFirstLine(lines[0]) && lines[1] == pageCommentLine();
}

StringList composeHostsFile(const StringList& current, std::string_view header,
                            const StringList& programLines, const std::vector<std::string>& ownNames)
{
    const std::string page = pageCommentLine();
    StringSet written(programLines.size());
    for (std::string_view line : programLines)
        written.insert(line);

    StringList::Builder out;
    out.reserve(current.size() + programLines.size() + 3, 0);
    out.add(header);
    out.add(page);
    out.add("");
    for (std::size_t i = 0; i < current.size(); ++i) {
        std::string_view line = current[i];
        if (isHeaderFirstLine(line) && i + 1 < current.size() && current[i + 1] == page) {
            ++i;
            if (i + 1 < current.size() && current[i + 1].empty())
                ++i;
            continue;
        }
        if (isProgramHostsLine(line, ownNames) || written.contains(line))
            continue;
        out.add(line);
    }
    for (std::string_view line : programLines)
        out.add(line);
    return out.finish();
}

} // namespace vorlentix
