/*
 * Reads and writes SiteList.dat lines and merges the file's rows with the hosts file's sites.
 * MergedRows does every hash lookup once, in merge, at construction, and keeps only three bit
 * vectors. Each later walk reparses the file lines and reads those bits. A line is keyed by its
 * list index or its byte offset in the text, depending on which constructor built it. rowsOf walks
 * the merged rows twice, once to count and once to fill a SiteRows that also keeps alive both
 * texts the rows point into.
 */
#include "site_list_file.h"

#include "block_status.h"
#include "date_time.h"
#include "site_name.h"
#include "weekly_rule.h"
#include "text_file.h"

#include "string_set.h"

#include <deque>
#include <unordered_map>

namespace vorlentix {

std::optional<SiteListLine> parseSiteListLine(std::string_view line)
{
    std::string_view text = trimControl(line);
    if (text.empty())
        return std::nullopt;
    SiteListLine parsed;
    auto equals = text.find('=');
    // Only the first '=' splits the line, so the value may itself hold '='.
    if (equals != std::string_view::npos) {
        parsed.site = text.substr(0, equals);
        parsed.value = text.substr(equals + 1);
    }
    // Example: "a.com=_hosts" gives site a.com and value hosts, switched off and permanent.
    if (!parsed.value.empty() && parsed.value.front() == '_') {
        parsed.enabled = false;
        parsed.value.remove_prefix(1);
    }
    return parsed;
}

namespace {

// Sites compare in the form resolvers see: older files may hold Unicode names, whose hosts
// lines are now written in ASCII. Only those few are converted, and kept in `converted`.
std::string_view siteKey(std::string_view site, std::deque<std::string>& converted)
{
    if (isAscii(site))
        return site;
    // A deque leaves earlier elements in place on push_back, so the views returned for earlier
    // sites stay valid while later ones are added.
    converted.push_back(asciiSite(site));
    return converted.back();
}

RowView fileRow(const SiteListLine& parsed)
{
    RowView row{parsed.site, {}, parsed.enabled};
    // An empty value, "hosts" and the permanent marker all become an empty block-until text, which
    // is the permanent form.
    if (!parsed.permanent() && parsed.value != kPermanentMarker)
        row.blockUntil = parsed.value;
    return row;
}

} // namespace

MergedRows::MergedRows(const StringList& fileLines, const StringList& hostList, const DateFormat& format)
    : fileLines_(&fileLines), fileLineCount_(fileLines.size()), hostList_(hostList)
{
    merge(format);
}

MergedRows::MergedRows(std::shared_ptr<const std::string> fileText, const StringList& hostList,
                       const DateFormat& format)
    : fileText_(fileText ? std::move(fileText) : std::make_shared<const std::string>()), hostList_(hostList)
{
    // The vectors in merge are indexed by line number, so this count includes empty lines that
    // hold no row.
    forEachLine(*fileText_, [&](std::size_t, std::string_view) { ++fileLineCount_; });
    merge(format);
}

template <class Visit>
void MergedRows::forEachFileLine(Visit visit) const
{
    if (fileLines_ != nullptr) {
        for (std::size_t i = 0; i < fileLines_->size(); ++i)
            visit(static_cast<std::uint32_t>(i), (*fileLines_)[i]);
    } else {
        // Here the key is the line's byte offset in the text, which fileLine turns back into the
        // line through lineAt.
        forEachLine(*fileText_, [&](std::size_t offset, std::string_view line) {
            visit(static_cast<std::uint32_t>(offset), line);
        });
    }
}

template <class Visit>
void MergedRows::forEachFileRow(Visit visit) const
{
    std::size_t n = 0;
    forEachFileLine([&](std::uint32_t, std::string_view line) {
        // n counts every line, empty ones too, so i lines up with the per-line vectors sized by
        // fileLineCount_.
        const std::size_t i = n++;
        if (const auto parsed = parseSiteListLine(line))
            visit(i, *parsed);
    });
}

std::string_view MergedRows::fileLine(std::uint32_t key) const
{
    return fileLines_ != nullptr ? (*fileLines_)[key] : lineAt(*fileText_, key);
}

void MergedRows::merge(const DateFormat& format)
{
    const StringList& hostList = hostList_;
    madePermanent_.assign(fileLineCount_, false);
    lined_.assign(fileLineCount_, false);
    hostsOnly_.assign(hostList.size(), true);
    // With no file lines every hosts site stays a row of its own, since hostsOnly_ was just set to
    // all true.
    if (fileLineCount_ == 0)
        return;
    // The sets hold keys of the lines, not the names: only the few Unicode names are
    // converted, and kept here by their key.
    std::unordered_map<std::uint32_t, std::string> convertedHosts;
    for (std::size_t i = 0; i < hostList.size(); ++i)
        if (!isAscii(hostList[i]))
            convertedHosts.emplace(static_cast<std::uint32_t>(i), asciiSite(hostList[i]));
    const auto hostKey = [&](std::uint32_t i) -> std::string_view {
        const auto found = convertedHosts.find(i);
        return found == convertedHosts.end() ? hostList[i] : std::string_view(found->second);
    };
    {
        // A temporary row whose site the hosts file blocks: a pending block put that line
        // there itself, so only a text that is no date in any common form turns into the
        // permanent marker.
        std::deque<std::string> converted;
        IndexSet hostSites(hostKey, hostList.size());
        for (std::size_t i = 0; i < hostList.size(); ++i)
            hostSites.insert(static_cast<std::uint32_t>(i));
        forEachFileRow([&](std::size_t i, const SiteListLine& parsed) {
            const RowView row = fileRow(parsed);
            // A line is written for the site with its blanks trimmed.
            const std::string_view key = siteKey(parsed.site, converted);
            const std::string_view trimmed = trimControl(key);
            lined_[i] = hostSites.contains(trimmed);
            // lined_ matches the trimmed site, while the permanent test matches the site as
            // written and reuses lined_ when trimming changed nothing. Example: for a row
            // "c.net=xyz" whose site the hosts file lists, and whose text xyz does not read as
            // block text, the row shows the marker.
            madePermanent_[i] = !row.permanent() && (key == trimmed ? lined_[i] : hostSites.contains(key)) &&
                                !readsAsBlockText(row.blockUntil, format);
        });
    }
    // A hosts site that no file row names, blanks trimmed on both sides, is a row of its own.
    std::unordered_map<std::uint32_t, std::string> convertedFile;
    forEachFileLine([&](std::uint32_t key, std::string_view line) {
        if (auto parsed = parseSiteListLine(line); parsed && !isAscii(parsed->site))
            convertedFile.emplace(key, asciiSite(parsed->site));
    });
    const auto fileKey = [&](std::uint32_t key) -> std::string_view {
        const auto found = convertedFile.find(key);
        // A site with no converted form is parsed again from its line. fileSites holds only keys
        // of lines that parse, so the parse has a value here.
        return trimControl(found == convertedFile.end() ? parseSiteListLine(fileLine(key))->site
                                                        : std::string_view(found->second));
    };
    IndexSet fileSites(fileKey, fileLineCount_);
    forEachFileLine([&](std::uint32_t key, std::string_view line) {
        if (parseSiteListLine(line))
            fileSites.insert(key);
    });
    // Example: a hosts site b.org and a file line "b.org=hosts" match, so b.org gets no extra row.
    for (std::size_t i = 0; i < hostList.size(); ++i)
        hostsOnly_[i] = !fileSites.contains(trimControl(hostKey(static_cast<std::uint32_t>(i))));
}

void MergedRows::walkLined(const std::function<void(const RowView&, bool)>& visit) const
{
    forEachFileRow([&](std::size_t i, const SiteListLine& parsed) {
        RowView row = fileRow(parsed);
        // The change is made at walk time, because the row's view of the text points into the file
        // line itself.
        if (madePermanent_[i])
            row.blockUntil = {};
        visit(row, lined_[i]);
    });
    // Hosts-only rows come after every file row, enabled and permanent. An ASCII name is marked as
    // already checked.
    for (std::size_t i = 0; i < hostList_.size(); ++i)
        if (hostsOnly_[i])
            visit(RowView{hostList_[i], {}, true, isAscii(hostList_[i])}, true);
}

void MergedRows::walk(const std::function<void(const RowView&)>& visit) const
{
    forEachFileRow([&](std::size_t i, const SiteListLine& parsed) {
        RowView row = fileRow(parsed);
        if (madePermanent_[i])
            row.blockUntil = {};
        visit(row);
    });
    for (std::size_t i = 0; i < hostList_.size(); ++i)
        if (hostsOnly_[i])
            visit(RowView{hostList_[i], {}, true, isAscii(hostList_[i])});
}

void forEachMergedRow(const StringList& fileLines, const StringList& hostList, const DateFormat& format,
                      const std::function<void(const RowView&)>& visit)
{
    MergedRows(fileLines, hostList, format).walk(visit);
}

namespace {

SiteRows rowsOf(const MergedRows& merged, const std::shared_ptr<const std::string>& fileText,
                const StringList& hostList)
{
    std::size_t rows = 0;
    // The first walk only counts, so reserve can make one allocation for the rows the second walk
    // adds.
    merged.walk([&](const RowView&) { ++rows; });
    SiteRows fresh;
    // The rows are views into these two buffers, so SiteRows keeps both alive.
    fresh.holdText(fileText);
    fresh.holdText(hostList.buffer());
    fresh.reserve(rows);
    merged.walk([&](const RowView& row) { fresh.add(row); });
    return fresh;
}

} // namespace

void mergeSiteList(SiteRows& entries, const StringList& fileLines, const StringList& hostList,
                   const DateFormat& format)
{
    entries = rowsOf(MergedRows(fileLines, hostList, format), fileLines.buffer(), hostList);
}

void mergeSiteList(SiteRows& entries, std::shared_ptr<const std::string> fileText, const StringList& hostList,
                   const DateFormat& format)
{
    const MergedRows merged(fileText, hostList, format);
    entries = rowsOf(merged, fileText, hostList);
}

void mergeSiteList(std::vector<SiteEntry>& entries, const StringList& fileLines,
                   const StringList& hostList, const DateFormat& format)
{
    SiteRows rows;
    mergeSiteList(rows, fileLines, hostList, format);
    entries = rows.toVector();
}

bool holdsOlderEnds(std::string_view siteListText, const DateFormat& format)
{
    bool found = false;
    forEachLine(siteListText, [&](std::size_t, std::string_view line) {
        // forEachLine has no early stop, so once a line has matched, the remaining lines are
        // passed over without parsing.
        if (found)
            return;
        const auto parsed = parseSiteListLine(line);
        // Permanent rows and weekly-rule texts never count. Only a dated text that
        // restoredBlockUntil reads does.
        found = parsed && !parsed->permanent() && !isWeeklyText(parsed->value) &&
                restoredBlockUntil(parsed->value, format).has_value();
    });
    return found;
}

std::string siteListLine(const SiteEntry& entry)
{
    std::string line;
    appendSiteListLine(line, entry.site, entry.blockUntil.view(), entry.enabled);
    return line;
}

void appendSiteListLine(std::string& out, std::string_view site, std::string_view blockUntil, bool enabled)
{
    out += site;
    out += '=';
    if (!enabled)
        out += '_';
    // An empty text is written as "hosts", which parseSiteListLine reads back as permanent.
    // Example: a disabled permanent x.com gives "x.com=_hosts".
    out += blockUntil.empty() ? std::string_view("hosts") : blockUntil;
}

void appendSiteListLine(std::string& out, std::string_view site, std::string_view blockUntil, bool enabled,
                        const DateFormat& format)
{
    if (blockUntil.empty() || isWeeklyText(blockUntil)) {
        appendSiteListLine(out, site, blockUntil, enabled);
        return;
    }
    // A text that restoredBlockUntil cannot read is written as it stands.
    const auto stored = restoredBlockUntil(blockUntil, format);
    appendSiteListLine(out, site, stored ? std::string_view(*stored) : blockUntil, enabled);
}

} // namespace vorlentix
