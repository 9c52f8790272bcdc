#include "hosts_reader.h"

#include "site_name.h"

#include <cstring>
#include "platform/platform.h"


namespace vorlentix {

std::optional<std::string_view> hostsLineSite(std::string_view line, const std::vector<std::string>& ownNames)
{
    std::string_view text = trimControl(line);
    if (text.empty() || text.front() == '#')
        return std::nullopt;
    // The address, then a blank: compared in place, without looking for the blank first.
    constexpr std::string_view kAddress = "127.0.0.1 ";
    if (!text.starts_with(kAddress))
        return std::nullopt;
    std::string_view site = trimControl(text.substr(kAddress.size()));
    if (!isSiteName(site, ownNames))
        return std::nullopt;
    return site;
}

std::string hostsBackupPath(const std::string& hostsPath)
{
    return hostsPath + ".vorlentix.bak";
}

HostsFiles hostsFiles(const std::string& winDir)
{
    return HostsFiles{platform::hostsFilePath(winDir), platform::legacyHostsFilePath(winDir)};
}

void parseHostsLines(HostsReading& reading, const std::vector<std::string>& ownNames)
{
    const StringList& lines = reading.lst.lines;
    std::vector<StringList::Span> sites;
    sites.reserve(lines.size()); // at most one site a line; grown by doubling it would take more
    for (std::string_view line : lines)
        if (auto site = hostsLineSite(line, ownNames))
            sites.push_back(lines.spanOf(*site));
    reading.hostList = lines.sublist(std::move(sites));
    // The rows are views into the lines' text, which they hold.
    reading.entries.holdText(lines.buffer());
    reading.entries.reserve(reading.entries.size() + reading.hostList.size());
    for (std::string_view site : reading.hostList)
        reading.entries.add(RowView{site, {}, true, isAscii(site)});
}

StringList listHostsSites(const std::shared_ptr<const std::string>& text, const std::vector<std::string>& ownNames)
{
    // At most a site a line: reserved once, as growing by doubling would take more.
    std::size_t lines = 1;
    for (const char* p = text->data();
         (p = static_cast<const char*>(
              std::memchr(p, '\n', text->size() - static_cast<std::size_t>(p - text->data())))) != nullptr;
         ++p)
        ++lines;
    std::vector<StringList::Span> sites;
    sites.reserve(lines);
    forEachHostsSite(*text, ownNames, [&](std::string_view site) {
        sites.push_back({static_cast<std::uint32_t>(site.data() - text->data()), static_cast<std::uint32_t>(site.size())});
    });
    return StringList(text, std::move(sites));
}

HostsReading readHosts(const HostsFiles& files, const std::vector<std::string>& ownNames, HostsSites sites)
{
    HostsReading reading;
    if (files.legacy && platform::fileExists(*files.legacy))
        reading.lst = readTextFile(*files.legacy);
    if (platform::fileExists(files.hosts)) {
        std::string bytes;
        if (auto file = platform::OpenFile::open(files.hosts)) {
            reading.stamp = file->stamp();
            bytes = file->read();
        } else {
            bytes = platform::readFile(files.hosts); // gone meanwhile: fails as a read does
        }
        reading.found = true;
        if (sites == HostsSites::Rows) {
            reading.lst = decodeText(std::move(bytes));
            parseHostsLines(reading, ownNames);
        } else {
            // The sites are views into the text, or only walked: a list of every line would
            // cost 8 bytes a line more.
            DecodedText decoded = decodeOnly(std::move(bytes));
            auto text = std::make_shared<const std::string>(std::move(decoded.text));
            if (text->size() > UINT32_MAX)
                throw FileError("File too large"); // views hold 32-bit offsets
            if (sites == HostsSites::Listed)
                reading.hostList = listHostsSites(text, ownNames);
            reading.lst = TextLines{StringList(text, {}), decoded.encoding};
        }
    } else {
        reading.entries.push_back(errorEntry());
    }
    return reading;
}

} // namespace vorlentix
