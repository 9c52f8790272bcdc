#include "block_writer.h"

#include "block_status.h"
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

SaveLines buildSaveLines(const SiteRows& entries, const LocalDateTime& now,
                         const DateFormat& format, UnreadableText unreadable,
                         const std::vector<std::string>& ownNames)
{
    StringList::Builder siteList;
    StringList::Builder hostsLines;
    std::size_t bytes = 0;
    for (const RowView entry : entries)
        bytes += entry.site.size() + entry.blockUntil.size() + 8;
    siteList.reserve(entries.size(), bytes);
    hostsLines.reserve(entries.size(), bytes + entries.size() * kAddressPrefix.size());

    SaveLines out;
    std::string line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RowView entry = entries[i];
        bool lined = false;
        try {
            lined = rowGetsLine(entry, now, format, unreadable, ownNames);
        } catch (const ConversionError& error) {
            throw UnreadableRow(error, i);
        }
        if (lined && !entry.permanent())
            out.temporaryWithLine.push_back(i);
        line.clear();
        appendSiteListLine(line, entry.site, entry.blockUntil, entry.enabled, format);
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
                 UnreadableText unreadable, const std::vector<std::string>& ownNames)
{
    // The stand-in row of a missing hosts file is no site: it stops the save as always.
    const bool errorRow = row.site == kErrorEntrySite && row.blockUntil == kErrorEntryText;
    if (!row.enabled && !errorRow)
        return false;
    // A line the reader would not read back as this site (several names, a comment, an
    // address, the machine itself) would block something else and could never be taken out.
    if (!errorRow && !row.siteChecked && !isWritableSite(row.site, ownNames)) {
        if (unreadable == UnreadableText::Refuse)
            throw ConversionError(storedSiteProblem(row.site, ownNames));
        return false;
    }
    if (row.permanent())
        return true;
    if (auto blocks = textBlocks(row.site, row.blockUntil, now, format))
        return *blocks;
    if (unreadable == UnreadableText::Refuse || errorRow)
        throw ConversionError::dateTime(row.blockUntil);
    return true; // keeps blocking until the user mends it
}

void appendHostsLine(std::string& out, std::string_view site)
{
    out += kAddressPrefix;
    const std::string_view name = trimControl(site);
    if (isAscii(name))
        out += name;
    else
        out += hostsName(name);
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

// Whether a line sends "localhost" (among other names, maybe) to 127.0.0.1.
bool mapsLocalhost(std::string_view line)
{
    std::string_view text = trimControl(line);
    if (!text.starts_with("127.0.0.1") || text.find("ocalhost") == std::string_view::npos)
        return false;
    text = text.substr(0, text.find('#'));
    bool first = true;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        const auto end = std::min(text.find_first_of(" \t"), text.size());
        const std::string_view name = text.substr(0, end);
        if (first && name != "127.0.0.1")
            return false;
        if (!first && sameHostName(name, "localhost"))
            return true;
        first = false;
        text.remove_prefix(end);
    }
    return false;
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
    // The system's own localhost line, with its aliases maybe, stands for the one clearing
    // writes: a second one beside it would only be noise.
    bool keptLocalhost = false;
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
        keptLocalhost = keptLocalhost || mapsLocalhost(line);
        emit(line);
    }
    walkProgram([&](std::string_view line) {
        if (keptLocalhost && !isProgramHostsLine(line, ownNames) && mapsLocalhost(line))
            return;
        emit(line);
    });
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

void composeHostsLines(const StringList& current, std::string_view header, const LineWalk& programLines,
                       const std::vector<std::string>& ownNames, const std::function<void(std::string_view)>& emit)
{
    auto walk = [&](const auto& each) { programLines(each); };
    composeLines(current, header, walk, ownNames, emit);
}

} // namespace vorlentix
