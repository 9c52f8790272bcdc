#include "block_session.h"

#include "block_status.h"
#include "block_writer.h"
#include "date_time.h"
#include "site_list_file.h"

#include "string_set.h"

namespace vorlentix {
namespace {

constexpr std::string_view kBackupSuffix = ".vorlentix.bak";

// Writes the hosts file from `header` and `programLines`, keeping every foreign line of
// the file as it is now. A file the program never wrote is copied aside once first.
StringList writeHostsFile(const std::string& path, std::string_view header,
                          const StringList& programLines, TextEncoding encoding)
{
    StringList current;
    if (platform::fileExists(path)) {
        current = readTextFile(path).lines;
        if (!hasProgramHeader(current))
            platform::copyFileIfAbsent(path, path + std::string(kBackupSuffix));
    }
    StringList composed = composeHostsFile(current, header, programLines);
    platform::replaceFile(path, encodeText(composed, encoding, platform::lineBreak()));
    return composed;
}

// The site part of lines that all start with "127.0.0.1 ".
StringList sitesOf(const StringList& hostsLines)
{
    std::vector<StringList::Span> sites;
    sites.reserve(hostsLines.size());
    for (std::string_view line : hostsLines)
        sites.push_back(hostsLines.spanOf(line.substr(line.find(' ') + 1)));
    return hostsLines.sublist(std::move(sites));
}

} // namespace

BlockPaths blockPaths(const std::string& winDir, const std::string& programDir)
{
    return BlockPaths{winDir, hostsFiles(winDir),
                      platform::joinPath(programDir, std::string(kSiteListFileName))};
}

BlockPaths systemBlockPaths()
{
    return blockPaths(platform::windowsDirectory(), platform::programDirectory());
}

void readHostsInto(BlockSession& session)
{
    session.lst = TextLines{};
    session.hostList = StringList{};
    HostsReading reading = readHosts(session.paths.hosts);
    session.lst = std::move(reading.lst);
    session.hostList = std::move(reading.hostList);
    session.linedSites = session.hostList;
    if (session.entries.empty()) {
        session.entries = std::move(reading.entries);
    } else {
        session.entries.reserve(session.entries.size() + reading.entries.size());
        for (auto& entry : reading.entries)
            session.entries.push_back(std::move(entry));
    }
}

bool loadSiteList(BlockSession& session, const DateFormat& format)
{
    if (!platform::fileExists(session.paths.siteListFile))
        return false;
    TextLines file = readTextFile(session.paths.siteListFile);
    mergeSiteList(session.entries, file.lines, session.hostList, format);
    return true;
}

void recount(BlockSession& session, const LocalDateTime& now, const DateFormat& format)
{
    countBlocked(session.entries, now, format, session.blockedCount);
}

SaveOutcome saveSiteList(BlockSession& session, const LocalDateTime& now,
                         const DateFormat& format, std::string* hostsError)
{
    SaveLines lines = buildSaveLines(session.entries, now, format);
    platform::replaceFile(session.paths.siteListFile,
                          encodeText(lines.siteList, TextEncoding::Ansi, platform::lineBreak()));
    try {
        writeHostsFile(session.paths.hosts.hosts, kApplyHeader, lines.hostsLines, TextEncoding::Ansi);
    } catch (const std::exception& error) {
        if (hostsError != nullptr)
            *hostsError = error.what();
        return SaveOutcome::HostsNotWritten;
    }
    session.linedSites = sitesOf(lines.hostsLines);
    return SaveOutcome::Saved;
}

void clearHosts(BlockSession& session)
{
    const TextEncoding encoding = session.lst.encoding;
    StringList written = writeHostsFile(session.paths.hosts.hosts, kClearHeader,
                                        StringList::of({std::string(kClearLocalhost)}), encoding);
    session.lst = TextLines{std::move(written), encoding};
    session.linedSites = StringList{};
}

void repairHosts(BlockSession& session)
{
    session.lst = TextLines{StringList::of({std::string(kRepairLine)}), TextEncoding::Ansi};
    const std::string& path = session.paths.hosts.hosts;
    if (platform::fileExists(path) && !hasProgramHeader(readTextFile(path).lines))
        platform::copyFileIfAbsent(path, path + std::string(kBackupSuffix));
    platform::replaceFile(path, encodeText(session.lst.lines, TextEncoding::Ansi, platform::lineBreak()));
    session.linedSites = StringList{};
}

bool tickWrites(const BlockSession& session, const LocalDateTime& now, const DateFormat& format)
{
    StringSet expired;
    try {
        for (const auto& entry : session.entries) {
            if (entry.permanent())
                continue;
            if (siteNeededBlock(entry.site, parseDateTime(entry.blockUntil, format), now))
                return true;
            if (entry.enabled)
                expired.insert(trimControl(entry.site));
        }
    } catch (const ConversionError&) {
        // The tick ends at an unreadable text, as a write would fail on it anyway.
        return false;
    }
    if (expired.empty())
        return false;
    // A site that a permanent entry still blocks keeps its line; writing would change
    // nothing, and would do so again every minute.
    StringSet stillBlocked;
    for (const auto& entry : session.entries) {
        std::string_view site = trimControl(entry.site);
        if (entry.enabled && entry.permanent() && expired.contains(site))
            stillBlocked.insert(site);
    }
    for (std::string_view lined : session.linedSites) {
        std::string_view site = trimControl(lined);
        if (expired.contains(site) && !stillBlocked.contains(site))
            return true;
    }
    return false;
}

bool isStorableSite(std::string_view site)
{
    return site.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace vorlentix
