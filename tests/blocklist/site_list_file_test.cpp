#include "blocklist/site_list_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlentix {
namespace {

using Lines = std::vector<std::string>;
using test::kRussian;

TEST(SiteListFile, ReadingRules)
{
    struct Case {
        std::string line;
        std::string site;
        std::string value;
        bool enabled;
        bool permanent;
    };
    const Case cases[] = {
        {"a.com=hosts", "a.com", "hosts", true, true},
        {"b.com=_hosts", "b.com", "hosts", false, true},
        {"c.com=_", "c.com", "", false, true},
        {"c.com=", "c.com", "", true, true},
        // No "=": an empty site and an empty value.
        {"d.com", "", "", true, true},
        {"e.com =hosts", "e.com ", "hosts", true, true},
        {"f.com= hosts", "f.com", " hosts", true, false},
        {"f.com=_ hosts", "f.com", " hosts", false, false},
        {"g.com=HOSTS", "g.com", "HOSTS", true, false},
        {"h.com=__hosts", "h.com", "_hosts", false, false},
        {"i.com=a=b", "i.com", "a=b", true, false},
        {"=hosts", "", "hosts", true, true},
        {"_x.com=hosts", "_x.com", "hosts", true, true},
        {"j.com=25.04.2014 18:30", "j.com", "25.04.2014 18:30", true, false},
        {"j.com=_25.04.2014 18:30", "j.com", "25.04.2014 18:30", false, false},
        {" \t k.com=hosts \r", "k.com", "hosts", true, true},
        {"l.com = _ hosts ", "l.com ", " _ hosts", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto line = parseSiteListLine(c.line);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->site, c.site);
        EXPECT_EQ(line->value, c.value);
        EXPECT_EQ(line->enabled, c.enabled);
        EXPECT_EQ(line->permanent(), c.permanent);
    }
    for (const char* empty : {"", "   ", "\t\r", "\x01"})
        EXPECT_FALSE(parseSiteListLine(empty).has_value());
}

TEST(SiteListFile, LineOfAnEntry)
{
    struct Case {
        SiteEntry entry;
        std::string line;
    };
    const Case cases[] = {
        {permanentEntry("a.com"), "a.com=hosts"},
        {permanentEntry("b.com", false), "b.com=_hosts"},
        {SiteEntry{"c.com", "25.04.2014 18:30", true}, "c.com=25.04.2014 18:30"},
        {SiteEntry{"d.com", "25.04.2014 18:30", false}, "d.com=_25.04.2014 18:30"},
        {SiteEntry{" e.com", "garbage", true}, " e.com=garbage"},
        {permanentEntry(""), "=hosts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(siteListLine(c.entry), c.line);
}

struct MergeCase {
    const char* name;
    Lines file;
    Lines hostList;
    std::vector<SiteEntry> rows;
};

class Merge : public testing::TestWithParam<MergeCase> {};

TEST_P(Merge, GivesTheRows)
{
    const MergeCase& c = GetParam();
    // Whatever the list held before is replaced, the error entry included.
    std::vector<SiteEntry> entries{errorEntry(), permanentEntry("stale.com")};
    mergeSiteList(entries, StringList::of(c.file), StringList::of(c.hostList), kRussian);
    EXPECT_EQ(entries, c.rows);
}

const std::string kFuture = "25.04.2099 18:30";
const std::string kPast = "25.04.2014 18:30";

INSTANTIATE_TEST_SUITE_P(
    SiteListFile, Merge,
    testing::Values(
        MergeCase{"EnabledAndDisabled", {"a.com=hosts", "b.com=_hosts"}, {},
                  {permanentEntry("a.com"), permanentEntry("b.com", false)}},
        MergeCase{"EmptyValueAndLineAfterIt", {"c.com=_", "", "c2.com=", "x.com=hosts"}, {},
                  {permanentEntry("c.com", false), permanentEntry("c2.com"), permanentEntry("x.com")}},
        MergeCase{"LineWithoutEquals", {"d.com"}, {}, {permanentEntry("")}},
        MergeCase{"TemporaryTextsKeptUnchanged",
                  {"t.com=" + kFuture, "u.com=_" + kPast, "f.com= hosts", "g.com=garbage"}, {},
                  {SiteEntry{"t.com", kFuture, true}, SiteEntry{"u.com", kPast, false},
                   SiteEntry{"f.com", " hosts", true}, SiteEntry{"g.com", "garbage", true}}},
        // The hosts file blocks the site: a value that is no date turns into the marker,
        // the check box stays as the file says.
        MergeCase{"HostsMakesPermanent", {"g.com=_garbage", "h.com= hosts"}, {"g.com", "h.com"},
                  {permanentEntry("g.com", false), permanentEntry("h.com")}},
        // A pending or expired temporary entry whose line is in the hosts file stays temporary.
        MergeCase{"TemporaryStaysTemporary", {"t.com=" + kFuture, "p.com=_" + kPast}, {"t.com", "p.com"},
                  {SiteEntry{"t.com", kFuture, true}, SiteEntry{"p.com", kPast, false}}},
        MergeCase{"HostsSitesAppendedInOrder", {"a.com=hosts"}, {"z.com", "a.com", "y.com"},
                  {permanentEntry("a.com"), permanentEntry("z.com"), permanentEntry("y.com")}},
        MergeCase{"EmptyFileTakesHostsSites", {}, {"g.com"}, {permanentEntry("g.com")}},
        MergeCase{"EmptyFileNoHosts", {}, {}, {}},
        MergeCase{"OnlyBlankLines", {"", "  ", "\t"}, {}, {}},
        // Each hosts duplicate that the file does not name becomes a row.
        MergeCase{"HostsDuplicates", {}, {"x.com", "x.com"}, {permanentEntry("x.com"), permanentEntry("x.com")}},
        MergeCase{"FileDuplicatesKept", {"x.com=hosts", "x.com=_hosts"}, {"x.com"},
                  {permanentEntry("x.com"), permanentEntry("x.com", false)}},
        MergeCase{"CaseSensitive", {"a.com=hosts"}, {"A.com"}, {permanentEntry("a.com"), permanentEntry("A.com")}},
        // Blanks before "=" stay in the site, and the trimmed match finds it: no second row.
        MergeCase{"BlankBeforeEquals", {"e.com =hosts"}, {"e.com"}, {permanentEntry("e.com ")}},
        // A hosts file aligned with several blanks: no duplicate row at every start.
        MergeCase{"AlignedHostsFile", {"e.com=hosts", "f.com=_hosts"}, {" e.com", "  f.com", " new.com"},
                  {permanentEntry("e.com"), permanentEntry("f.com", false), permanentEntry(" new.com")}},
        MergeCase{"AlignedTemporary", {"t.com=" + kFuture}, {"  t.com"}, {SiteEntry{"t.com", kFuture, true}}},
        MergeCase{"NoEqualsMatchesNothing", {"d.com"}, {"d.com"}, {permanentEntry(""), permanentEntry("d.com")}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// The keeper keeps an older keeper's date format only while a row still needs it: one whose
// end a save would write anew in ISO 8601.
TEST(SiteListFile, KnowsWhetherARowHoldsAnOlderEnd)
{
    const DateFormat equalsSeparated{DateFormat::Order::DayMonthYear, "=", ":"};
    struct Case {
        const char* text;
        bool older;
    };
    const Case cases[] = {
        {"", false},
        {"a.com=hosts\r\nb.com=_hosts\r\n", false},
        {"a.com=hosts\nt.com=2031-04-25 18:30\nu.com=_2031-04-25T18:30:15\n", false},
        {"w.com=weekly 1111100 09:00-18:00\nbad.com=31.02.2030 10:00\nodd.com=25=13=2031 18:30\n", false},
        {"a.com=hosts\nt.com=2031-04-25 18:30\nold.com=_25=04=2031 18:30\n", true},
        {"old.com=04/25/2031 18:30", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(holdsOlderEnds(c.text, equalsSeparated), c.older);
    }
}

TEST(SiteListFile, MergeOfALargeListKeepsEveryRow)
{
    // Half the file's sites are also in the hosts file, in reverse order, and half the hosts
    // sites are new: each site shows up exactly once, in file order then hosts order.
    const int n = 20000;
    Lines file, hosts;
    for (int i = 0; i < n; ++i)
        file.push_back("s" + std::to_string(i) + ".com=" + (i % 3 == 0 ? "_hosts" : "hosts"));
    for (int i = 2 * n - 1; i >= n / 2; --i)
        hosts.push_back("s" + std::to_string(i) + ".com");
    std::vector<SiteEntry> entries;
    mergeSiteList(entries, StringList::of(file), StringList::of(hosts), kRussian);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(2 * n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(entries[i], permanentEntry("s" + std::to_string(i) + ".com", i % 3 != 0));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(entries[n + i].site, "s" + std::to_string(2 * n - 1 - i) + ".com");
}

} // namespace
} // namespace vorlentix
