/*
 * Takes the program's lines back out of the hosts file when the program is uninstalled.
 * removeProgramLinesFromHosts reads the hosts file, SiteList.dat and the copy kept before the
 * program's first write, and withoutProgramLines decides from them which lines stay. The file is
 * written only when something was removed. The copy is removed afterwards whether or not the file
 * was written.
 */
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
    // A header is two lines, so the next line must exist; the last line of the file never starts
    // one.
    return i + 1 < lines.size() && hasProgramHeader(lines.sublist({lines.spanOf(lines[i]), lines.spanOf(lines[i + 1])}));
}

} // namespace

WithoutProgramLines withoutProgramLines(const StringList& hosts, const StringList& programSites,
                                        const StringList& before, const std::vector<std::string>& ownNames)
{
    // Sites from SiteList.dat are trimmed so they compare equal to the trimmed sites hostsLineSite
    // returns.
    StringSet sites(programSites.size());
    for (std::string_view line : programSites)
        if (auto parsed = parseSiteListLine(line))
            sites.insert(trimControl(parsed->site));
    StringSet earlier(before.size());
    for (std::string_view line : before)
        if (auto site = hostsLineSite(line, ownNames))
            earlier.insert(*site);
    const bool ownFile = hasProgramHeader(hosts);

    WithoutProgramLines out;
    StringList::Builder kept;
    kept.reserve(hosts.size(), 0);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (headerAt(hosts, i)) {
            ++i;
            if (i + 1 < hosts.size() && hosts[i + 1].empty())
                ++i;
            continue;
        }
        const std::string_view line = hosts[i];
        // A blocking line is the program's when the file carries its header or its site is in
        // SiteList.dat. It stays only when the earlier copy already blocked that same site.
        if (auto site = hostsLineSite(line, ownNames); site && (ownFile || sites.contains(trimControl(*site)))) {
            if (!earlier.contains(*site))
                continue;
            ++out.keptFromBefore;
        }
        kept.add(line);
    }
    out.lines = kept.finish();
    return out;
}

UninstallOutcome removeProgramLinesFromHosts(const std::string& winDir, const std::string& siteListFile)
{
    const std::string hostsPath = hostsFiles(winDir).hosts;
    UninstallOutcome outcome;
    outcome.backup = hostsBackupPath(hostsPath);
    if (!platform::fileExists(hostsPath))
        return outcome;
    const TextLines hosts = readTextFile(hostsPath);
    StringList programSites;
    if (platform::fileExists(siteListFile))
        programSites = readTextFile(siteListFile).lines;
    StringList before;
    if (platform::fileExists(outcome.backup))
        before = readTextFile(outcome.backup).lines;

    const WithoutProgramLines kept =
        withoutProgramLines(hosts.lines, programSites, before, platform::machineHostNames());
    // The kept lines are a subset of the file's lines, so the difference is the number removed.
    outcome.removed = hosts.lines.size() - kept.lines.size();
    outcome.keptFromBefore = kept.keptFromBefore;
    if (outcome.removed > 0)
        writeTextFile(hostsPath, kept.lines.toVector(), hosts.encoding);
    // The copy belongs to this install: kept, a later install would take lines the user
    // added in between for the program's. That install's first write makes a new one.
    outcome.backupRemoved = platform::fileExists(outcome.backup) && platform::removeFile(outcome.backup);
    return outcome;
}

} // namespace vorlentix
