// The window of a user without rights, with a keeper that writes for it: it reads the files
// itself, hands apply, clear and repair to the keeper, never writes, and takes in what the
// keeper wrote without losing the edits the user has not applied.
#include "controller_fixture.h"

#include "app/app_texts.h"
#include "blocklist/block_lock.h"
#include "blocklist/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlentix::test {
namespace {

namespace fs = std::filesystem;
using app::Message;
using app::Severity;
using Calls = std::vector<std::string>;

const std::string kMarker(kPermanentMarker);
const std::string kRefusal = "Действие не разрешено: пароль не введён.";

std::string message(std::string_view caption, std::string_view text)
{
    return "message " + std::string(caption) + "|" + std::string(text);
}

struct Row {
    std::string site, until;
    bool checked;
    friend bool operator==(const Row&, const Row&) = default;
    friend void PrintTo(const Row& row, std::ostream* out)
    {
        *out << row.site << "|" << row.until << "|" << row.checked;
    }
};

// Three saved rows over a hosts file that blocks one of them; a user's window with a keeper.
class KeeperWindow : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        writeHosts({"127.0.0.1 a.com"});
        writeSiteList({"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts"});
        keeper = std::make_shared<FakeKeeper>();
        admin = false;
    }

    // Both files as they are on disk, to show the window wrote neither.
    std::string files() const { return readFile(paths.hosts.hosts) + "|" + readFile(paths.siteListFile); }

    std::vector<Row> shownRows() const
    {
        std::vector<Row> out;
        for (const auto& row : rows())
            out.push_back({row.site, row.until, row.checked});
        return out;
    }

    void add(const std::string& site)
    {
        view.editorScripts.push_back(typeAndOk(site));
        controller->addClicked();
    }

    // What another writer (the keeper) leaves on disk. The sizes differ from before, so the
    // change shows also where the clock's resolution is coarse.
    void writeFromOutside(const Lines& hosts, const Lines& siteList)
    {
        writeHosts(hosts);
        writeSiteList(siteList);
    }
};

// ---- start ----

struct RefusalCase {
    const char* name;
    bool admin;
    bool keeper;
    bool refused;
};

class StartRefusal : public KeeperWindow, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusal, OnlyAWindowThatCanChangeNothingIsRefused)
{
    admin = GetParam().admin;
    if (!GetParam().keeper)
        keeper.reset();
    const auto refusal = app::startRefusal(environment());
    ASSERT_EQ(refusal.has_value(), GetParam().refused);
    if (refusal) {
        EXPECT_EQ(*refusal, (Message {std::string(app::windowText::kAppTitle), std::string(app::windowText::kNoAdminWarning),
                                      Severity::None, false}));
    }
}

