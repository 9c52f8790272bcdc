// Whether a change blocks less than the files do now. Lifting a block asks for the
// administrator's password every time, so the answer errs towards "lifts": a row or a file
// that does not read, or a change whose effect cannot be told, counts as lifting.
#include "lifting.h"

#include "blocklist/date_time.h"
#include "blocklist/errors.h"
#include "blocklist/site_list_file.h"
#include "blocklist/string_set.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorlentix::keeper {
namespace {

// How a row blocks, as far as comparing a row before and after a change needs it.
struct Block {
    enum class Kind { None, Permanent, Until, Other };
    Kind kind = Kind::None;
    LocalDateTime end;     // Until
    std::string_view text; // Other: a weekly rule, or a text that does not read; equal only to itself
};

// How the row blocks once written. An end that has passed still counts as an end: what
// matters is that it is earlier than another.
Block blockOf(const RowView& row, const DateFormat& format)
{
    if (!row.enabled)
        return {};
    if (row.permanent())
        return {Block::Kind::Permanent, {}, {}};
    // A weekly rule is compared as stored: readWeeklyRule reads only the form it writes.
    if (!isWeeklyText(row.blockUntil))
        if (const auto end = tryReadBlockUntil(row.blockUntil, format))
            return {Block::Kind::Until, *end, {}};
    return {Block::Kind::Other, {}, row.blockUntil};
}

// How the row blocks now or later: nothing once its end has passed.
Block blockFrom(const RowView& row, const DateFormat& format, const LocalDateTime& now)
{
    const Block block = blockOf(row, format);
    if (block.kind == Block::Kind::Until && !siteNeededBlock(row.site, block.end, now))
        return {};
    return block;
}

// Whether `after` blocks at least where and when `before` did.
bool covers(const Block& after, const Block& before)
{
    if (before.kind == Block::Kind::None || after.kind == Block::Kind::Permanent)
        return true;
    if (after.kind != before.kind)
        return false;
    switch (before.kind) {
    case Block::Kind::Until:
        return after.end >= before.end;
    case Block::Kind::Other:
        return after.text == before.text;
    default:
        return false;
    }
}

// The hosts file must have read: without its sites the rows now are not known.
bool filesRead(const Files& files)
{
    return files.session.hostsFound && files.hostsError.empty();
}

bool addLifts(Files& files, const SiteCommand& command, const DateFormat& format)
{
    const SiteName name = siteFromInput(command.site, files.session.ownHostNames);
    if (!name.ok())
        return false; // refused before any row is read
    Block added{Block::Kind::Permanent, {}, {}};
    if (command.until && isWeeklyText(*command.until)) {
        if (!readWeeklyRule(*command.until))
            return true;
        added = {Block::Kind::Other, {}, *command.until};
    } else if (command.until) {
        // As the edit stores it, read back: the stored text is what will be compared later.
        const std::string stored = formatBlockUntil(parseEndInput(*command.until, format), format);
        const auto end = tryReadBlockUntil(stored, format);
        if (!end)
            return true;
        added = {Block::Kind::Until, *end, {}};
    }
    if (command.off)
        added = {};
    const LocalDateTime now = platform::currentLocalTime();
    bool lifts = false;
    forEachAddTarget(files.merged(format), command, name, addedTwin(command, name),
                     [&](const RowView& row, AddTarget target) {
                         if (target != AddTarget::None && !covers(added, blockFrom(row, format, now)))
                             lifts = true;
                     });
    return lifts;
}

// A site as resolvers compare it: its ASCII form, blanks trimmed, letters in lower case. A
// view of `site` where it is that already (nearly every site), else of `scratch`.
std::string_view siteKey(std::string_view site, std::string& scratch)
{
    const std::string_view trimmed = trimControl(site);
    if (isAscii(trimmed) && std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return trimmed;
    scratch = asciiSite(trimmed);
    for (char& c : scratch)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return scratch;
}

struct ViewPairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& item) const
    {
        const std::hash<std::string_view> hash;
        return hash(item.first) * 31 + hash(item.second);
    }
};

