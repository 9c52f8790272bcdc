#include "blocklist/block_status.h"
#include "blocklist/errors.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlentix {
namespace {

using test::kRussian;
using test::kUsEnglish;

const LocalDateTime kNow{2024, 6, 1, 12, 0, 0};

TEST(BlockStatus, WhichEntriesBlock)
{
    struct Case {
        SiteEntry entry;
        const DateFormat& format;
        bool blocks;
    };
    const Case cases[] = {
        {permanentEntry("a.com"), kRussian, true},
        {permanentEntry("a.com", false), kRussian, false},
        {{"a.com", "02.06.2024 00:00", true}, kRussian, true},
        {{"a.com", "06/02/2024 00:00", true}, kUsEnglish, true},
        {{"a.com", "02.06.2024 00:00", false}, kRussian, false},
        {{"a.com", "01.06.2024 11:00", true}, kRussian, false},
        // The current minute has begun: no longer blocking.
        {{"a.com", "01.06.2024 12:00", true}, kRussian, false},
        {{"a.com", "01.06.2024 12:01", true}, kRussian, true},
        // A switched-off entry's text is never read.
        {{"a.com", "garbage", false}, kRussian, false},
        {errorEntry(), kRussian, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.site + " " + c.entry.blockUntil.str());
        EXPECT_EQ(entryBlocks(c.entry, kNow, c.format), c.blocks);
    }
    EXPECT_THROW(entryBlocks({"a.com", "garbage", true}, kNow, kRussian), ConversionError);
    // A text written under another locale, or by a tool in ISO 8601, still reads.
    EXPECT_TRUE(entryBlocks({"a.com", "02.06.2024 00:00", true}, kNow, kUsEnglish));
    EXPECT_TRUE(entryBlocks({"a.com", "06/02/2024 00:00", true}, kNow, kRussian));
    EXPECT_TRUE(entryBlocks({"a.com", "2024-06-02T00:00", true}, kNow, kRussian));
    EXPECT_FALSE(entryBlocks({"a.com", "2024-05-31 23:59:59", true}, kNow, kUsEnglish));
}

// A row blocks now only while the hosts file holds its line: after "Очистить", or before a
// new row is applied, the rule alone says more than the file does.
TEST(BlockStatus, ARowBlocksNowOnlyWithItsHostsLine)
{
    const StringList heldSites = StringList::of({"a.com", " b.com\t", "xn--e1afmkfd.xn--p1ai", "off.com", "c.com"});
    const LinedSites held(heldSites);
    struct Case {
        SiteEntry entry;
        const LinedSites& lined;
        bool blocks;
    };
    const LinedSites none(StringList{});
    const Case cases[] = {
        {permanentEntry("a.com"), held, true},
        {permanentEntry("a.com"), none, false},
        {permanentEntry("b.com"), held, true}, // blanks trimmed on both sides
        {permanentEntry("пример.рф"), held, true}, // a Unicode name by its ASCII line
        {permanentEntry("d.com"), held, false}, // not applied yet
        {permanentEntry("off.com", false), held, false},
        {{"c.com", "01.06.2024 11:00", true}, held, false}, // ended, its line not yet taken out
        {{"c.com", "02.06.2024 12:00", true}, held, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.site + " " + c.entry.blockUntil.str());
        const RowView row = viewOf(c.entry);
        EXPECT_EQ(blocksNow(row, c.lined.holds(row.site), kNow, kRussian), c.blocks);
        EXPECT_EQ(showsBlocking(row, c.lined.holds(row.site), kNow, kRussian), c.blocks);
    }
    // A row that does not read blocks, when shown, as far as its line does; counted, it throws.
    EXPECT_TRUE(showsBlocking({"a.com", "garbage", true}, true, kNow, kRussian));
    EXPECT_FALSE(showsBlocking({"z.com", "garbage", true}, false, kNow, kRussian));
    EXPECT_FALSE(showsBlocking({"a.com b.com", {}, true}, false, kNow, kRussian));
    EXPECT_THROW(blocksNow({"z.com", "garbage", true}, false, kNow, kRussian), ConversionError);
}

TEST(BlockStatus, CountsTheBlockingRows)
{
    const std::vector<SiteEntry> rows{
        permanentEntry("a.com"),
        {"b.com", "02.06.2024 12:00", true}, // ends tomorrow
        {"c.com", "01.06.2024 11:00", true}, // ended an hour ago
        permanentEntry("d.com", false),
        {"e.com", "garbage", false},
        errorEntry(),
        permanentEntry("f.com"), // not in the hosts file
    };
    const StringList heldSites = StringList::of({"a.com", "b.com", "c.com", "d.com"});
    const LinedSites held(heldSites);
    int blocked = -1;
    countBlocked(rows, kNow, kRussian, held, blocked);
    EXPECT_EQ(blocked, 2);
    EXPECT_EQ(statusText(rows.size(), blocked), "Сайтов: 7, заблокировано: 2");
    // After "Очистить": nothing.
    countBlocked(rows, kNow, kRussian, LinedSites(StringList{}), blocked);
    EXPECT_EQ(blocked, 0);

    blocked = 7;
    countBlocked({}, kNow, kRussian, held, blocked);
    EXPECT_EQ(blocked, 0);
    EXPECT_EQ(statusText(0, 0), "Сайтов: 0, заблокировано: 0");
    EXPECT_EQ(statusText(700000, 123456), "Сайтов: 700000, заблокировано: 123456");
}

TEST(BlockStatus, UnreadableEnabledRowStopsTheCountWithRowsSoFar)
{
    const std::vector<SiteEntry> rows{
        permanentEntry("a.com"),
        permanentEntry("b.com", false),
        {"c.com", "02.06.2024 12:00", true},
        {"d.com", "31.06.2024 12:00", true},
        permanentEntry("e.com"),
    };
    const StringList heldSites = StringList::of({"a.com", "b.com", "c.com", "d.com", "e.com"});
    const LinedSites held(heldSites);
    int blocked = -1;
    EXPECT_THROW(countBlocked(rows, kNow, kRussian, held, blocked), ConversionError);
    EXPECT_EQ(blocked, 2);

    // The error entry switched on is such a row.
    SiteEntry error = errorEntry();
    error.enabled = true;
    EXPECT_THROW(countBlocked({permanentEntry("a.com"), error}, kNow, kRussian, held, blocked), ConversionError);
    EXPECT_EQ(blocked, 1);
}

} // namespace
} // namespace vorlentix
