// Which changes lift or shorten a block: those ask for the administrator's password every time.
#include "keeper/lifting.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vorlentix::keeper {
namespace {

using test::kRussian;

// Before each case the hosts file holds this text. hostsonly.example is here and not in the site
// list, so cases can check a site that only the hosts file blocks.
constexpr const char* kHosts = "127.0.0.1 localhost\n"
                               "127.0.0.1 perm.example\n"
                               "127.0.0.1 temp.example\n"
                               "127.0.0.1 hostsonly.example\n";
// Every way a row blocks or does not: for good, until a future end, by a weekly rule, with an
// end that has passed, switched off, with an end that does not read, an older Unicode name.
constexpr const char* kSiteList = "perm.example=hosts\r\n"
                                  "temp.example=01.07.2099 10:00\r\n"
                                  "week.example=weekly 1111100 09:00-18:00\r\n"
                                  "old.example=01.07.2001 10:00\r\n"
                                  "off.example=_hosts\r\n"
                                  "odd.example=31.02.2030 10:00\r\n"
                                  "www.twin.example=hosts\r\n"
                                  "сайт.рф=hosts\r\n";

// The list as a window hands it back: the stored rows and the hosts file's own site, changed
// by `changes`, a line each: "-site" drops the site's rows, "+row" adds a row, and "site=..."
// replaces the site's row.
std::string listWith(std::string_view changes)
{
    std::vector<std::string> rows;
    // The hosts-only site joins the stored rows, so an empty `changes` gives back the whole list.
    // ListAsItIs relies on that to lift nothing.
    std::istringstream stored(std::string(kSiteList) + "hostsonly.example=hosts\n");
    // Cutting at '\r' drops the CRLF ends of kSiteList. On a line without '\r', find gives npos
    // and substr keeps the whole row.
    for (std::string row; std::getline(stored, row);)
        rows.push_back(row.substr(0, row.find('\r')));
    // The site is the text before '='. A change line without '=' is compared whole.
    const auto siteOf = [](std::string_view row) { return row.substr(0, row.find('=')); };
    std::istringstream changed{std::string(changes)};
    for (std::string change; std::getline(changed, change);) {
        if (change.starts_with('-')) {
            // Every row with exactly that site text goes, duplicates included. The comparison
            // keeps case, so "-perm.example" would leave a "PERM.example" row.
            std::erase_if(rows, [&](const std::string& row) { return siteOf(row) == change.substr(1); });
        } else if (change.starts_with('+')) {
            // Added rows go to the end. ListInOtherOrderAndCase uses this to move the perm row
            // last, in another case.
            rows.push_back(change.substr(1));
        } else {
            // Each row with the same site is replaced, and a site with no row adds nothing. So
            // "perm.example=_hosts" switches the only perm row off, while "+perm.example=_hosts"
            // in ListSwitchesOffADuplicate leaves the original on.
            for (std::string& row : rows)
                if (siteOf(row) == siteOf(change))
                    row = change;
        }
    }
    std::string text;
    // Every row, the last included, ends in a bare '\n'.
    for (const std::string& row : rows)
        text += row + '\n';
    return text;
}

struct LiftCase {
    const char* name;
    SiteCommand command;
    // When `list` is set, `command` is ignored and the handed-over list is checked instead.
    const char* list = nullptr; // a handed-over list instead: listWith(list)
    bool lifts = false;
};

LiftCase edit(const char* name, SiteCommand command, bool lifts)
{
    return LiftCase{name, std::move(command), nullptr, lifts};
}

// Dereferences what editOfCommand returns, so `word` must be one it knows. `site` stays empty for
// commands such as "clear", "apply" and "repair".
SiteCommand change(std::string_view word, std::string site = {})
{
    return SiteCommand{*editOfCommand(word), std::move(site), std::nullopt, false, true};
}

SiteCommand add(std::string site, std::optional<std::string> until = {}, bool off = false, bool www = true)
{
    return SiteCommand{Edit::Add, std::move(site), std::move(until), off, www};
}

LiftCase list(const char* name, const char* changes, bool lifts)
{
    return LiftCase{name, {}, changes, lifts};
}

// gtest prints a failing case by its name instead of its raw bytes.
void PrintTo(const LiftCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lifting : public testing::TestWithParam<LiftCase> {
protected:
    void SetUp() override
    {
        test::writeBytes(paths.hosts.hosts, kHosts);
        // Both files are written fresh for each case, so one case's outcome cannot carry into the
        // next.
        test::writeBytes(paths.siteListFile, kSiteList);
    }

    // `dir` is declared before `paths`, so it is built first and `paths` can take its folder.
    test::TempDir dir;
    BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
};

TEST_P(Lifting, AsTheChangeWouldWriteIt)
{
    const LiftCase& c = GetParam();
    // A handed-over list goes through listWith first; otherwise the case's single command is
    // checked.
    const bool lifts = c.list ? listLifts(paths, listWith(c.list), kRussian) : editLifts(paths, c.command, kRussian);
    EXPECT_EQ(lifts, c.lifts);
    // The files must come back byte for byte as written: deciding whether a change lifts writes
    // nothing.
    EXPECT_EQ(test::readBytes(paths.hosts.hosts), kHosts);
    EXPECT_EQ(test::readBytes(paths.siteListFile), kSiteList);
}

// kEnd equals temp.example's stored end and kRule equals week.example's rule, so the "Same" cases
// compare equal ones.
const std::string kEnd = "01.07.2099 10:00";
const std::string kRule = "weekly 1111100 09:00-18:00";

INSTANTIATE_TEST_SUITE_P(
    Keeper, Lifting,
    testing::Values(
        edit("Remove", change("remove", "perm.example"), true),
        edit("RemoveOfARowThatBlocksNothing", change("remove", "off.example"), true),
        edit("Disable", change("disable", "temp.example"), true),
        edit("Clear", change("clear"), true),
        edit("Enable", change("enable", "off.example"), false),
        edit("Apply", change("apply"), false),
        edit("Repair", change("repair"), false),
        edit("AddNewSite", add("new.example"), false),
        edit("AddNewSiteUntil", add("new.example", kEnd), false),
        edit("AddNewSiteWeekly", add("new.example", kRule), false),
        edit("AddNewSiteSwitchedOff", add("new.example", {}, true), false),
        edit("AddPermanentAgain", add("perm.example"), false),
        edit("AddPermanentUntil", add("perm.example", kEnd), true),
        edit("AddPermanentWeekly", add("perm.example", kRule), true),
        edit("AddPermanentSwitchedOff", add("perm.example", {}, true), true),
        edit("AddPermanentInOtherCaseUntil", add("PERM.Example", kEnd), true),
        edit("AddHostsFileSiteUntil", add("hostsonly.example", kEnd), true),
        edit("AddUnicodeSiteUntil", add("https://сайт.рф/", kEnd), true),
        edit("AddLaterEnd", add("temp.example", "01.08.2099 10:00"), false),
        edit("AddSameEnd", add("temp.example", kEnd), false),
        edit("AddSameEndInIso", add("temp.example", "2099-07-01 10:00"), false),
        edit("AddEarlierEnd", add("temp.example", "01.07.2099 09:59"), true),
        edit("AddTemporaryPermanent", add("temp.example"), false),
        edit("AddTemporaryWeekly", add("temp.example", kRule), true),
        edit("AddTemporarySwitchedOff", add("temp.example", kEnd, true), true),
        edit("AddSameRule", add("week.example", kRule), false),
        edit("AddOtherRule", add("week.example", "weekly 1111111 09:00-18:00"), true),
        edit("AddRuleUntil", add("week.example", kEnd), true),
        edit("AddRulePermanent", add("week.example"), false),
        edit("AddPassedEndAnew", add("old.example", "01.07.2098 10:00"), false),
        edit("AddSwitchedOffRowUntil", add("off.example", kEnd), false),
        edit("AddUnreadableEndUntil", add("odd.example", kEnd), true),
        edit("AddUnreadableEndPermanent", add("odd.example"), false),
        edit("AddBareNameOfPermanentWwwUntil", add("twin.example", kEnd), true),
        edit("AddBareNameAloneUntil", add("twin.example", kEnd, false, false), false),
        edit("AddEndThatDoesNotRead", add("new.example", "31.02.2099 10:00"), true),
        edit("AddRuleThatDoesNotRead", add("new.example", "weekly 0000000 09:00-18:00"), true),
        list("ListAsItIs", "", false),
        list("ListInOtherOrderAndCase", "-perm.example\n+PERM.example=hosts", false),
        list("ListWithAsciiFormOfOlderName", "-сайт.рф\n+xn--80aswg.xn--p1ai=hosts", false),
        list("ListWithNewSite", "+new.example=01.07.2099 10:00", false),
        list("ListWithoutRowsThatBlockNothing", "-off.example\n-old.example", false),
        list("ListWithoutPermanent", "-perm.example", true),
        list("ListWithoutHostsFileSite", "-hostsonly.example", true),
        list("ListWithoutRule", "-week.example", true),
        list("ListSwitchesOff", "perm.example=_hosts", true),
        list("ListSwitchesOffADuplicate", "+perm.example=_hosts", false),
        list("ListKeepsADuplicateOn", "perm.example=_hosts\n+perm.example=hosts", false),
        list("ListPermanentUntil", "perm.example=01.07.2099 10:00", true),
        list("ListLaterEnd", "temp.example=01.08.2099 10:00", false),
        list("ListSameEndInIso", "temp.example=2099-07-01 10:00", false),
        list("ListEarlierEnd", "temp.example=01.07.2099 09:59", true),
        list("ListEarlierEndBesideALaterOne", "temp.example=01.06.2099 10:00\n+temp.example=01.08.2099 10:00", false),
        list("ListTemporaryPermanent", "temp.example=hosts", false),
        list("ListTemporaryWeekly", "temp.example=weekly 1111100 09:00-18:00", true),
        list("ListOtherRule", "week.example=weekly 1111111 09:00-18:00", true),
        list("ListRulePermanent", "week.example=hosts", false),
        list("ListRuleUntil", "week.example=01.07.2099 10:00", true),
        list("ListUnreadableEndChanged", "odd.example=01.07.2099 10:00", true),
        list("ListUnreadableEndPermanent", "odd.example=hosts", false),
        list("ListPassedEndChanged", "old.example=_hosts", false)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiftingFiles, WithoutSiteListTheHostsFileSitesAreWhatBlocks)
{
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    test::writeBytes(paths.hosts.hosts, kHosts);
    // With no site list, the hosts file's three sites are the blocks. Naming all three for good
    // lifts nothing.
    EXPECT_FALSE(listLifts(paths, "hostsonly.example=hosts\ntemp.example=hosts\nperm.example=hosts\n", kRussian));
    // temp.example is permanent in the hosts file, so giving it an end shortens its block.
    EXPECT_TRUE(listLifts(paths, "hostsonly.example=hosts\ntemp.example=01.07.2099 10:00\nperm.example=hosts\n",
                          kRussian));
    // An empty list drops all three sites.
    EXPECT_TRUE(listLifts(paths, "", kRussian));
    // The edit form lifts for the same reason as the second list.
    EXPECT_TRUE(editLifts(paths, add("temp.example", kEnd), kRussian));
}

TEST(LiftingFiles, FilesThatDoNotReadCountAsLifting)
{
    // The edit refuses them under the lock; until then nothing says what they hold.
    test::TempDir dir;
    const BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    // Only the site list is written, so the hosts file is missing.
    test::writeBytes(paths.siteListFile, kSiteList);
    // Even adding a new permanent site counts as lifting when the hosts file is missing.
    EXPECT_TRUE(editLifts(paths, add("new.example"), kRussian)) << "no hosts file";
    EXPECT_TRUE(listLifts(paths, listWith(""), kRussian)) << "no hosts file";
#ifndef _WIN32
    test::writeBytes(paths.hosts.hosts, kHosts);
    std::filesystem::remove(paths.siteListFile);
    // Replaces the site list with a named pipe that only the owner can read and write. ASSERT ends
    // the test if mkfifo fails, since the checks below need the pipe in place.
    ASSERT_EQ(::mkfifo(paths.siteListFile.c_str(), 0600), 0);
    EXPECT_TRUE(editLifts(paths, add("new.example"), kRussian)) << "SiteList.dat a FIFO";
    EXPECT_TRUE(listLifts(paths, listWith(""), kRussian)) << "SiteList.dat a FIFO";
#endif
}

} // namespace
} // namespace vorlentix::keeper