// The rows of a handed-over list by site: for each, the most it blocks. Holds views into
// the text and a record of 24 bytes a site; only the few names that are not already in
// their compared form are copied.
class ListBlocks {
public:
    ListBlocks(std::string_view text, const DateFormat& format)
    {
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        sites_.reserve(lines);
        index_.emplace([this](std::uint32_t i) { return sites_[i].key; }, lines);
        std::string scratch;
        forEachLine(text, [&](std::size_t, std::string_view line) {
            const auto parsed = parseSiteListLine(line);
            if (!parsed)
                return;
            const RowView row{parsed->site, parsed->permanent() ? std::string_view() : parsed->value,
                              parsed->enabled};
            std::string_view key = siteKey(row.site, scratch);
            if (key.data() == scratch.data())
                key = converted_.emplace_back(std::move(scratch));
            add(key, blockOf(row, format));
        });
    }
    ListBlocks(const ListBlocks&) = delete;
    ListBlocks& operator=(const ListBlocks&) = delete;

    bool covers(std::string_view key, const Block& before) const
    {
        if (before.kind == Block::Kind::None)
            return true;
        const auto found = index_->find(key);
        if (!found)
            return false;
        const std::int64_t end = sites_[*found].end;
        if (end == kForever)
            return true;
        switch (before.kind) {
        case Block::Kind::Until:
            return end != kNever && platform::wallClockSeconds(before.end) <= end;
        case Block::Kind::Other:
            return others_.contains({key, before.text});
        default:
            return false;
        }
    }

private:
    static constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max(); // permanent
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();   // no readable end

    struct Site {
        std::string_view key;
        std::int64_t end = kNever; // the latest end of its enabled rows, as wall-clock seconds
    };

    void add(std::string_view key, const Block& block)
    {
        const auto i = static_cast<std::uint32_t>(sites_.size());
        sites_.push_back(Site{key, kNever});
        std::uint32_t at = i;
        if (!index_->insert(i)) {
            sites_.pop_back();
            at = *index_->find(key);
        }
        Site& site = sites_[at];
        if (block.kind == Block::Kind::Permanent)
            site.end = kForever;
        else if (block.kind == Block::Kind::Until)
            site.end = std::max(site.end, platform::wallClockSeconds(block.end));
        else if (block.kind == Block::Kind::Other)
            others_.emplace(site.key, block.text);
    }

    std::deque<std::string> converted_;
    std::vector<Site> sites_;
    std::optional<IndexSet> index_;
    std::unordered_set<std::pair<std::string_view, std::string_view>, ViewPairHash> others_; // site, text
};

} // namespace

bool editLifts(const BlockPaths& paths, const SiteCommand& command, const DateFormat& format)
{
    switch (editEntry(command.edit).lifts) {
    case Lifts::Never:
        return false;
    case Lifts::Always:
        return true;
    case Lifts::Maybe:
        break;
    }
    if (command.edit != Edit::Add)
        return true; // a list is asked about with listLifts
    try {
        Files files = readFiles(paths);
        return !filesRead(files) || addLifts(files, command, format);
    } catch (const std::exception&) {
        // The edit meets the same unreadable file or --until text under the lock and says so.
        return true;
    }
}

bool listLifts(const BlockPaths& paths, std::string_view siteListText, const DateFormat& format)
{
    if (siteListText.size() > std::numeric_limits<std::uint32_t>::max())
        return true; // more than the lines' offsets reach: the edit refuses it
    try {
        Files files = readFiles(paths);
        if (!filesRead(files))
            return true;
        const ListBlocks after(siteListText, format);
        const LocalDateTime now = platform::currentLocalTime();
        bool lifts = false;
        std::string scratch;
        files.merged(format)([&](const RowView& row) {
            if (lifts)
                return;
            const Block before = blockFrom(row, format, now);
            lifts = before.kind != Block::Kind::None && !after.covers(siteKey(row.site, scratch), before);
        });
        return lifts;
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace vorlentix::keeper
