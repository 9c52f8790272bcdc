/*
 * Turns a hosts file's size into the note shown beside the counts. hostsSizeOf takes the bytes
 * from the stamp the session read and the lines from its split list or its kept text, and
 * measureHostsFile stats the file on disk, reading it only when its lines could pass the limit.
 * hostsSizeNote checks both numbers against the Chromium and DNS Client limits. The note's brief
 * is the first condition that holds; its full text is all of them, one after another.
 */
#include "hosts_size.h"

#include "text_file.h"

#include <vector>

namespace vorlentix {
namespace {

// A note's two texts: the short one for the status bar's panel, the long one for the tool tip or
// the command-line output.
struct NotePart {
    std::string_view brief;
    std::string_view full;
};

constexpr NotePart kBrowsersPassBy {
    "hosts велик для Chromium",
    "Файл hosts больше 32 МБ. Браузеры на основе Chromium (Chromium, Google Chrome, Microsoft Edge, "
    "Brave) такой файл не читают: если в них включён DNS через HTTPS, адрес каждого сайта они узнают "
    "сами, в обход блокировки."};
// How the browsers' DNS over HTTPS is switched off: the administrator's command on each system.
constexpr std::string_view kPoliciesAdvicePosix =
    "\nВыключить его политикой компьютера: sudo vorlentix-cli browser-policies on; "
    "что сейчас действует в каждом браузере: vorlentix-cli browser-policies status.";
constexpr std::string_view kPoliciesAdviceWindows =
    "\nВыключить его политикой компьютера: vorlentix-cli browser-policies on (от имени администратора); "
    "что сейчас действует в каждом браузере: vorlentix-cli browser-policies status.";
// Used only when the file is too large but the policies send the browsers' lookups through the
// system, so the block still holds.
constexpr NotePart kBrowsersByPolicy {
    "Политики браузеров включены",
    "Файл hosts больше 32 МБ. Браузеры на основе Chromium такой файл не читают, но DNS через HTTPS в "
    "них выключен политикой компьютера: адреса сайтов они узнают у системы, и блокировка действует."};
constexpr NotePart kDnsClientSlow {
    "hosts велик для DNS Windows",
    "В файле hosts больше 50 000 строк. С таким файлом DNS-клиент Windows (служба Dnscache) может "
    "по нескольку минут отвечать медленно, и сайты открываются с задержкой."};

} // namespace

std::optional<HostsSizeNote> hostsSizeNote(const HostsSize& size, bool browsersThroughHosts, HostsSystem system)
{
    // In the order they matter: a block the browsers pass by, a slow system, then only news.
    std::vector<std::string> parts;
    std::string_view brief;
    // Strictly greater: a file of exactly 32 MiB raises no browser note.
    const bool tooLarge = size.bytes > kChromiumHostsLimit;
    if (tooLarge && !browsersThroughHosts) {
        brief = kBrowsersPassBy.brief;
        parts.push_back(std::string(kBrowsersPassBy.full)
                        + std::string(system == HostsSystem::Windows ? kPoliciesAdviceWindows : kPoliciesAdvicePosix));
    }
    if (system == HostsSystem::Windows && size.lines > kDnsClientLineLimit) {
        // The brief keeps the first condition found. For example, a 40 MiB file of 80,000 lines on
        // Windows with the policies off gets the browsers' brief, and both full texts.
        if (brief.empty())
            brief = kDnsClientSlow.brief;
        parts.emplace_back(kDnsClientSlow.full);
    }
    if (tooLarge && browsersThroughHosts) {
        if (brief.empty())
            brief = kBrowsersByPolicy.brief;
        parts.emplace_back(kBrowsersByPolicy.full);
    }
    if (parts.empty())
        return std::nullopt;
    HostsSizeNote note {std::string(brief), {}};
    // One line break goes between parts and none before the first.
    for (const auto& part : parts)
        note.full.append(note.full.empty() ? "" : "\n").append(part);
    return note;
}

std::uint64_t countLines(std::string_view text)
{
    std::uint64_t lines = 0;
    // Counted through forEachLine, so the count follows the same break rules as the lines a reader
    // splits.
    forEachLine(text, [&](std::size_t, std::string_view) { ++lines; });
    return lines;
}

HostsSize hostsSizeOf(const BlockSession& session, HostsSystem system)
{
    HostsSize size;
    // A missing file's text is the older location's, which no resolver reads.
    if (!session.hostsFound || !session.hostsStamp)
        return size;
    // Bytes come from the stamp taken when the file was read, not from the decoded text, so they
    // are the file's size on disk.
    size.bytes = session.hostsStamp->size;
    // A walking reader kept the text unsplit, so it is counted only on Windows, where the line
    // rule applies. Split lines are already counted.
    if (session.hostsText)
        size.lines = system == HostsSystem::Windows ? countLines(*session.hostsText) : 0;
    else
        size.lines = session.lst.lines.size();
    return size;
}

std::optional<HostsSize> measureHostsFile(const std::string& path, HostsSystem system)
{
    const auto stamp = platform::fileStamp(path);
    // A missing file has no stamp and yields nothing, without any read.
    if (!stamp)
        return std::nullopt;
    HostsSize size {stamp->size, 0};
    // A file of no more bytes than the limit has no more lines either: it is read only when
    // its lines could count.
    if (system == HostsSystem::Windows && size.bytes > kDnsClientLineLimit)
        size.lines = countLines(decodeOnly(platform::readFile(path)).text);
    return size;
}

} // namespace vorlentix
