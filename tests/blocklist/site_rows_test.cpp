// The row table's own edges: rows as views into texts that move or go, and the arena that
// holds the names the program makes.
#include "blocklist/block_session.h"
#include "blocklist/site_rows.h"
#include "blocklist/text_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlentix {
namespace {

using test::kRussian;

TEST(SiteRows, RowsReadTheSameWhileTheArenaGrowsUnderThem)
{
    SiteRows rows;
    std::vector<SiteEntry> expected;
    for (int i = 0; i < 5000; ++i) {
        // Typed names land in the arena; copies of earlier rows are views into it while it
        // grows (and moves) for the very row they are copied into.
        SiteEntry typed{"site" + std::to_string(i) + ".example", i % 3 ? "01.07.2099 10:00" : "", i % 2 == 0};
        rows.push_back(typed);
        expected.push_back(typed);
        const std::size_t earlier = static_cast<std::size_t>(i) / 2;
        rows.add(std::as_const(rows)[earlier]);
        expected.push_back(expected[earlier]);
    }
    EXPECT_EQ(rows, SiteRows(expected));
    EXPECT_EQ(rows.toVector(), expected);
}

TEST(SiteRows, RowsOutliveTheListTheyWereReadFrom)
{
    SiteRows rows;
    {
        const StringList lines = splitLines("127.0.0.1 a.com\r\nb.com=01.07.2099 10:00\r\n");
        rows.holdText(lines.buffer());
        rows.add(RowView{lines[0].substr(10), {}, true});
        rows.add(RowView{lines[1].substr(0, 5), lines[1].substr(6), false});
    }
    EXPECT_EQ(rows, (SiteRows{permanentEntry("a.com"), SiteEntry{"b.com", "01.07.2099 10:00", false}}));
    EXPECT_EQ(rows.arenaBytes(), 0u) << "views into a held text are not copied";
}

TEST(SiteRows, ArenaStaysSmallAfterManyEdits)
{
    // 1,000 rows from a held text, a few typed ones, then many edits of the same rows.
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "r" + std::to_string(i) + ".example\n";
    const StringList lines = splitLines(text);
    SiteRows rows;
    rows.holdText(lines.buffer());
    for (std::string_view line : lines)
        rows.add(RowView{line, {}, true});
    rows.push_back(SiteEntry{"typed.example", "01.07.2099 10:00", true});

    struct Edit {
        const char* what;
        void (*apply)(SiteRows&, std::size_t row, int round);
    };
    const Edit edits[] = {
        {"site", [](SiteRows& r, std::size_t row, int round) { r.setSite(row, "edited" + std::to_string(round) + ".example"); }},
        {"end", [](SiteRows& r, std::size_t row, int round) { r.setColumn(row, "0" + std::to_string(1 + round % 9) + ".07.2099 10:00"); }},
        {"permanent", [](SiteRows& r, std::size_t row, int) { r.makePermanent(row); }},
        {"switch", [](SiteRows& r, std::size_t row, int round) { r[row].enabled = round % 2 == 0; }},
    };
    std::vector<SiteEntry> expected = rows.toVector();
    for (int round = 0; round < 20000; ++round) {
        const std::size_t row = static_cast<std::size_t>(round * 7919) % rows.size();
        const Edit& edit = edits[round % 4];
        edit.apply(rows, row, round);
        SiteEntry& mirror = expected[row];
        switch (round % 4) {
        case 0: mirror.site = "edited" + std::to_string(round) + ".example"; break;
        case 1: mirror.setColumn("0" + std::to_string(1 + round % 9) + ".07.2099 10:00"); break;
        case 2: mirror.makePermanent(); break;
        default: mirror.enabled = round % 2 == 0; break;
        }
        if (round % 500 == 0)
            rows.remove(rows.size() - 1), expected.pop_back();
    }
    EXPECT_EQ(rows.toVector(), expected);
    std::size_t live = 0;
    for (const RowView row : std::as_const(rows))
        live += row.site.size() + row.blockUntil.size();
    // Dead bytes are dropped once they outweigh the live ones.
    EXPECT_LE(rows.arenaBytes(), 2 * live + 4096);
}

TEST(SiteRows, LinesWalkedInTheTextAreTheLinesOfTheList)
{
    // Rows read from a file's text walk its lines without a list of them: the same lines.
    const std::vector<std::string> texts{"",           "a",          "a\n",           "a\r\nb",
                                         "a\rb\r",     "a\r\r\nb\n\n", "\n\r\n\r",        "x=1\r\n\ry\n",
                                         std::string("a\0b\r\nc", 7)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::vector<std::string> walked;
        forEachLine(text, [&](std::size_t offset, std::string_view line) {
            EXPECT_EQ(lineAt(text, offset), line);
            walked.emplace_back(line);
        });
        EXPECT_EQ(walked, splitLines(text).toVector());
    }
}

class RowsOverFiles : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(programDir);
        std::filesystem::create_directories(std::filesystem::path(paths.hosts.hosts).parent_path());
    }
    test::TempDir dir;
    std::string programDir = (dir.path() / "program" / "").string();
    BlockPaths paths = blockPaths(dir.file("windows"), programDir);
};

TEST_F(RowsOverFiles, FileChangedBetweenReadingAndWritingLeavesTheRowsAsRead)
{
    test::writeBytes(paths.hosts.hosts, "# mine\r\n127.0.0.1 a.com\r\n127.0.0.1 h.com\r\n");
    test::writeBytes(paths.siteListFile, "a.com=hosts\r\nt.com=01.07.2099 10:00\r\n");
    BlockSession session = startSession(paths, kRussian);
    const std::vector<SiteEntry> asRead = session.entries.toVector();

    // Another program rewrites both files after the reading: the rows are views into the
    // text as read, which stays theirs.
    test::writeBytes(paths.hosts.hosts, "# other\r\n127.0.0.1 x.com\r\n10.0.0.1 router\r\n");
    test::writeBytes(paths.siteListFile, "zzz.com=hosts\r\n");
    EXPECT_EQ(session.entries.toVector(), asRead);

    session.entries.push_back(permanentEntry("new.com"));
    ASSERT_EQ(saveSiteList(session, LocalDateTime{2024, 6, 1, 12, 0, 0}, kRussian), SaveOutcome::Saved);
    const std::vector<std::string> hosts = readTextFile(paths.hosts.hosts).lines.toVector();
    // The other program's foreign lines are kept, its site lines are the program's to manage.
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "# other"), hosts.end());
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), "10.0.0.1 router"), hosts.end());
    for (const char* site : {"a.com", "h.com", "t.com", "new.com"})
        EXPECT_NE(std::find(hosts.begin(), hosts.end(), std::string("127.0.0.1 ") + site), hosts.end()) << site;
    EXPECT_EQ(startSession(paths, kRussian).entries.size(), asRead.size() + 1);
}

} // namespace
} // namespace vorlentix
