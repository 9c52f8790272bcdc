#include "app/file_follower.h"

#include "blocklist/site_entry.h"

#include <unordered_set>

namespace vorlentix::app {
namespace {

std::string folderOf(const std::string& path)
{
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

} // namespace

std::vector<std::string> FileFollower::watchedPaths() const
{
    std::vector<std::string> paths {paths_.hosts.hosts, paths_.siteListFile, folderOf(paths_.hosts.hosts)};
    const std::string list = folderOf(paths_.siteListFile);
    if (list != paths.back())
        paths.push_back(list);
    return paths;
}

void FileFollower::markRead()
{
    seenHosts_ = platform::fileStamp(paths_.hosts.hosts);
    seenSiteList_ = platform::fileStamp(paths_.siteListFile);
}

std::optional<BlockSession> FileFollower::readIfChanged(const BlockSession& shown, const DateFormat& format)
{
    const auto hosts = platform::fileStamp(paths_.hosts.hosts);
    const auto siteList = platform::fileStamp(paths_.siteListFile);
    if (hosts == seenHosts_ && siteList == seenSiteList_)
        return std::nullopt;
    // Read into a session of its own: a failure leaves the rows shown.
    BlockSession fresh;
    fresh.paths = shown.paths;
    readHostsInto(fresh);
    loadSiteList(fresh, format);
    fresh.entries = keepEdits(std::move(fresh.entries), shown.entries);
    seenHosts_ = hosts;
    seenSiteList_ = siteList;
    return fresh;
}

void FileFollower::touch(const std::string& site)
{
    // The missing hosts file's row comes and goes with the file, whatever the user did to it.
    if (site != kErrorEntrySite)
        touched_[site] = ++edits_;
}

void FileFollower::forgetUpTo(std::uint64_t edit)
{
    std::erase_if(touched_, [edit](const auto& site) { return site.second <= edit; });
}

SiteRows FileFollower::keepEdits(SiteRows fresh, const SiteRows& shown) const
{
    if (touched_.empty())
        return fresh;
    // The window's rows of each touched site, in the window's order.
    std::unordered_map<std::string, std::vector<std::size_t>> mine;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        std::string site(shown[i].site);
        if (touched_.contains(site))
            mine[site].push_back(i);
    }
    // The files' rows stay views into the fresh reading's text; the window's own are copied.
    SiteRows rows;
    rows.holdTextsOf(fresh);
    rows.reserve(fresh.size() + shown.size());
    std::unordered_set<std::string> placed;
    auto place = [&](const std::string& site) {
        if (!placed.insert(site).second)
            return;
        if (const auto found = mine.find(site); found != mine.end())
            for (const std::size_t i : found->second)
                rows.add(shown[i]);
    };
    for (const RowView entry : fresh) {
        std::string site(entry.site);
        if (touched_.contains(site))
            place(site);
        else
            rows.add(entry);
    }
    for (const RowView entry : shown) {
        std::string site(entry.site);
        if (touched_.contains(site))
            place(site);
    }
    return rows;
}

} // namespace vorlentix::app
