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
        bool lined = false;
        try {
            lined = rowGetsLine(RowView{entry.site, entry.blockUntil.view(), entry.enabled}, now, format, unreadable);
        } catch (const ConversionError& error) {
            throw UnreadableRow(error, i);
        }
        if (lined && !entry.permanent())
            out.temporaryWithLine.push_back(i);
        line = siteListLine(entry);
        siteList.add(line);
        if (lined) {
            line.clear();
            appendHostsLine(line, entry.site);
            hostsLines.add(line);
        }
    }
    out.siteList = siteList.finish();
    out.hostsLines = hostsLines.finish();
    return out;
}

bool rowGetsLine(const RowView& row, const LocalDateTime& now, const DateFormat& format,
                 UnreadableText unreadable)
{
    // The stand-in row of a missing hosts file is no site: it stops the save as always.
    const bool errorRow = row.site == kErrorEntrySite && row.blockUntil == kErrorEntryText;
    bool lined = true; // an unreadable text keeps blocking until the user mends it
    if (row.permanent() || (!row.enabled && !errorRow)) {
        lined = row.enabled;
    } else if (auto until = tryReadBlockUntil(row.blockUntil, format)) {
        lined = siteNeededBlock(row.site, *until, now);
    } else if (unreadable == UnreadableText::Refuse || errorRow) {
        throw ConversionError::dateTime(row.blockUntil);
    }
    return lined && hasHostsName(row.site);
}

bool hasHostsName(std::string_view site)
{
    // "127.0.0.1 " alone blocks nothing, and neither does a name that has no ASCII form
    // (one read from a file in the wrong encoding): the code page would make question
    // marks of it.
    if (isAscii(site))
        return !trimControl(site).empty();
    return isAscii(asciiSite(site));
}

void appendHostsLine(std::string& out, std::string_view site)
{
    out += kAddressPrefix;
    if (isAscii(site))
        out += site;
    else
        out += asciiSite(site);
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

namespace {

// The lines of the hosts file to write, one by one, in their order. `walkProgram(emit)`
// hands out the program's lines.
template <class WalkProgram, class Emit>
void composeLines(const StringList& current, std::string_view header, const WalkProgram& walkProgram,
                  const std::vector<std::string>& ownNames, Emit emit)
{
    const std::string page = pageCommentLine();
    // A kept line is one the line rules do not take for a site, so only program lines of
    // that kind (a stored site that is no host name) can be written twice.
    std::vector<std::string> odd;
    walkProgram([&](std::string_view line) {
        if (!isProgramHostsLine(line, ownNames))
            odd.emplace_back(line);
    });
    StringSet written(odd.size());
    for (const auto& line : odd)
        written.insert(line);

    emit(header);
    emit(page);
    emit("");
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
        emit(line);
    }
    walkProgram(emit);
}

} // namespace

StringList composeHostsFile(const StringList& current, std::string_view header,
                            const StringList& programLines, const std::vector<std::string>& ownNames)
{
    StringList::Builder out;
    out.reserve(current.size() + programLines.size() + 3, 0);
    auto walk = [&](const auto& emit) {
        for (std::string_view line : programLines)
            emit(line);
    };
    composeLines(current, header, walk, ownNames, [&](std::string_view line) { out.add(line); });
    return out.finish();
}

std::string composeHostsText(const StringList& current, std::string_view header, const LineWalk& programLines,
                             const std::vector<std::string>& ownNames, std::string_view lineBreak)
{
    std::size_t size = 256;
    for (std::string_view line : current)
        size += line.size() + lineBreak.size();
    programLines([&](std::string_view line) { size += line.size() + lineBreak.size(); });
    std::string text;
    text.reserve(size);
    auto walk = [&](const auto& emit) { programLines(emit); };
    composeLines(current, header, walk, ownNames, [&](std::string_view line) {
        text += line;
        text += lineBreak;
    });
    return text;
}

} // namespace vorlentix
