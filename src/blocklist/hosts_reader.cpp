#include "hosts_reader.h"

#include "platform/platform.h"

namespace vorlentix {

std::optional<std::string_view> hostsLineSite(std::string_view line)
{
    std::string_view text = trimControl(line);
    if (text.empty() || text.front() == '#')
        return std::nullopt;
    auto blank = text.find(' ');
    if (blank == std::string_view::npos || text.substr(0, blank) != "127.0.0.1")
        return std::nullopt;
    std::string_view site = text.substr(blank + 1);
    // The localhost line with up to seven blanks of alignment is the system's own.
    constexpr std::string_view localhost = "localhost";
    if (site.size() >= localhost.size() && site.size() <= localhost.size() + 7 &&
        site.substr(site.size() - localhost.size()) == localhost &&
        site.find_first_not_of(' ') == site.size() - localhost.size())
        return std::nullopt;
    return site;
}

HostsFiles hostsFiles(const std::string& winDir)
{
    return HostsFiles{platform::hostsFilePath(winDir), platform::legacyHostsFilePath(winDir)};
}

void parseHostsLines(HostsReading& reading)
{
    const StringList& lines = reading.lst.lines;
    std::vector<StringList::Span> sites;
    for (std::string_view line : lines)
        if (auto site = hostsLineSite(line))
            sites.push_back(lines.spanOf(*site));
    reading.hostList = lines.sublist(std::move(sites));
    reading.entries.reserve(reading.entries.size() + reading.hostList.size());
    for (std::string_view site : reading.hostList)
        reading.entries.push_back(permanentEntry(std::string(site)));
}

HostsReading readHosts(const HostsFiles& files)
{
    HostsReading reading;
    if (files.legacy && platform::fileExists(*files.legacy))
        reading.lst = readTextFile(*files.legacy);
    if (platform::fileExists(files.hosts)) {
        reading.lst = readTextFile(files.hosts);
        reading.found = true;
        parseHostsLines(reading);
    } else {
        reading.entries.push_back(errorEntry());
    }
    return reading;
}

} // namespace vorlentix