INSTANTIATE_TEST_SUITE_P(Rights, StartRefusal,
                         ::testing::Values(RefusalCase {"userWithoutKeeper", false, false, true},
                                           RefusalCase {"userWithKeeper", false, true, false},
                                           RefusalCase {"rootWithoutKeeper", true, false, false},
                                           RefusalCase {"rootWithKeeper", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeeperWindow, UserWindowReadsTheFilesWithoutRightsAndKeepsNobodyOut)
{
    start();
    EXPECT_EQ(shownRows(), (std::vector<Row> {{"a.com", kMarker, true}, {"t.com", kFuture, true},
                                              {"off.com", kMarker, false}}));
    EXPECT_TRUE(view.messages.empty());
    // The command-line tool may go on writing through the keeper: this window takes it in.
    EXPECT_FALSE(windowRunning(paths));
    EXPECT_TRUE(controller->checking());
    const Lines watched = controller->watchedPaths();
    ASSERT_EQ(watched.size(), 4u);
    EXPECT_EQ(watched[0], paths.hosts.hosts);
    EXPECT_EQ(watched[1], paths.siteListFile);
    EXPECT_EQ(pathOf(watched[2]), pathOf(paths.hosts.hosts).parent_path());
    EXPECT_EQ(pathOf(watched[3]), pathOf(paths.siteListFile).parent_path());
}

TEST_F(KeeperWindow, WithoutAKeeperTheFilesAreWatchedAlike)
{
    keeper.reset();
    admin = true;
    start();
    EXPECT_EQ(controller->watchedPaths().size(), 4u);
}

// ---- apply, clear, repair ----

TEST_F(KeeperWindow, ApplyHandsTheWholeListToTheKeeperAndWritesNothing)
{
    start();
    add("new.com");
    const std::string before = files();
    view.take();
    controller->applyClicked();
    // The keeper is called off the window's thread; the window waits for nothing.
    EXPECT_TRUE(keeper->calls.empty());
    EXPECT_TRUE(controller->keeperBusy());
    EXPECT_TRUE(view.take().empty());
    dispatcher->runAll();
    // The older list's end goes in ISO 8601, as a save writes it.
    EXPECT_EQ(keeper->calls, Calls {"apply a.com=hosts\nt.com=2024-07-01 10:00\noff.com=_hosts\nnew.com=hosts\n"});
    EXPECT_FALSE(controller->keeperBusy());
    const Calls calls = view.take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], message(app::windowText::kAppTitle, text::kSaved));
    EXPECT_EQ(calls.back(), "adsRefresh");
    EXPECT_EQ(files(), before);
}

TEST_F(KeeperWindow, RefusalShowsTheKeepersReasonAndTheEditsStay)
{
    start();
    add("new.com");
    keeper->refusal = kRefusal;
    view.take();
    controller->applyClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2],
              message(text::kWarningCaption, std::string(text::kSaveFailedBrief) + "\n" + kRefusal));
    EXPECT_EQ(view.messages.back().icon, Severity::Information);
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com", "new.com"}));

    // Another writer changes the files meanwhile: its row comes in, the user's stays.
    writeFromOutside({"127.0.0.1 a.com", "127.0.0.1 b.com"}, {"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts", "b.com=hosts"});
    controller->filesChanged();
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com", "b.com", "new.com"}));

    // Once the keeper agrees, the same edits go.
    keeper->refusal.reset();
    keeper->calls.clear();
    controller->applyClicked();
    dispatcher->runAll();
    ASSERT_EQ(keeper->calls.size(), 1u);
    EXPECT_NE(keeper->calls[0].find("\nnew.com=hosts\n"), std::string::npos);
    EXPECT_NE(keeper->calls[0].find("\nb.com=hosts\n"), std::string::npos);
}

TEST_F(KeeperWindow, ASecondApplyWhileTheKeeperWorksIsNotSent)
{
    start();
    controller->applyClicked();
    controller->applyClicked();
    controller->clearClicked();
    dispatcher->runAll();
    EXPECT_EQ(keeper->calls.size(), 1u);
    controller->applyClicked();
    dispatcher->runAll();
    EXPECT_EQ(keeper->calls.size(), 2u);
}

TEST_F(KeeperWindow, AnUnreadableEndStopsApplyBeforeTheKeeper)
{
    writeSiteList({"a.com=hosts", "x.com=soon"});
    start();
    view.messages.clear();
    controller->applyClicked();
    EXPECT_FALSE(controller->keeperBusy());
    dispatcher->runAll();
    EXPECT_TRUE(keeper->calls.empty());
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.front().icon, Severity::Error);
    EXPECT_NE(view.messages.front().text.find("строка 2, сайт «x.com»"), std::string::npos) << view.messages.front().text;
}

TEST_F(KeeperWindow, ClearGoesThroughTheKeeperAndItsRefusalIsReported)
{
    start();
    const std::string before = files();
    view.take();
    controller->clearClicked();
    dispatcher->runAll();
    EXPECT_EQ(keeper->calls, Calls {"clear"});
    Calls calls = view.take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], message(app::windowText::kAppTitle, text::kCleared));
    EXPECT_EQ(calls.back(), "adsRefresh");
    EXPECT_EQ(files(), before);

    keeper->refusal = kRefusal;
    controller->clearClicked();
    dispatcher->runAll();
    calls = view.take();
    EXPECT_EQ(calls, Calls {message(app::windowText::kAppTitle, kRefusal)});
    EXPECT_EQ(view.messages.back().icon, Severity::Error);
    EXPECT_EQ(controller->rowCount(), 3);
}

