// Locked blocks in the window: a locked row shows its lock and end, the status bar counts
// them, and everything that would lift or shorten one is refused in the window with the
// reason, before the keeper is asked; a later end, a permanent block and unlocked rows go.
#include "controller_fixture.h"

#include "app/app_texts.h"
#include "blocklist/weekly_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vorlentix::test {
namespace {

using Calls = std::vector<std::string>;
using Choice = app::SiteEditor::Choice;

const std::string kEnd = "2024-07-01 10:00"; // kFuture, as a save stores it
const std::string kWeekly = "weekly 1111111 09:00-18:00"; // open at kNow (12:00)

// A user's window with a keeper that holds two locks: t.com until its end, and w.com's
// weekly hours until they shut at 18:00. www.t.com carries t.com's block (its twin);
// free.com the same end without a lock.
class LockWindow : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        writeHosts({"127.0.0.1 t.com", "127.0.0.1 www.t.com", "127.0.0.1 free.com", "127.0.0.1 w.com"});
        writeSiteList({"t.com=" + kEnd, "www.t.com=" + kEnd, "free.com=" + kEnd, "w.com=" + kWeekly});
        keeper = std::make_shared<FakeKeeper>();
        keeper->lockRows = {{"t.com", kEnd}, {"w.com", "2024-06-01 18:00"}};
        admin = false;
    }

    std::string listText() const { return readFile(paths.siteListFile); }

    // Opens the editor on `site`'s row and lets `script` play the user.
    void edit(const std::string& site, EditorScript script)
    {
        select(site);
        view.editorScripts.push_back(std::move(script));
        controller->editClicked();
    }

    // The messages shown since the last look.
    std::vector<app::Message> takeMessages() { return std::exchange(view.messages, {}); }

    // What the keeper was handed by one apply.
    std::string applied()
    {
        keeper->calls.clear();
        controller->applyClicked();
        dispatcher->runAll();
        return keeper->calls.empty() ? std::string() : keeper->calls.front();
    }
};

TEST_F(LockWindow, ALockedRowShowsItsLockAndEndAndTheStatusBarCountsThem)
{
    start();
    const app::RowView locked = controller->row(rowOf("t.com"));
    EXPECT_TRUE(locked.locked);
    EXPECT_EQ(locked.lockEnd, "01.07.2024 10:00");
    EXPECT_EQ(locked.until, "01.07.2024 10:00");
    EXPECT_NE(controller->rowHint(rowOf("t.com")).find("Нельзя отменить до 01.07.2024 10:00"), std::string::npos);
    // A weekly row names its hours; the lock's end is said beside them.
    const app::RowView weekly = controller->row(rowOf("w.com"));
    EXPECT_TRUE(weekly.locked);
    EXPECT_EQ(weekly.until, describeWeeklyRule(*readWeeklyRule(kWeekly)) + ", нельзя отменить до 01.06.2024 18:00");
    // Its twin carries the same block but no lock of its own; free.com has none.
    EXPECT_FALSE(controller->row(rowOf("www.t.com")).locked);
    EXPECT_FALSE(controller->row(rowOf("free.com")).locked);
    EXPECT_EQ(controller->lockedCount(), 2);
    Calls counts;
    for (const auto& call : view.calls)
        if (call.starts_with("counts "))
            counts.push_back(call);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(counts.back().ends_with(", нельзя отменить: 2")) << counts.back();
}

TEST_F(LockWindow, WithoutLocksTheStatusBarReadsAsBefore)
{
    keeper->lockRows.clear();
    start();
    EXPECT_EQ(controller->lockedCount(), 0);
    EXPECT_FALSE(controller->row(rowOf("t.com")).locked);
    EXPECT_TRUE(contains(view.calls, "counts " + statusText(4, 4)));
}

// ---- what would lift or shorten a lock ----

struct LiftCase {
    const char* name;
    const char* site;   // the lock the reason names
    const char* end;    // its end as the user reads it
    std::function<void(LockWindow&)> attempt;
};

class LockRefusal : public LockWindow, public ::testing::WithParamInterface<LiftCase> {
public:
    using LockWindow::edit;
    using LockWindow::select;
    app::WindowController& window() { return *controller; }
    int row(const std::string& site) const { return rowOf(site); }
};

// An editor script that changes what `change` says and presses OK, which must be refused:
// the dialog stays open.
EditorScript refusedEdit(std::function<void(app::SiteEditor&)> change)
{
    return [change](app::SiteEditor& editor) {
        change(editor);
        const bool closed = editor.pressOk();
        EXPECT_FALSE(closed) << "the editor took a change that lifts a lock";
        return closed;
    };
}

