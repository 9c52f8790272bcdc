#include "hosts_uninstall.h"

#include "block_writer.h"
#include "hosts_reader.h"
#include "site_list_file.h"
#include "string_set.h"
#include "text_file.h"

namespace vorlentix {

namespace {

bool headerAt(const StringList& lines, std::size_t i)
{
    return i + 1 < lines.size() && hasProgramHeader(lines.sublist({lines.spanOf(lines[i]), lines.spanOf(lines[i + 1])}));
}

} // namespace

StringList withoutProgramLines(const StringList& hosts, const StringList& programSites)
{
    StringSet sites(programSites.size());
    for (std::string_view line : programSites)
        if (auto parsed = parseSiteListLine(line))
            sites.insert(trimControl(parsed->site));
    const bool ownFile = hasProgramHeader(hosts);

    StringList::Builder out;
    out.reserve(hosts.size(), 0);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (headerAt(hosts, i)) {
            ++i;
            if (i + 1 < hosts.size() && hosts[i + 1].empty())
                ++i;
            continue;
        }
        const std::string_view line = hosts[i];
        if (auto site = hostsLineSite(line); site && (ownFile || sites.contains(trimControl(*site))))
            continue;
        out.add(line);
    }
    return out.finish();
}

UninstallOutcome removeProgramLinesFromHosts(const std::string& winDir, const std::string& siteListFile)
{
    const std::string hostsPath = hostsFiles(winDir).hosts;
    if (!platform::fileExists(hostsPath))
        return {};
    const TextLines hosts = readTextFile(hostsPath);
    StringList programSites;
    if (platform::fileExists(siteListFile))
        programSites = readTextFile(siteListFile).lines;

    const StringList kept = withoutProgramLines(hosts.lines, programSites);
    const std::size_t removed = hosts.lines.size() - kept.size();
    if (removed > 0)
        writeTextFile(hostsPath, kept.toVector(), hosts.encoding);
    return {removed};
}

} // namespace vorlentix
