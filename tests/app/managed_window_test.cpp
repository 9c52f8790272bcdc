// Rows the machine's policy sets, in the window: marked and counted, and every change to one
// refused in the window with the reason before the keeper is asked; other rows go as before.
#include "controller_fixture.h"

#include "app/app_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vorlentix::test {
namespace {

// A user's window whose keeper holds m.com for ever and s.com's weekly hours by policy, and
// t.com locked until its end; free.com is the user's own.
class ManagedWindow : public ControllerTest {
protected:
    // Each site is in both the hosts file and the list. The keeper's lockRows give m.com and s.com
    // the end text "managed" and give t.com a real end. free.com has no lockRows entry, so the
    // tests below expect it to carry neither mark.
    void SetUp() override
    {
        ControllerTest::SetUp();
        writeHosts({"127.0.0.1 m.com", "127.0.0.1 s.com", "127.0.0.1 t.com", "127.0.0.1 free.com"});
        writeSiteList({"m.com=hosts", "s.com=weekly 1111111 09:00-18:00", "t.com=2024-07-01 10:00", "free.com=hosts"});
        keeper = std::make_shared<FakeKeeper>();
        keeper->lockRows = {{"m.com", "managed"}, {"s.com", "managed"}, {"t.com", "2024-07-01 10:00"}};
        // Every test here runs the window without admin rights, and the refusals below are
        // expected under that setting.
        admin = false;
    }
    // editClicked is given no row, so the selection made here names the row the editor opens on.
    // The queued script plays the user once that editor appears.
    void edit(const std::string& site, EditorScript script)
    {
        select(site);
        view.editorScripts.push_back(std::move(script));
        controller->editClicked();
    }
};

// A managed row also reads as locked, yet lockedCount counts only t.com. The two figures are kept
// apart: 1 lock and 2 policy rows for these four rows.
TEST_F(ManagedWindow, ManagedRowsAreMarkedAndCountedApartFromLocks)
{
    start();
    const app::RowView managed = controller->row(rowOf("m.com"));
    EXPECT_TRUE(managed.managed);
    EXPECT_TRUE(managed.locked);
    // The policy mark is added after the row's own end text, so only the tail is checked.
    EXPECT_TRUE(managed.until.ends_with(" — задано администратором")) << managed.until;
    EXPECT_NE(controller->rowHint(rowOf("m.com")).find("Задано администратором"), std::string::npos);
    EXPECT_TRUE(controller->row(rowOf("s.com")).managed);
    EXPECT_FALSE(controller->row(rowOf("t.com")).managed);
    EXPECT_FALSE(controller->row(rowOf("free.com")).locked);
    EXPECT_EQ(controller->managedCount(), 2);
    EXPECT_EQ(controller->lockedCount(), 1);
    // The last "counts" call the view got carries the status bar's final text, with both figures
    // appended.
    std::string counts;
    for (const auto& call : view.calls)
        if (call.starts_with("counts "))
            counts = call;
    EXPECT_TRUE(counts.ends_with(", нельзя отменить: 1, задано администратором: 2")) << counts;
}

// One way to change a policy row. The name labels the instance, and the refusal must name the
// site. The attempt gets the fixture, the controller and that site's row index.
struct ManagedAttempt {
    const char* name;
    const char* site;
    std::function<void(ManagedWindow&, app::WindowController&, int row)> attempt;
};

// The using lines make the fixture's protected edit and select public. The attempt lambdas hold
// only a ManagedWindow&, so they reach these two through a cast.
class ManagedRefusal : public ManagedWindow, public ::testing::WithParamInterface<ManagedAttempt> {
public:
    using ManagedWindow::edit;
    using ManagedWindow::select;
};

// Each test file keeps its own copy inside an unnamed namespace, so the same name does not clash
// at link time. A true return from pressOk would mean the dialog closed and took the change.
EditorScript refusedEdit(std::function<void(app::SiteEditor&)> change)
{
    return [change](app::SiteEditor& editor) {
        change(editor);
        const bool closed = editor.pressOk();
        EXPECT_FALSE(closed) << "the editor took a change to a managed row";
        return closed;
    };
}

// The row index is looked up from the case's site before the attempt runs. Four checks together
// show the refusal came before anything was sent: one warning, no pending edits, no keeper call
// and an unchanged list file.
TEST_P(ManagedRefusal, IsRefusedWithTheAdministratorNamedAndNothingChanges)
{
    start();
    const std::string list = readFile(paths.siteListFile);
    // Messages left from start are dropped, so the expected count of one covers the attempt alone.
    view.messages.clear();
    GetParam().attempt(*this, *controller, rowOf(GetParam().site));
    // Work the attempt posted is run out, so a refusal that only surfaced later would still be
    // counted here.
    dispatcher->runAll();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].text.find("«" + std::string(GetParam().site) + "» задана администратором"),
              std::string::npos)
        << view.messages[0].text;
    EXPECT_FALSE(controller->hasUnappliedEdits());
    EXPECT_TRUE(keeper->calls.empty());
    EXPECT_EQ(readFile(paths.siteListFile), list);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, ManagedRefusal,
    ::testing::Values(
        ManagedAttempt{"delete", "m.com",
                       [](ManagedWindow& w, app::WindowController& c, int) {
                           // deleteClicked works on the selection, so the row index passed in goes
                           // unused.
                           static_cast<ManagedRefusal&>(w).select("m.com");
                           c.deleteClicked();
                       }},
        ManagedAttempt{"checkBoxOff", "m.com", [](ManagedWindow&, app::WindowController& c, int row) { c.rowChecked(row, false); }},
        ManagedAttempt{"checkBoxOffWeekly", "s.com",
                       [](ManagedWindow&, app::WindowController& c, int row) { c.rowChecked(row, false); }},
        ManagedAttempt{"anEndForEver", "m.com",
                       [](ManagedWindow& w, app::WindowController&, int) {
                           // A date far ahead still turns a permanent policy block into one with
                           // an end, and that is refused like any change.
                           static_cast<ManagedRefusal&>(w).edit("m.com", refusedEdit([](app::SiteEditor& e) {
                               e.choose(app::SiteEditor::Choice::Temporary);
                               e.setDate({2099, 1, 1});
                           }));
                       }},
        ManagedAttempt{"otherHours", "s.com",
                       [](ManagedWindow& w, app::WindowController&, int) {
                           // Choosing Off on the weekly policy row would drop its hours
                           // altogether.
                           static_cast<ManagedRefusal&>(w).edit("s.com", refusedEdit([](app::SiteEditor& e) {
                               e.choose(app::SiteEditor::Choice::Off);
                           }));
                       }},
        ManagedAttempt{"clear", "m.com", [](ManagedWindow&, app::WindowController& c, int) { c.clearClicked(); }}),
    [](const ::testing::TestParamInfo<ManagedAttempt>& info) { return std::string(info.param.name); });

// free.com has neither a lock nor a policy entry. Unchecking and deleting it therefore go through
// with no message, and only that row leaves the list.
TEST_F(ManagedWindow, TheUsersOwnRowsStillChange)
{
    start();
    controller->rowChecked(rowOf("free.com"), false);
    select("free.com");
    controller->deleteClicked();
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
    EXPECT_EQ(sites(), (Lines{"m.com", "s.com", "t.com"}));
}

} // namespace
} // namespace vorlentix::test