TEST_P(LockRefusal, IsRefusedWithTheReasonAndNothingChanges)
{
    start();
    const auto before = rows();
    const std::string list = listText();
    view.take();
    takeMessages();
    GetParam().attempt(*this);
    dispatcher->runAll();

    const auto messages = takeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].icon, app::Severity::Warning);
    EXPECT_NE(messages[0].text.find(GetParam().site), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[0].text.find(GetParam().end), std::string::npos) << messages[0].text;
    // The rows, their check boxes and the files as they were; the keeper was asked nothing.
    ASSERT_EQ(rows().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(rows()[i].site, before[i].site);
        EXPECT_EQ(rows()[i].until, before[i].until);
        EXPECT_EQ(rows()[i].checked, before[i].checked);
    }
    EXPECT_FALSE(controller->hasUnappliedEdits());
    EXPECT_TRUE(keeper->calls.empty());
    EXPECT_EQ(listText(), list);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, LockRefusal,
    ::testing::Values(
        LiftCase {"deleteButton", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).select("t.com");
                      static_cast<LockRefusal&>(w).window().deleteClicked();
                  }},
        // The twin goes with the row it pairs with, and that one is locked.
        LiftCase {"deleteTwin", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).select("www.t.com");
                      static_cast<LockRefusal&>(w).window().listKey(app::ListKey::Delete);
                  }},
        LiftCase {"deleteWeekly", "w.com", "01.06.2024 18:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).select("w.com");
                      static_cast<LockRefusal&>(w).window().listKey(app::ListKey::Delete);
                  }},
        LiftCase {"spaceOff", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      auto& t = static_cast<LockRefusal&>(w);
                      t.window().rowChecked(t.row("t.com"), false);
                  }},
        LiftCase {"spaceOffTwin", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      auto& t = static_cast<LockRefusal&>(w);
                      t.window().rowChecked(t.row("www.t.com"), false);
                  }},
        LiftCase {"earlierEnd", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("t.com", refusedEdit([](app::SiteEditor& e) {
                          e.setDate({2024, 6, 20});
                      }));
                  }},
        LiftCase {"aMinuteEarlier", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("t.com", refusedEdit([](app::SiteEditor& e) {
                          e.setTime({9, 59});
                      }));
                  }},
        LiftCase {"switchedOff", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("t.com", refusedEdit([](app::SiteEditor& e) {
                          e.choose(Choice::Off);
                      }));
                  }},
        LiftCase {"renamed", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("t.com", refusedEdit([](app::SiteEditor& e) {
                          e.setSite("other.com");
                      }));
                  }},
        LiftCase {"lockUnticked", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("t.com", refusedEdit([](app::SiteEditor& e) {
                          EXPECT_TRUE(e.lock());
                          e.setLock(false);
                      }));
                  }},
        LiftCase {"fewerHours", "w.com", "01.06.2024 18:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("w.com", refusedEdit([](app::SiteEditor& e) {
                          e.setTo({17, 0});
                      }));
                  }},
        LiftCase {"weeklyToTemporary", "w.com", "01.06.2024 18:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).edit("w.com", refusedEdit([](app::SiteEditor& e) {
                          e.choose(Choice::Temporary);
                          e.setDate({2024, 6, 1});
                          e.setTime({13, 0});
                      }));
                  }},
        LiftCase {"clear", "t.com", "01.07.2024 10:00", [](LockWindow& w) {
                      static_cast<LockRefusal&>(w).window().clearClicked();
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockWindow, ALaterEndAndAPermanentBlockAreTaken)
{
    start();
    edit("t.com", [](app::SiteEditor& e) {
        e.setDate({2024, 7, 2});
        e.setTime({9, 0});
        return e.pressOk();
    });
    EXPECT_TRUE(view.messages.empty());
    EXPECT_NE(applied().find("t.com=2024-07-02 09:00\n"), std::string::npos);
    // The weekly row made permanent blocks for ever: nothing is lifted.
    view.messages.clear();
    edit("w.com", [](app::SiteEditor& e) {
        e.choose(Choice::Permanent);
        return e.pressOk();
    });
    EXPECT_TRUE(view.messages.empty());
    EXPECT_NE(applied().find("w.com=hosts\n"), std::string::npos);
}

TEST_F(LockWindow, UnlockedRowsAreChangedAsBefore)
{
    start();
    controller->rowChecked(rowOf("free.com"), false);
    select("free.com");
    controller->deleteClicked();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(sites(), (Lines {"t.com", "www.t.com", "w.com"}));
    EXPECT_EQ(applied(), "apply t.com=" + kEnd + "\nwww.t.com=" + kEnd + "\nw.com=" + kWeekly + "\n");
}

TEST_F(LockWindow, AListEditedByHandThatDropsALockedRowIsNotSent)
{
    start();
    // Both files edited by hand without t.com (the keeper puts it back; the window must not
    // send a list without it meanwhile).
    writeHosts({"127.0.0.1 www.t.com", "127.0.0.1 free.com", "127.0.0.1 w.com", "127.0.0.1 new.com"});
    writeSiteList({"www.t.com=" + kEnd, "free.com=" + kEnd, "w.com=" + kWeekly, "new.com=hosts"});
    controller->filesChanged();
    ASSERT_EQ(sites(), (Lines {"www.t.com", "free.com", "w.com", "new.com"}));
    view.messages.clear();
    EXPECT_EQ(applied(), "");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].text.find("«t.com»"), std::string::npos) << view.messages[0].text;
    EXPECT_NE(view.messages[0].text.find("01.07.2024 10:00"), std::string::npos);
}

