// A whole list handed to the keeper: it trusts nothing in it, and keeps what the files hold.
#include "keeper/site_edits.h"

#include "blocklist/block_lock.h"
#include "blocklist/errors.h"
#include "blocklist/messages.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vorlentix::keeper {
namespace {

using test::kRussian;

class ApplyList : public testing::Test {
protected:
    void SetUp() override
    {
        test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n# mine\n");
        test::writeBytes(paths.siteListFile, "old_name.example=hosts\r\n");
    }
    std::string hosts() const { return test::readBytes(paths.hosts.hosts); }
    std::string siteList() const { return test::readBytes(paths.siteListFile); }

    test::TempDir dir;
    BlockPaths paths = blockPaths(dir.file("win"), dir.withSeparator());
    std::string out, err;
};

TEST_F(ApplyList, SavesBothFilesAsApplyDoes)
{
    ASSERT_EQ(applyList(paths, "a.example=hosts\nt.example=01.07.2099 10:00\noff.example=_hosts\n", kRussian, out, err),
              kOk)
        << err;
    EXPECT_EQ(out, std::string(text::kSaved) + "\n");
    EXPECT_NE(hosts().find("127.0.0.1 a.example"), std::string::npos) << hosts();
    EXPECT_NE(hosts().find("127.0.0.1 t.example"), std::string::npos) << hosts();
    EXPECT_EQ(hosts().find("off.example"), std::string::npos) << hosts();
    EXPECT_NE(hosts().find("# mine"), std::string::npos) << hosts();
    // An end the window passes in its user's format is stored in ISO 8601.
    EXPECT_NE(siteList().find("t.example=2099-07-01 10:00"), std::string::npos) << siteList();
}

TEST_F(ApplyList, KeepsARowTheFilesHoldEvenWhereTheSiteRuleWouldStoreItOtherwise)
{
    // An older list's name with "_" is no host name, but it is the user's own row: kept
    // while switched off, and named as the direct save names it while it would block.
    ASSERT_EQ(applyList(paths, "old_name.example=_hosts\nnew.example=hosts\n", kRussian, out, err), kOk) << err;
    EXPECT_NE(siteList().find("old_name.example=_hosts"), std::string::npos) << siteList();
    EXPECT_NE(hosts().find("127.0.0.1 new.example"), std::string::npos) << hosts();
    EXPECT_EQ(hosts().find("old_name"), std::string::npos) << hosts();
    EXPECT_THROW(applyList(paths, "old_name.example=hosts\n", kRussian, out, err), UnreadableRow);
}

TEST_F(ApplyList, KeepsAStoredRowsUnreadableEndAndLetsItsOlderNameTakeANewOne)
{
    test::writeBytes(paths.siteListFile, "old_name.example=hosts\r\nodd.example=31.02.2030 10:00\r\n");
    ASSERT_EQ(applyList(paths, "old_name.example=_01.07.2099 10:00\nodd.example=_31.02.2030 10:00\n", kRussian, out,
                        err),
              kOk)
        << err;
    EXPECT_NE(siteList().find("old_name.example=_2099-07-01 10:00"), std::string::npos) << siteList();
    EXPECT_NE(siteList().find("odd.example=_31.02.2030 10:00"), std::string::npos) << siteList();
}

struct Refusal {
    const char* name;
    const char* list;
    const char* says; // part of the message
};

class ApplyListRefuses : public ApplyList, public testing::WithParamInterface<Refusal> {};

TEST_P(ApplyListRefuses, ARowFromOutsideThatIsNotWhatTheToolWouldStore)
{
    const std::string hostsBefore = hosts(), listBefore = siteList();
    EXPECT_EQ(applyList(paths, GetParam().list, kRussian, out, err), kFailure);
    EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(hosts(), hostsBefore);
    EXPECT_EQ(siteList(), listBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Keeper, ApplyListRefuses,
    testing::Values(Refusal{"Star", "good.example=hosts\n*.ads.example=hosts\n", "Строка 2, сайт «*.ads.example»"},
                    Refusal{"Blank", "a b.example=hosts\n", "пробелы"},
                    Refusal{"Address", "https://x.example/page=hosts\n", "«x.example»"},
                    Refusal{"OtherCaseOfAStoredRowIsNew", "Old_Name.example=hosts\n", "Строка 1"},
                    Refusal{"Localhost", "localhost=hosts\n", "Строка 1"},
                    Refusal{"BadDate", "t.example=31.02.2030 10:00\n", "is not a valid date and time"},
                    Refusal{"BadDateSwitchedOff", "t.example=_31.02.2030 10:00\n", "is not a valid date and time"},
                    Refusal{"SecondEquals", "t.example=a=b\n", "is not a valid date and time"}),
    [](const auto& info) { return std::string(info.param.name); });

// The keeper's last look before a change polkit allowed as one that only adds blocks: run
// under the lock, so nothing can change the files between it and the write.
TEST_F(ApplyList, AChangeRefusedByTheCheckUnderTheLockChangesNothing)
{
    const std::string hostsBefore = hosts(), listBefore = siteList();
    const auto lockHeld = [&] {
        EXPECT_THROW(lockBlockFiles(paths, std::chrono::milliseconds(0)), LockError);
    };
    const LockedCheck refuse = [&](std::string& why) {
        lockHeld();
        why = "lifts now\n";
        return false;
    };
    EXPECT_EQ(runEdit(paths, {Edit::Remove, "old_name.example", std::nullopt, false}, kRussian, out, err, std::nullopt, refuse), kFailure);
    EXPECT_EQ(err, "lifts now\n");
    err.clear();
    const LockedListCheck refuseList = [&](std::string_view list, std::string& why) {
        lockHeld();
        EXPECT_EQ(list, "a.example=hosts\n");
        why = "lifts now\n";
        return false;
    };
    EXPECT_EQ(applyList(paths, "a.example=hosts\n", kRussian, out, err, std::nullopt, refuseList), kFailure);
    EXPECT_EQ(err, "lifts now\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(hosts(), hostsBefore);
    EXPECT_EQ(siteList(), listBefore);
}

const DateFormat kUsEnglish{DateFormat::Order::MonthDayYear, "/", ":"};

SiteCommand command(std::string_view word, std::string site = {}, std::optional<std::string> until = std::nullopt)
{
    return SiteCommand{*editOfCommand(word), std::move(site), std::move(until), false, false};
}

// Callers of either day/month order in turn, as the keeper serves them: each stores its
// end in ISO 8601, and no later caller's format moves an end stored before.
TEST_F(ApplyList, CallersOfEitherOrderInTurnKeepEveryEnd)
{
    test::writeBytes(paths.siteListFile, "");
    ASSERT_EQ(runEdit(paths, command("add", "a.example", "01.12.2099 10:00"), kRussian, out, err), kOk) << err;
    ASSERT_EQ(runEdit(paths, command("add", "b.example", "01/12/2099 10:00"), kUsEnglish, out, err), kOk) << err;
    ASSERT_EQ(runEdit(paths, command("apply"), kRussian, out, err), kOk) << err;
    ASSERT_EQ(applyList(paths, "a.example=2099-12-01 10:00\nb.example=_2099-01-12 10:00\n", kUsEnglish, out, err), kOk)
        << err;
    ASSERT_EQ(runEdit(paths, command("enable", "b.example"), kRussian, out, err), kOk) << err;
    EXPECT_EQ(siteList(), test::joinLines({"a.example=2099-12-01 10:00", "b.example=2099-01-12 10:00"}));
}

// An older keeper kept its last caller's format for the rows it wrote. A row stored with
// "=" between the fields reads in that format, whatever the caller's, and is written back
// in ISO 8601: its pending line does not make it a permanent block.
TEST_F(ApplyList, AnOlderRowReadsInTheFormatItWasStoredIn)
{
    const DateFormat equalsSeparated{DateFormat::Order::DayMonthYear, "=", ":"};
    test::writeBytes(paths.siteListFile, "t.example=25=04=2099 18:30\nu.example=01/12/2099 10:00\n");
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 t.example\n127.0.0.1 u.example\n");
    ASSERT_EQ(runEdit(paths, command("apply"), kRussian, out, err, equalsSeparated), kOk) << err;
    EXPECT_EQ(siteList(), test::joinLines({"t.example=2099-04-25 18:30", "u.example=2099-01-12 10:00"}));
    ASSERT_EQ(runEdit(paths, command("apply"), kRussian, out, err), kOk) << err;
    EXPECT_EQ(siteList(), test::joinLines({"t.example=2099-04-25 18:30", "u.example=2099-01-12 10:00"}));
}

TEST_F(ApplyList, WithoutAHostsFileSaysHowToMakeOne)
{
    std::filesystem::remove(paths.hosts.hosts);
    EXPECT_EQ(applyList(paths, "a.example=hosts\n", kRussian, out, err), kFailure);
    EXPECT_EQ(err, "Файл hosts не найден: " + paths.hosts.hosts + ". Команда «vorlentix-cli repair» создаёт его заново.\n");
    EXPECT_FALSE(std::filesystem::exists(paths.hosts.hosts));
}


// ---- the www pair ----

struct PairCase {
    const char* name;
    std::vector<std::string> before; // SiteList.dat
    const char* word;
    const char* site;
    bool only;
    std::vector<std::string> after;
    bool twinMoved; // the answer names the twin's row
};

class WwwPair : public ApplyList, public testing::WithParamInterface<PairCase> {};

// remove, enable and disable act on the site's www (or bare) twin too where its row carries
// the same block (column text and switched on or off, before the edit); --only on one row.
TEST_P(WwwPair, MovesTogetherWhereTheTwinCarriesTheSameBlock)
{
    const PairCase& c = GetParam();
    test::writeBytes(paths.siteListFile, test::joinLines(c.before));
    test::writeBytes(paths.hosts.hosts, "127.0.0.1 localhost\n");
    ASSERT_EQ(runEdit(paths, {*editOfCommand(c.word), c.site, std::nullopt, false, !c.only}, kRussian, out, err), kOk)
        << err;
    EXPECT_EQ(siteList(), test::joinLines(c.after));
    EXPECT_EQ(out.find("вместе с") != std::string::npos, c.twinMoved) << out;
    // The hosts file follows: a line for each switched-on row left.
    for (const std::string& row : c.after) {
        const std::string site = row.substr(0, row.find('='));
        const bool lined = hosts().find("127.0.0.1 " + site + "\n") != std::string::npos ||
                           hosts().find("127.0.0.1 " + site + "\r\n") != std::string::npos;
        EXPECT_EQ(lined, row[site.size() + 1] != '_') << row << "\n" << hosts();
    }
}

const std::vector<std::string> kPair{"x.example=hosts", "www.x.example=hosts", "y.example=hosts"};
const std::vector<std::string> kPairOff{"x.example=_hosts", "www.x.example=_hosts", "y.example=hosts"};

INSTANTIATE_TEST_SUITE_P(
    Keeper, WwwPair,
    testing::Values(
        PairCase{"RemoveBare", kPair, "remove", "x.example", false, {"y.example=hosts"}, true},
        PairCase{"RemoveWww", kPair, "remove", "www.x.example", false, {"y.example=hosts"}, true},
        PairCase{"RemoveOnly", kPair, "remove", "x.example", true, {"www.x.example=hosts", "y.example=hosts"}, false},
        PairCase{"RemoveWwwOnly", kPair, "remove", "WWW.x.example", true, {"x.example=hosts", "y.example=hosts"}, false},
        PairCase{"RemoveTwinWithOtherEnd",
                 {"x.example=hosts", "www.x.example=2099-07-01 10:00"}, "remove", "x.example", false,
                 {"www.x.example=2099-07-01 10:00"}, false},
        PairCase{"RemoveTwinSwitchedOff", {"x.example=hosts", "www.x.example=_hosts"}, "remove", "x.example", false,
                 {"www.x.example=_hosts"}, false},
        PairCase{"DisableBare", kPair, "disable", "x.example", false,
                 {"x.example=_hosts", "www.x.example=_hosts", "y.example=hosts"}, true},
        PairCase{"DisableWwwOnly", kPair, "disable", "www.x.example", true,
                 {"x.example=hosts", "www.x.example=_hosts", "y.example=hosts"}, false},
        PairCase{"DisableTwinWithOtherRule",
                 {"x.example=weekly 1111100 09:00-18:00", "www.x.example=hosts"}, "disable", "x.example", false,
                 {"x.example=_weekly 1111100 09:00-18:00", "www.x.example=hosts"}, false},
        PairCase{"DisableSameEnd", {"x.example=2099-07-01 10:00", "www.x.example=2099-07-01 10:00"}, "disable",
                 "www.x.example", false, {"x.example=_2099-07-01 10:00", "www.x.example=_2099-07-01 10:00"}, true},
        PairCase{"EnableWww", kPairOff, "enable", "www.x.example", false,
                 {"x.example=hosts", "www.x.example=hosts", "y.example=hosts"}, true},
        PairCase{"EnableOnly", kPairOff, "enable", "x.example", true,
                 {"x.example=hosts", "www.x.example=_hosts", "y.example=hosts"}, false},
        // A name of more labels has no twin: mail.x.example is a site of its own.
        PairCase{"NoTwinForASubdomain", {"mail.x.example=hosts", "www.mail.x.example=hosts"}, "remove",
                 "mail.x.example", false, {"www.mail.x.example=hosts"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vorlentix::keeper