struct RepairCase {
    const char* name;
    bool refused;
};

class KeeperRepair : public KeeperWindow, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(KeeperRepair, TheErrorRowAsksTheKeeper)
{
    fs::remove(pathOf(paths.hosts.hosts));
    fs::remove(pathOf(paths.siteListFile));
    if (GetParam().refused)
        keeper->refusal = kRefusal;
    start();
    ASSERT_EQ(sites(), Lines {std::string(kErrorEntrySite)});
    view.selected = 0;
    view.take();
    controller->editClicked();
    dispatcher->runAll();
    EXPECT_EQ(keeper->calls, Calls {"repair"});
    EXPECT_FALSE(exists(paths.hosts.hosts));
    if (GetParam().refused) {
        EXPECT_EQ(sites(), Lines {std::string(kErrorEntrySite)});
        EXPECT_EQ(view.messages.back(), (Message {std::string(app::windowText::kAppTitle), kRefusal, Severity::Error, true}));
    } else {
        EXPECT_EQ(controller->rowCount(), 0);
        EXPECT_TRUE(contains(view.take(), "note " + std::string(text::kRepaired)));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, KeeperRepair,
                         ::testing::Values(RepairCase {"done", false}, RepairCase {"refused", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the tick ----

class KeeperTick : public KeeperWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(KeeperTick, OnlyRedrawsWhileTheKeeperKeepsTime)
{
    admin = GetParam();
    writeSiteList({"t.com=" + kFuture});
    start();
    const std::string before = files();
    view.take();
    controller->checkTimerFired();
    const Calls first = view.take();
    EXPECT_TRUE(contains(first, "rowsChanged 0 2")) << ::testing::PrintToString(first);
    // The block ends: the window greys the row and counts it out, the keeper writes.
    now = {2024, 7, 1, 10, 1, 0};
    controller->checkTimerFired();
    const Calls calls = view.take();
    EXPECT_TRUE(contains(calls, "counts Сайтов: 2, заблокировано: 1")) << ::testing::PrintToString(calls);
    EXPECT_TRUE(controller->row(rowOf("t.com")).expired);
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(keeper->calls.empty());
    EXPECT_TRUE(view.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(AsUserAndAsRoot, KeeperTick, ::testing::Bool());

TEST_F(KeeperWindow, TickTakesInAChangeWhoseNoticeWasMissed)
{
    start();
    writeFromOutside({"127.0.0.1 a.com", "127.0.0.1 b.com"}, {"a.com=hosts", "b.com=hosts"});
    controller->checkTimerFired();
    EXPECT_EQ(sites(), (Lines {"a.com", "b.com"}));
}

// ---- changes from outside ----

TEST_F(KeeperWindow, ChangeFromOutsideShowsTheFilesAndKeepsUnappliedEdits)
{
    start();
    controller->rowChecked(1, false); // t.com switched off
    view.selected = 2;
    controller->deleteClicked();      // off.com gone
    add("new.com");
    view.take();

    // The keeper wrote what another client asked for: a.com switched off, off.com on, b.com new.
    writeFromOutside({"127.0.0.1 b.com", "127.0.0.1 off.com"},
                     {"a.com=_hosts", "t.com=" + kFuture, "off.com=hosts", "b.com=hosts"});
    controller->filesChanged();
    EXPECT_EQ(shownRows(), (std::vector<Row> {{"a.com", kMarker, false},
                                              {"t.com", kFuture, false},
                                              {"b.com", kMarker, true},
                                              {"new.com", kMarker, true}}));
    const Calls calls = view.take();
    EXPECT_TRUE(contains(calls, "rowsReset"));
    // b.com blocks; new.com has no line until it is applied.
    EXPECT_TRUE(contains(calls, "counts Сайтов: 4, заблокировано: 1")) << ::testing::PrintToString(calls);

    // A notice for something else in the folders changes nothing.
    controller->filesChanged();
    EXPECT_TRUE(view.take().empty());

    // Applied, the edits are the files' own: a later change from outside wins over them.
    keeper->onCall = [&] {
        writeFromOutside({"127.0.0.1 b.com", "127.0.0.1 new.com"},
                         {"a.com=_hosts", "t.com=_" + kFuture, "b.com=hosts", "new.com=hosts"});
    };
    controller->applyClicked();
    dispatcher->runAll();
    controller->filesChanged();
    writeFromOutside({"127.0.0.1 b.com", "127.0.0.1 off.com"}, {"a.com=_hosts", "t.com=" + kFuture, "b.com=hosts", "off.com=hosts"});
    controller->filesChanged();
    EXPECT_EQ(shownRows(), (std::vector<Row> {{"a.com", kMarker, false},
                                              {"t.com", kFuture, true},
                                              {"b.com", kMarker, true},
                                              {"off.com", kMarker, true}}));
}

TEST_F(KeeperWindow, EditsMadeWhileTheKeeperWritesStayUnapplied)
{
    start();
    add("new.com");
    controller->applyClicked();
    add("later.com");
    keeper->onCall = [&] {
        writeFromOutside({"127.0.0.1 a.com", "127.0.0.1 new.com"},
                         {"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts", "new.com=hosts"});
    };
    dispatcher->runAll();
    controller->filesChanged();
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com", "new.com", "later.com"}));
    // new.com went with the apply: someone else's removal of it shows; later.com stays.
    writeFromOutside({"127.0.0.1 a.com"}, {"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts"});
    controller->filesChanged();
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com", "later.com"}));
}

TEST_F(KeeperWindow, ReloadingTheSavedListGivesUpTheEdits)
{
    start();
    add("new.com");
    controller->statusBarClicked();
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com"}));
    writeFromOutside({"127.0.0.1 a.com", "127.0.0.1 b.com"}, {"a.com=hosts", "b.com=hosts"});
    controller->filesChanged();
    EXPECT_EQ(sites(), (Lines {"a.com", "b.com"}));
}

TEST_F(KeeperWindow, ARefreshWaitsForTheOpenEditor)
{
    start();
    view.selected = 0;
    view.editorScripts.push_back([&](app::SiteEditor& editor) {
        writeFromOutside({"127.0.0.1 a.com", "127.0.0.1 b.com"}, {"a.com=hosts", "t.com=" + kFuture, "b.com=hosts"});
        controller->filesChanged();
        // The rows stay as the editor found them while it is open.
        EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com"}));
        editor.setSite("edited.com");
        return editor.pressOk();
    });
    controller->editClicked();
    EXPECT_EQ(sites(), (Lines {"edited.com", "t.com", "off.com"}));
    // The refresh comes once the editor has closed and its change is made.
    dispatcher->runPosted();
    EXPECT_EQ(sites(), (Lines {"t.com", "b.com", "edited.com"}));
}

TEST_F(KeeperWindow, TheMissingHostsFilesRowFollowsTheFile)
{
    fs::remove(pathOf(paths.hosts.hosts));
    fs::remove(pathOf(paths.siteListFile));
    start();
    ASSERT_EQ(sites(), Lines {std::string(kErrorEntrySite)});
    view.selected = 0;
    controller->deleteClicked();
    EXPECT_EQ(controller->rowCount(), 0);
    writeHosts({"127.0.0.1 a.com"});
    controller->filesChanged();
    EXPECT_EQ(sites(), Lines {"a.com"});
    fs::remove(pathOf(paths.hosts.hosts));
    controller->filesChanged();
    EXPECT_EQ(sites(), Lines {std::string(kErrorEntrySite)});
}

} // namespace
} // namespace vorlentix::test