// ---- the editor's lock box ----

EditorScript addLocked(const std::string& site, app::SiteEditor::Date date, bool ok = true)
{
    return [=](app::SiteEditor& e) {
        e.setSite(site);
        e.setAlsoWww(true);
        e.choose(Choice::Temporary);
        e.setDate(date);
        e.setTime({10, 0});
        e.setLock(true);
        EXPECT_TRUE(e.lock());
        const bool closed = e.pressOk();
        EXPECT_EQ(closed, ok);
        return closed;
    };
}

TEST_F(LockWindow, TheLockBoxGoesWithTheApplyForTheRowAndItsTwin)
{
    start();
    view.editorScripts.push_back(addLocked("new.com", {2024, 6, 10}));
    controller->addClicked();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_NE(applied().find("new.com=2024-06-10 10:00\nwww.new.com=2024-06-10 10:00\n"), std::string::npos);
    EXPECT_EQ(keeper->lockSites, (Lines {"new.com", "www.new.com"}));
    // Asked once: the next apply asks for no lock again.
    applied();
    EXPECT_TRUE(keeper->lockSites.empty());
}

TEST_F(LockWindow, ALockRequestStaysUntilTheKeeperTakesIt)
{
    start();
    view.editorScripts.push_back(addLocked("new.com", {2024, 6, 10}));
    controller->addClicked();
    keeper->refusal = "Действие не разрешено: пароль не введён.";
    applied();
    keeper->refusal.reset();
    applied();
    EXPECT_EQ(keeper->lockSites, (Lines {"new.com", "www.new.com"}));
}

TEST_F(LockWindow, ALockOfMoreThan31DaysIsRefusedInTheEditor)
{
    start();
    // 32 days and 22 hours from kNow.
    view.editorScripts.push_back(addLocked("new.com", {2024, 7, 4}, false));
    controller->addClicked();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].text.find("31"), std::string::npos) << view.messages[0].text;
    EXPECT_EQ(rowOf("new.com"), controller->rowCount());
}

TEST_F(LockWindow, TheLockBoxIsOfferedForTemporaryAndRecurringBlocksOnly)
{
    start();
    app::SiteEditor& e = controller->editor();
    e.prepareAdd(kNow);
    e.setLock(true);
    const std::pair<Choice, bool> cases[] = {
        {Choice::Permanent, false}, {Choice::Temporary, true}, {Choice::Regular, true}, {Choice::Off, false}};
    for (const auto& [choice, offered] : cases) {
        e.choose(choice);
        EXPECT_EQ(e.lockOffered(), offered);
        EXPECT_EQ(e.lock(), offered);
    }
    // A fresh add starts unlocked.
    e.prepareAdd(kNow);
    e.choose(Choice::Temporary);
    EXPECT_FALSE(e.lock());
}

TEST_F(LockWindow, ALockThatRanOutLiftsNothingAnyMore)
{
    start();
    keeper->lockRows = {{"w.com", "2024-06-01 18:00"}};
    now = LocalDateTime {2024, 7, 1, 10, 1, 0};
    controller->checkTimerFired();
    EXPECT_FALSE(controller->row(rowOf("t.com")).locked);
    EXPECT_EQ(controller->lockedCount(), 1);
    select("t.com");
    controller->deleteClicked();
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(sites(), (Lines {"free.com", "w.com"}));
}

} // namespace
} // namespace vorlentix::test
