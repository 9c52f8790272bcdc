// The main window's flows through the controller, without a display: start, the list's
// commands, the editor, the tick, the tray.
#include "controller_fixture.h"

#include "app/app_texts.h"
#include "blocklist/block_lock.h"
#include "blocklist/block_writer.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "keeper/local_keeper.h"
#include "online/update_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorlentix::test {
namespace {

namespace fs = std::filesystem;
using app::ListKey;
using app::Message;
using app::Severity;
using app::SiteEditor;
using Calls = std::vector<std::string>;

// The until column a permanent row shows, held as a std::string so it can be compared with
// RowView::until and joined with other strings.
const std::string kMarker(kPermanentMarker);

// Builds the status bar call the recording view logs: counts(3, 2) gives "counts Сайтов: 3,
// заблокировано: 2", the number of rows and the number of rows that block now.
std::string counts(int rows, int blocked)
{
    return "counts Сайтов: " + std::to_string(rows) + ", заблокировано: " + std::to_string(blocked);
}

// Builds a logged message call, caption and text joined by a bar, so an expected box can be
// matched against view.calls.
std::string message(std::string_view caption, std::string_view text)
{
    return "message " + std::string(caption) + "|" + std::string(text);
}

// Three saved rows over a hosts file that blocks one of them.
class Window : public ControllerTest {
protected:
    // The base fixture is set up before any file is written; the two files below are the start
    // that every Window test shares unless it writes its own.
    void SetUp() override
    {
        ControllerTest::SetUp();
        // As a save left them: the blocking rows have their lines.
        writeHosts({"127.0.0.1 a.com", "127.0.0.1 t.com"});
        // a.com is permanent and in the hosts file, t.com is temporary and in it, and off.com is
        // switched off (leading underscore) and absent, so two of the three rows block: counts(3,
        // 2).
        writeSiteList({"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts"});
    }
};

// ---- start ----

struct StartCase {
    const char* name;
    bool admin;
    // The sites expected in the list, in their order.
    Lines sites;
    // The status bar call expected last.
    std::string counts;
    // The message calls expected, in the order they appear among all the view's calls.
    Calls messages;
};

class Start : public Window, public ::testing::WithParamInterface<StartCase> {};

// Starts with or without rights, then checks, in turn: the strip's first call, the rows, the boxes
// shown, the final count and the state of the update check.
TEST_P(Start, ReadsTheHostsFileThenTheSiteList)
{
    // Rights are set before start, because the load depends on them: without them the switched-off
    // row is not shown and a box asks for administrator rights.
    admin = GetParam().admin;
    start();
    // The strip is navigated before anything else reaches the view.
    EXPECT_EQ(view.calls.front(), "adsNavigate " + online::defaultAdsURL());
    EXPECT_EQ(sites(), GetParam().sites);
    Calls messages;
    // Keeps only the message calls, in order, so the other calls do not disturb the comparison.
    for (const auto& call : view.calls)
        if (call.starts_with("message "))
            messages.push_back(call);
    EXPECT_EQ(messages, GetParam().messages);
    // The last recount stands on the status bar.
    Calls countCalls;
    for (const auto& call : view.calls)
        if (call.starts_with("counts "))
            countCalls.push_back(call);
    // Guards the back() below, which would be undefined on an empty vector.
    ASSERT_FALSE(countCalls.empty());
    EXPECT_EQ(countCalls.back(), GetParam().counts);
    // The update check waits for the window to be shown; only with rights is there one.
    EXPECT_TRUE(fetcher->requests.empty());
    EXPECT_EQ(controller->checking(), admin);
    EXPECT_FALSE(controller->updateOffer().available);
}

// With rights, all three rows are shown and two block; without them, off.com is left out, the two
// others still count as blocking, and one box says rights are needed. The last lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Rights, Start,
    ::testing::Values(StartCase {"admin", true, {"a.com", "t.com", "off.com"}, counts(3, 2), {}},
                      StartCase {"noRights",
                                 false,
                                 {"a.com", "t.com"},
                                 counts(2, 2),
                                 {message(text::kAttentionCaption, text::kAdminRequired)}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row reduced to the fields compared here; the defaulted operator== compares them member by
// member, so a whole list can be matched at once.
struct Row {
    std::string site, until;
    bool checked, expired;
    friend bool operator==(const Row&, const Row&) = default;
};

TEST_F(Window, RowsShowTheirStateAndExpiredTemporaryBlocksGreyed)
{
    // Seven rows: a.com permanent, t.com ending in the future, e.com ended, d.com switched off
    // with an ended time, x.com switched off with an end that is no date, off.com switched off and
    // permanent, and i.com enabled with an ISO end but no line in the hosts file.
    writeSiteList({"a.com=hosts", "t.com=" + kFuture, "e.com=" + kPast, "d.com=_" + kPast, "x.com=_soon",
                   "off.com=_hosts", "i.com=2024-07-02 09:30"});
    start();
    std::vector<Row> shown;
    for (const auto& row : rows())
        shown.push_back({row.site, row.until, row.checked, row.expired});
    // Greyed unless it blocks now, as the count counts: an ended row, a switched-off one and
    // one whose line the hosts file does not hold (i.com, until the next save).
    EXPECT_EQ(shown, (std::vector<Row> {{"a.com", kMarker, true, false},
                                        {"t.com", kFuture, true, false},
                                        {"e.com", kPast, true, true},
                                        {"d.com", kPast, false, true},
                                        {"x.com", "soon", false, true},
                                        {"off.com", kMarker, false, true},
                                        // Stored in ISO 8601, shown in the user's format.
                                        {"i.com", "02.07.2024 09:30", true, true}}));
    // The hint is the site and the until text joined by a line break.
    EXPECT_EQ(controller->rowHint(1), "t.com\n" + kFuture);
    // Row 6 is i.com; its hint uses the displayed form of the date, not the stored ISO one.
    EXPECT_EQ(controller->rowHint(6), "i.com\n02.07.2024 09:30");
    // Greying follows the clock.
    now = {2024, 7, 1, 10, 1, 0};
    EXPECT_TRUE(controller->row(1).expired);
}

// A row of an older list that is no site is shown, its control characters visible, and
// reported as the recount reports an unreadable end; it never reaches the hosts file.
TEST_F(Window, RowsThatAreNoSiteAreShownAndReportedNotWritten)
{
    // The hosts file keeps a line of the user's own and blocks only t.com; good.com has no line
    // yet.
    writeHosts({"# mine", "127.0.0.1 t.com"});
    // The length argument keeps the embedded NUL: "n\0ul.com=hosts" is 14 characters, and a plain
    // literal would end the string at the NUL after the single "n".
    writeSiteList({"good.com=hosts", std::string("n\0ul.com=hosts", 14), "a.com b.com=hosts", "t.com=" + kFuture});
    start();
    std::vector<std::string> shown;
    for (const auto& row : rows())
        shown.push_back(row.site);
    // The NUL is shown escaped as \x00, and the name with a space is shown as it stands.
    EXPECT_EQ(shown, (std::vector<std::string> {"good.com", "n\\x00ul.com", "a.com b.com", "t.com"}));
    // Guards back(): the load must have shown at least one box, naming the control characters.
    ASSERT_FALSE(view.messages.empty());
    EXPECT_NE(view.messages.back().text.find(std::string(text::kSiteHasControlChars)), std::string::npos)
        << view.messages.back().text;
    // The tick at the block's end writes the good rows only.
    now = {2024, 7, 1, 10, 0, 0};
    controller->checkTimerFired();
    // The ended block is gone, neither unreadable row was written, and good.com gets its first
    // line.
    EXPECT_EQ(readFile(paths.hosts.hosts).find("t.com"), std::string::npos);
    EXPECT_EQ(readFile(paths.hosts.hosts).find("ul.com"), std::string::npos);
    EXPECT_EQ(readFile(paths.hosts.hosts).find("b.com"), std::string::npos);
    EXPECT_NE(readFile(paths.hosts.hosts).find("127.0.0.1 good.com"), std::string::npos)
        << ::testing::PrintToString(view.calls);
}

// Only an argument exactly equal to "-upd" counts: "-UPD" and "upd" are ignored and the two
// matches each give one notice, so two identical notices are expected.
TEST_F(Window, DashUpdShowsItsNoticeOncePerExactArgument)
{
    // The first element is the program's own name, as in argv.
    arguments = {"vorlentix", "-upd", "-UPD", "upd", "-upd"};
    start();
    const Message notice {std::string(app::windowText::kAppTitle), std::string(app::windowText::kUpdated), Severity::None, false};
    EXPECT_EQ(view.messages, (std::vector<Message> {notice, notice}));
}

// ---- the missing hosts file ----

class MissingHosts : public ControllerTest, public ::testing::WithParamInterface<std::function<void(app::WindowController&)>> {};

// ControllerTest writes no files, so the hosts file is missing at start and the list shows one
// error row in its place.
TEST_P(MissingHosts, ErrorRowRepairsTheFileAndRecounts)
{
    start();
    // The error row is the only row: it carries the error site and text, and it is neither checked
    // nor greyed.
    ASSERT_EQ(controller->rowCount(), 1);
    const app::RowView error = controller->row(0);
    EXPECT_EQ(error.site, std::string(kErrorEntrySite));
    EXPECT_EQ(error.until, std::string(kErrorEntryText));
    EXPECT_FALSE(error.checked);
    EXPECT_FALSE(error.expired);
    // The row commands are enabled because a row exists, and the count is 1 row with 0 blocked.
    EXPECT_TRUE(contains(view.calls, "rowCommands on"));
    EXPECT_TRUE(contains(view.calls, counts(1, 0)));

    // Selects the error row and empties the log, so only the calls made by the parameter's action
    // and by the queued work are examined.
    view.selected = 0;
    view.take();
    GetParam()(*controller);
    // The repair finishes through work the controller queued; runAll runs that work here.
    dispatcher->runAll();
    const Calls calls = view.take();
    // The files are read again: the error row goes with the missing file.
    EXPECT_TRUE(contains(calls, "rowsReset")) << ::testing::PrintToString(calls);
    // Guards the iterator arithmetic calls.end() - 4 below.
    ASSERT_GE(calls.size(), 4u);
    // The file is read again, the list becomes empty (commands off, count 0 of 0), the note is
    // cleared, and then the repaired note is shown.
    EXPECT_EQ(Calls(calls.end() - 4, calls.end()), (Calls {"rowCommands off", counts(0, 0), "note ",
                                                           "note " + std::string(text::kRepaired)}));
    EXPECT_EQ(controller->rowCount(), 0);
    EXPECT_TRUE(exists(paths.hosts.hosts));
    // The recreated hosts file holds the localhost lines.
    EXPECT_NE(readFile(paths.hosts.hosts).find("localhost"), std::string::npos);
}

// The repair is reached both through the edit button and through the Enter key on the selected
// row.
INSTANTIATE_TEST_SUITE_P(EditOrEnter, MissingHosts,
                         ::testing::Values([](app::WindowController& c) { c.editClicked(); },
                                           [](app::WindowController& c) { c.listKey(ListKey::Enter); }));

// The error row's end is no date: apply stops before writing, and its check box cannot
// make it count.
TEST_F(ControllerTest, ErrorRowStopsApplyBeforeAnythingIsWritten)
{
    start();
    view.take();
    // Apply stops on the error row's end, which is no date: one error box, no reload of the strip,
    // and neither file is created.
    controller->applyClicked();
    Calls calls = view.take();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].caption, app::windowText::kAppTitle);
    EXPECT_EQ(view.messages[0].icon, Severity::Error);
    EXPECT_FALSE(contains(calls, "adsRefresh"));
    EXPECT_FALSE(exists(paths.hosts.hosts));
    EXPECT_FALSE(exists(paths.siteListFile));

    // Checking the error row brings another box, and the count never shows it as blocking.
    controller->rowChecked(0, true);
    EXPECT_EQ(view.messages.size(), 2u);
    EXPECT_FALSE(contains(view.take(), counts(1, 1)));
}

TEST_F(ControllerTest, FailedRepairKeepsTheErrorRow)
{
    // Removes the folder of the hosts file, so the repair has nowhere to write and must fail.
    std::filesystem::remove_all(pathOf(paths.hosts.hosts).parent_path());
    start();
    view.selected = 0;
    controller->editClicked();
    dispatcher->runAll();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].icon, Severity::Error);
    // After the failed repair the error row is still the only row, and no repaired note appears.
    EXPECT_EQ(sites(), Lines {std::string(kErrorEntrySite)});
    EXPECT_FALSE(contains(view.calls, "note " + std::string(text::kRepaired)));
}

// ---- add, edit, delete ----

struct AddCase {
    const char* name;
    // Run by the view when the add dialog opens; it fills the editor and presses OK.
    EditorScript script;
    std::string site, until;
    bool checked;
    // How many more rows block once the list has been applied.
    int blocked;
};

class Add : public Window, public ::testing::WithParamInterface<AddCase> {};

TEST_P(Add, StoresTheEditorsChoiceAndSelectsTheNewRow)
{
    start();
    view.take();
    // The view takes the queued scripts in order, one for each editor it opens.
    view.editorScripts.push_back(GetParam().script);
    controller->addClicked();
    // The new row is appended after the three saved rows, at index 3.
    ASSERT_EQ(sites().size(), 4u);
    const app::RowView added = controller->row(3);
    EXPECT_EQ(added.site, GetParam().site);
    EXPECT_EQ(added.until, GetParam().until);
    EXPECT_EQ(added.checked, GetParam().checked);
    // Nothing is written before "Применить", so the new row blocks nothing yet.
    EXPECT_EQ(view.take(), (Calls {"editor Добавление сайта", "rowsInserted 3 1", "selectRow 3", "rowCommands on",
                                   counts(4, 2), "note " + std::string(app::windowText::kUnappliedEdits), "rowsChanged 0 4", "adsRefresh"}));
    // The hosts file is byte for byte as SetUp wrote it, with CRLF line ends.
    EXPECT_EQ(readFile(paths.hosts.hosts), crlfLines({"127.0.0.1 a.com", "127.0.0.1 t.com"}));
    // Applied, it blocks as chosen.
    controller->applyClicked();
    dispatcher->runAll();
    const Calls applied = view.take();
    // After apply, the count is the two earlier blocks plus this case's own.
    EXPECT_TRUE(contains(applied, counts(4, 2 + GetParam().blocked))) << readFile(paths.hosts.hosts) << readFile(paths.siteListFile);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Add,
    ::testing::Values(AddCase {"permanentWithoutHttp", typeAndOk("http://new.com"), "new.com", kMarker, true, 1},
                      AddCase {"temporary",
                               [](SiteEditor& e) {
                                   e.setSite("new.com");
                                   e.setAlsoWww(false);
                                   e.choose(SiteEditor::Choice::Temporary);
                                   e.setDate({2024, 7, 1});
                                   e.setTime({10, 0});
                                   return e.pressOk();
                               },
                               "new.com", kFuture, true, 1},
                      AddCase {"off",
                               [](SiteEditor& e) {
                                   e.setSite("new.com");
                                   e.setAlsoWww(false);
                                   e.choose(SiteEditor::Choice::Off);
                                   return e.pressOk();
                               },
                               "new.com", kMarker, false, 0},
                      // Blocks while its window is open: 2024-06-01 12:00 is a Saturday.
                      AddCase {"weekly",
                               [](SiteEditor& e) {
                                   e.setSite("new.com");
                                   e.setAlsoWww(false);
                                   e.choose(SiteEditor::Choice::Regular);
                                   for (int day = 0; day < 7; ++day)
                                       e.setDay(day, day >= 5);
                                   e.setFrom({11, 0});
                                   e.setTo({13, 0});
                                   return e.pressOk();
                               },
                               "new.com", "Сб, Вс 11:00-13:00", true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A site blocks under its usual names: «также www.x.com», on by default, adds the other one
// as a row of its own; a name with another subdomain has none, and a row already there is
// not added twice.
TEST_F(Window, AddingASiteAddsItsWwwFormAsARowOfItsOwn)
{
    // typed is what goes into the field; label is the text of the www check box after typing;
    // added is the list of rows expected to be appended, in order.
    struct Case {
        const char* typed;
        bool alsoWww;
        const char* label;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {"x.org", true, "также www.x.org", {"x.org", "www.x.org"}},
        {"https://www.y.org/page", true, "также y.org", {"www.y.org", "y.org"}},
        {"mail.z.org", true, "также www-адрес сайта", {"mail.z.org"}},
        {"w.org", false, "также www.w.org", {"w.org"}},
        {"www.a.com", true, "также a.com", {"www.a.com"}},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::size_t before = sites().size();
        // The script captures c by reference. It runs inside addClicked in the same iteration, so
        // c is still alive when it runs.
        view.editorScripts.push_back([&](SiteEditor& e) {
            // The box is on each time the editor opens, even after the previous case switched it
            // off.
            EXPECT_TRUE(e.alsoWww());
            e.setSite(c.typed);
            EXPECT_EQ(e.wwwLabel(), c.label);
            EXPECT_EQ(e.wwwOffered(), std::string(c.label) != "также www-адрес сайта");
            e.setAlsoWww(c.alsoWww);
            return e.pressOk();
        });
        controller->addClicked();
        const auto now = sites();
        // The added rows are the tail after the old size; the cast gives the iterator a signed
        // offset.
        EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(before), now.end()), c.added);
        // The selection moves to the first row added.
        EXPECT_EQ(view.selected, static_cast<int>(before));
    }
    // Editing offers no second row.
    view.selected = 0;
    view.editorScripts.push_back([](SiteEditor& e) {
        EXPECT_FALSE(e.wwwOffered());
        return e.pressOk();
    });
    const std::size_t before = sites().size();
    controller->editClicked();
    EXPECT_EQ(sites().size(), before);
}

// "Регулярная": the days and the range; OK refuses no day and a range that starts where it
// ends, with the reason, and the dialog stays open. The row reads as its days and hours.
TEST_F(Window, WeeklyChoiceStoresItsRuleAndRefusesWhatBlocksNothing)
{
    start();
    view.editorScripts.push_back([&](SiteEditor& e) {
        e.setSite("new.com");
        e.setAlsoWww(false);
        e.choose(SiteEditor::Choice::Regular);
        // Regular enables the day boxes and the hours and disables the end date and time.
        EXPECT_TRUE(e.weeklyEnabled());
        EXPECT_FALSE(e.endEnabled());
        EXPECT_EQ(e.explanation(), app::windowText::kRegularExplanation);
        // With all days cleared, OK is refused; this is the first box.
        for (int day = 0; day < 7; ++day)
            e.setDay(day, false);
        EXPECT_FALSE(e.pressOk());
        // Monday to Friday with a start equal to its end is refused as well; this is the second
        // box, a warning.
        e.chooseWorkdays();
        e.setFrom({10, 0});
        e.setTo({10, 0});
        EXPECT_FALSE(e.pressOk());
        e.setTo({11, 0});
        return e.pressOk();
    });
    controller->addClicked();
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_EQ(view.messages[0].text, "Не выбран ни один день недели.");
    EXPECT_EQ(view.messages[1].text, "Начало и конец блокировки совпадают: укажите разное время «с» и «до».");
    EXPECT_EQ(view.messages[1].icon, Severity::Warning);
    // Stored as seven day flags, Monday first, followed by the range: 1111100 covers Monday to
    // Friday.
    EXPECT_EQ(controller->session().entries.back().column(), "weekly 1111100 10:00-11:00");
    const int added = controller->rowCount() - 1;
    EXPECT_EQ(controller->row(added).until, "Пн-Пт 10:00-11:00");
    // 2024-06-01 is a Saturday, outside Monday to Friday, so the row is greyed and its hint names
    // the next start, Monday 03.06.2024 10:00.
    EXPECT_TRUE(controller->row(added).expired); // a Saturday
    EXPECT_EQ(controller->rowHint(added), "new.com\nПн-Пт 10:00-11:00\nБлокировка начнётся 03.06.2024 10:00");
    // Editing it opens the rule.
    view.selected = added;
    view.editorScripts.push_back([](SiteEditor& e) {
        EXPECT_EQ(e.choice(), SiteEditor::Choice::Regular);
        EXPECT_TRUE(e.day(0));
        EXPECT_FALSE(e.day(5));
        EXPECT_EQ(e.from(), (SiteEditor::Time{10, 0}));
        EXPECT_EQ(e.to(), (SiteEditor::Time{11, 0}));
        e.setDay(5, true);
        e.setTo({13, 0});
        return e.pressOk();
    });
    controller->editClicked();
    EXPECT_EQ(controller->session().entries.back().column(), "weekly 1111110 10:00-13:00");
    // Inside its hours, but greyed until applied: the hosts file has no line for it yet.
    EXPECT_TRUE(controller->row(added).expired);
    controller->applyClicked();
    dispatcher->runAll();
    EXPECT_FALSE(controller->row(added).expired);
}

TEST_F(Window, AddOpensAnEmptyEditorAtTheCurrentTimeAndCancelAddsNothing)
{
    start();
    view.editorScripts.push_back([](SiteEditor& e) {
        EXPECT_EQ(e.caption(), "Добавление сайта");
        EXPECT_EQ(e.site(), "");
        EXPECT_EQ(e.choice(), SiteEditor::Choice::Permanent);
        EXPECT_EQ(e.explanation(), app::windowText::kPermanentExplanation);
        EXPECT_FALSE(e.endEnabled());
        // The date and time fields start at the fixture's clock, 2024-06-01 12:00.
        EXPECT_EQ(e.date(), (SiteEditor::Date {2024, 6, 1}));
        EXPECT_EQ(e.time(), (SiteEditor::Time {12, 0}));
        e.setSite("typed.com");
        // Returning false cancels, so the typed site is discarded.
        return false;
    });
    view.take();
    controller->listKey(ListKey::Insert);
    // Insert opens the add dialog; cancelling leaves only the editor and the strip's reload in the
    // log, and there are still 3 rows.
    EXPECT_EQ(view.take(), (Calls {"editor Добавление сайта", "adsRefresh"}));
    EXPECT_EQ(controller->rowCount(), 3);
}

struct EditCase {
    const char* name;
    // Applied to the editor after its fields have been checked and before OK is pressed.
    std::function<void(SiteEditor&)> change;
    std::string until;
    bool checked;
};

class Edit : public Window, public ::testing::WithParamInterface<EditCase> {};

TEST_P(Edit, ChangesTheSelectedRowInPlace)
{
    start();
    // Selects the row that shows this site.
    select("t.com");
    view.editorScripts.push_back([](SiteEditor& e) {
        // The temporary entry's end fills the fields.
        EXPECT_EQ(e.caption(), "Редактирование");
        EXPECT_EQ(e.site(), "t.com");
        EXPECT_EQ(e.choice(), SiteEditor::Choice::Temporary);
        EXPECT_TRUE(e.endEnabled());
        EXPECT_EQ(e.date(), (SiteEditor::Date {2024, 7, 1}));
        EXPECT_EQ(e.time(), (SiteEditor::Time {10, 0}));
        GetParam().change(e);
        return e.pressOk();
    });
    view.take();
    controller->editClicked();
    // t.com stays at row 1 and the list keeps its order; only its until and checked change.
    const app::RowView edited = controller->row(1);
    EXPECT_EQ(edited.site, "t.com");
    EXPECT_EQ(edited.until, GetParam().until);
    EXPECT_EQ(edited.checked, GetParam().checked);
    const Calls calls = view.take();
    EXPECT_EQ(calls.front(), "editor Редактирование");
    EXPECT_TRUE(contains(calls, "rowsChanged 1 1"));
    // Unchecking t.com leaves only a.com blocking, so the count drops to 1.
    EXPECT_TRUE(contains(calls, counts(3, GetParam().checked ? 2 : 1)));
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com"}));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, Edit,
    ::testing::Values(EditCase {"newEnd",
                                [](SiteEditor& e) {
                                    e.setDate({2024, 8, 2});
                                    e.setTime({9, 30});
                                },
                                "02.08.2024 09:30", true},
                      // Off keeps the end it had.
                      EditCase {"off", [](SiteEditor& e) { e.choose(SiteEditor::Choice::Off); }, kFuture, false},
                      EditCase {"permanent", [](SiteEditor& e) { e.choose(SiteEditor::Choice::Permanent); }, kMarker,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, EditOfASwitchedOffRowOffersOffAndWithoutSelectionDoesNothing)
{
    start();
    view.take();
    // With no row selected, edit makes no call at all, not even a reload of the strip.
    controller->editClicked();
    EXPECT_TRUE(view.take().empty());

    select("off.com");
    // A switched-off row opens on Off, with the end fields disabled; cancelling leaves it
    // unchecked and logs only the editor call.
    view.editorScripts.push_back([](SiteEditor& e) {
        EXPECT_EQ(e.choice(), SiteEditor::Choice::Off);
        EXPECT_EQ(e.explanation(), app::windowText::kOffExplanation);
        EXPECT_FALSE(e.endEnabled());
        return false;
    });
    controller->editClicked();
    EXPECT_EQ(view.take(), Calls {"editor Редактирование"});
    EXPECT_FALSE(controller->row(2).checked);
}

TEST_F(Window, DeleteRemovesTheSelectedRowAndClearsTheSelection)
{
    start();
    select("t.com");
    view.take();
    // The Delete key removes t.com, clears the selection to -1, and recounts 2 rows with 1
    // blocking.
    controller->listKey(ListKey::Delete);
    EXPECT_EQ(view.take(), (Calls {"rowsRemoved 1 1", "selectRow -1", "rowCommands on", counts(2, 1), "note " + std::string(app::windowText::kUnappliedEdits),
                                   "rowsChanged 0 2", "adsRefresh"}));
    EXPECT_EQ(sites(), (Lines {"a.com", "off.com"}));

    // With nothing selected only the strip reloads.
    controller->deleteClicked();
    EXPECT_EQ(view.take(), Calls {"adsRefresh"});
    EXPECT_EQ(controller->rowCount(), 2);
}

// ---- clear, apply, the strip's reload ----

TEST_F(Window, ClearResetsTheHostsFileAndKeepsTheList)
{
    // Only a.com blocks, next to a line of the user's own.
    writeHosts({"# mine", "127.0.0.1 a.com"});
    start();
    view.take();
    controller->clearClicked();
    // Clear finishes through queued work.
    dispatcher->runAll();
    // The file blocks nothing now, and the count says so until the next apply.
    const Calls calls = view.take();
    // Guards the index calls.size() - 2.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(contains(calls, counts(3, 0)));
    // The cleared box comes just before the final reload of the strip.
    EXPECT_EQ(calls[calls.size() - 2], message(app::windowText::kAppTitle, text::kCleared));
    EXPECT_EQ(calls.back(), "adsRefresh");
    // The hosts file now blocks nothing, so each row is greyed, while the list itself is left as
    // it was.
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(controller->row(row).expired) << row;
    const std::string hosts = readFile(paths.hosts.hosts);
    EXPECT_EQ(hosts.find("a.com"), std::string::npos);
    // The user's own line survives the clear.
    EXPECT_NE(hosts.find("# mine"), std::string::npos);
    EXPECT_EQ(controller->rowCount(), 3);
}

struct ApplyCase {
    const char* name;
    bool admin;
    bool hostsWritable;
    std::string message;
    // Whether the site list ends up holding the added row.
    bool siteListWritten;
};

class Apply : public Window, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(Apply, WritesBothFilesAndSaysHowItWent)
{
    start();
    // Runs the update check queued at start, so its work is done before the apply's.
    dispatcher->runAll(); // the update check
    view.editorScripts.push_back(typeAndOk("new.com"));
    controller->addClicked();
    // Rights are set after the add, so the row is always added with rights.
    admin = GetParam().admin;
    // Clears every write bit of the hosts file, so writing it fails.
    if (!GetParam().hostsWritable)
        fs::permissions(pathOf(paths.hosts.hosts), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    view.take();
    controller->applyClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    ASSERT_GE(calls.size(), 2u);
    if (GetParam().hostsWritable) {
        // On success or refusal, the whole box matches, and it is second to last, just before the
        // strip's reload.
        EXPECT_EQ(calls[calls.size() - 2], GetParam().message);
    } else {
        // The system's reason about the hosts file; as administrator no advice to become one.
        const std::string& shown = calls[calls.size() - 2];
        // The rfind at position 0 acts as a starts-with check: the brief failure text and a line
        // break come first, then a reason that names the hosts file.
        EXPECT_EQ(shown.rfind(GetParam().message + "\n", 0), 0u) << shown;
        EXPECT_NE(shown.find(paths.hosts.hosts), std::string::npos) << shown;
        EXPECT_EQ(shown.find(std::string(text::kRunAsAdmin)), std::string::npos) << shown;
    }
    EXPECT_EQ(calls.back(), "adsRefresh");
    // When the hosts file cannot be written, the site list is not written either, and the new row
    // reaches the hosts file only when both writes succeed.
    EXPECT_EQ(readFile(paths.siteListFile).find("new.com") != std::string::npos, GetParam().siteListWritten);
    EXPECT_EQ(readFile(paths.hosts.hosts).find("new.com") != std::string::npos,
              GetParam().siteListWritten && GetParam().hostsWritable);
}

// Without rights nothing is saved and a box asks for rights; with a read-only hosts file nothing
// is saved and a warning gives the failure.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Apply,
    ::testing::Values(ApplyCase {"saved", true, true, message(app::windowText::kAppTitle, text::kSaved), true},
                      ApplyCase {"noRights", false, true, message(text::kAttentionCaption, text::kAdminRequired), false},
                      ApplyCase {"hostsReadOnly", true, false, message(text::kWarningCaption, text::kSaveFailedBrief), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    std::function<void(app::WindowController&, RecordingView&)> run;
    // Whether the strip reloads after the command.
    bool refreshes;
};

class StripReload : public Window, public ::testing::WithParamInterface<CommandCase> {};

// The strip reloads after add, delete, clear, apply and about, once their box has closed;
// never after edit.
TEST_P(StripReload, FollowsTheCommand)
{
    start();
    dispatcher->runAll(); // the update check
    view.take();
    GetParam().run(*controller, view);
    dispatcher->runAll();
    const Calls calls = view.take();
    ASSERT_FALSE(calls.empty());
    // The reload is the last call and happens exactly once, or does not happen at all.
    EXPECT_EQ(calls.back() == "adsRefresh", GetParam().refreshes);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "adsRefresh"), GetParam().refreshes ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StripReload,
    ::testing::Values(CommandCase {"add",
                                   [](auto& c, auto& v) {
                                       v.editorScripts.push_back(typeAndOk("n.com"));
                                       c.addClicked();
                                   },
                                   true},
                      CommandCase {"addCancelled",
                                   [](auto& c, auto& v) {
                                       v.editorScripts.push_back(cancel());
                                       c.addClicked();
                                   },
                                   true},
                      CommandCase {"delete",
                                   [](auto& c, auto& v) {
                                       v.selected = 0;
                                       c.deleteClicked();
                                   },
                                   true},
                      CommandCase {"clear", [](auto& c, auto&) { c.clearClicked(); }, true},
                      CommandCase {"apply", [](auto& c, auto&) { c.applyClicked(); }, true},
                      CommandCase {"about", [](auto& c, auto&) { c.aboutClicked(); }, true},
                      CommandCase {"edit",
                                   [](auto& c, auto& v) {
                                       v.selected = 0;
                                       v.editorScripts.push_back(typeAndOk("a.com"));
                                       c.editClicked();
                                   },
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the command table ----

struct RunCase {
    app::Command command;
    // The direct method that the command's table entry is compared against.
    std::function<void(app::WindowController&)> ownCall;
};

class RunCommand : public Window, public ::testing::WithParamInterface<RunCase> {};

// A command from the tool bar, the tray menu or the title panel does what its own call does:
// the same calls on the view, or the same check started in the background.
TEST_P(RunCommand, DoesWhatItsOwnCallDoes)
{
    // Each run first destroys the previous controller, rewrites the same files (here the hosts
    // file blocks only a.com) and starts again, so the two runs begin from equal states.
    const auto callsOf = [&](const std::function<void(app::WindowController&)>& act) {
        controller.reset();
        writeHosts({"127.0.0.1 a.com"});
        writeSiteList({"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts"});
        start();
        view.selected = 0;
        // A cancel is queued so that Add and Edit open their dialog and close it.
        view.editorScripts.push_back(cancel());
        view.take();
        act(*controller);
        Calls calls = view.take();
        // A background check leaves no call on the view, so it is recorded as "checking" so that
        // it can be compared.
        if (controller->checking())
            calls.push_back("checking");
        return calls;
    };
    const Calls byTable = callsOf([](app::WindowController& c) { c.run(GetParam().command); });
    EXPECT_EQ(byTable, callsOf(GetParam().ownCall));
    // A non-empty log keeps two empty logs from passing as equal.
    EXPECT_FALSE(byTable.empty());
}

// Each instance is named after its command's name in app::info.
INSTANTIATE_TEST_SUITE_P(
    Commands, RunCommand,
    ::testing::Values(RunCase {app::Command::Add, [](auto& c) { c.addClicked(); }},
                      RunCase {app::Command::Delete, [](auto& c) { c.deleteClicked(); }},
                      RunCase {app::Command::Edit, [](auto& c) { c.editClicked(); }},
                      RunCase {app::Command::Clear, [](auto& c) { c.clearClicked(); }},
                      RunCase {app::Command::Apply, [](auto& c) { c.applyClicked(); }},
                      RunCase {app::Command::About, [](auto& c) { c.aboutClicked(); }},
                      RunCase {app::Command::Exit, [](auto& c) { c.exitClicked(); }},
                      RunCase {app::Command::ShowWindow, [](auto& c) { c.showWindowClicked(); }},
                      RunCase {app::Command::CheckUpdates, [](auto& c) { c.checkUpdatesClicked(); }},
                      RunCase {app::Command::HomePage, [](auto& c) { c.homePageClicked(); }}),
    [](const auto& info) { return std::string(app::info(info.param.command).name); });

TEST_F(Window, AboutNamesTheProgramAndItsBuild)
{
    start();
    view.take();
    // The about box is an information box. It starts with the program name and build line and
    // contains the home page.
    controller->aboutClicked();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].caption, text::kAboutCaption);
    EXPECT_EQ(view.messages[0].icon, Severity::Information);
    EXPECT_TRUE(view.messages[0].text.starts_with("Vorlentix 1.1 Build 38\n")) << view.messages[0].text;
    EXPECT_NE(view.messages[0].text.find(std::string(app::windowText::kHomePage)), std::string::npos);
}

// ---- check boxes and the status bar ----

TEST_F(Window, CheckBoxRecounts)
{
    start();
    view.take();
    controller->rowChecked(0, false);
    // Unchecking a.com redraws its row, recounts 1 blocking, sets the unapplied note and redraws
    // all three rows.
    EXPECT_EQ(view.take(), (Calls {"rowsChanged 0 1", "rowCommands on", counts(3, 1), "note " + std::string(app::windowText::kUnappliedEdits), "rowsChanged 0 3"}));
    // The same state again is no change.
    controller->rowChecked(0, false);
    EXPECT_TRUE(view.take().empty());
}

TEST_F(Window, CheckBoxRecountsEvenAfterTheSiteListFailedToLoad)
{
    // An enabled row whose end does not read stops the recount of the load.
    writeHosts({"127.0.0.1 a.com"});
    // bad.com is enabled with an end that is no date, so the load reports an error; both rows are
    // still shown.
    writeSiteList({"a.com=hosts", "bad.com=soon"});
    start();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].icon, Severity::Error);
    EXPECT_EQ(sites(), (Lines {"a.com", "bad.com"}));
    view.take();
    // Unchecking bad.com is still counted afterwards: 2 rows, 1 blocking.
    controller->rowChecked(1, false);
    EXPECT_TRUE(contains(view.take(), counts(2, 1)));
}

TEST_F(Window, StatusBarClickReloadsTheSavedList)
{
    start();
    view.editorScripts.push_back(typeAndOk("unsaved.com"));
    controller->addClicked();
    ASSERT_EQ(controller->rowCount(), 4);
    view.take();
    // Clicking the status bar reloads the saved files, dropping the unapplied row and bringing
    // back the saved count.
    controller->statusBarClicked();
    const Calls calls = view.take();
    EXPECT_EQ(calls.front(), "rowsReset");
    EXPECT_TRUE(contains(calls, counts(3, 2)));
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com"}));
}

// ---- the minute tick ----

// Without an installed keeper the tick takes the keeper's look: a write only when a block
// ends (or a weekly window opens or shuts), from the files as they are, never the window's
// unapplied edits; a line added by hand stays.
TEST_F(Window, TickWritesOnlyAtABlocksEndAndNeverTheUnappliedEdits)
{
    // A single temporary block that ends at 2024-07-01 10:00.
    writeHosts({"127.0.0.1 t.com"});
    writeSiteList({"t.com=" + kFuture});
    start();
    view.editorScripts.push_back(typeAndOk("unapplied.com"));
    controller->addClicked();
    // A line added by hand after the window has read the files.
    writeHosts({"127.0.0.1 t.com", "127.0.0.1 handmade.example"});
    const std::string byHand = readFile(paths.hosts.hosts);
    // No block has ended yet, so the file is left byte for byte as it was and no .tmp file remains
    // next to it.
    controller->checkTimerFired();
    EXPECT_EQ(readFile(paths.hosts.hosts), byHand);
    EXPECT_FALSE(exists(paths.hosts.hosts + ".tmp"));

    // At t.com's end, this tick removes its line, keeps the handmade line and writes nothing from
    // the unapplied add to either file.
    now = {2024, 7, 1, 10, 0, 0};
    view.take();
    controller->checkTimerFired();
    const std::string hosts = readFile(paths.hosts.hosts);
    EXPECT_EQ(hosts.find("127.0.0.1 t.com"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("127.0.0.1 handmade.example"), std::string::npos) << hosts;
    EXPECT_EQ(hosts.find("unapplied.com"), std::string::npos) << hosts;
    EXPECT_EQ(readFile(paths.siteListFile).find("unapplied.com"), std::string::npos);
    // The window shows what the files hold, its edit kept and still said to be unapplied.
    EXPECT_EQ(sites(), (Lines {"t.com", "handmade.example", "unapplied.com"}));
    EXPECT_TRUE(controller->row(0).expired);
    const Calls calls = view.take();
    EXPECT_TRUE(contains(calls, "note " + std::string(app::windowText::kUnappliedEdits)));
    // The tick writes without showing any box.
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(Window, TickWritesNothingWhereAnInstalledKeeperKeepsTime)
{
    writeHosts({"127.0.0.1 t.com"});
    writeSiteList({"t.com=" + kFuture});
    // When the keeper keeps time, the window's tick leaves the file alone, yet the row still greys
    // by the clock.
    keeperKeepsTime = true;
    start();
    now = {2024, 7, 1, 10, 0, 0};
    const std::string before = readFile(paths.hosts.hosts);
    controller->checkTimerFired();
    EXPECT_EQ(readFile(paths.hosts.hosts), before);
    EXPECT_TRUE(controller->row(0).expired);
}

TEST_F(Window, NoTickStartsWhileAnEarlierTicksBoxIsOpen)
{
    writeHosts({"127.0.0.1 t.com"});
    writeSiteList({"t.com=" + kFuture});
    start();
    now = {2024, 7, 1, 10, 0, 0};
    // A read-only hosts file makes the tick at the block's end fail and show a box.
    fs::permissions(pathOf(paths.hosts.hosts), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The timer fires again while the failure's box waits for OK.
    int fired = 0;
    // Runs while a box is shown; the counter makes only the first box fire a second tick, nested
    // inside it.
    view.duringMessage = [&](const Message&) {
        if (fired++ == 0)
            controller->checkTimerFired();
    };
    controller->checkTimerFired();
    // The nested tick did nothing, so there is a single failure box, and it starts with the brief
    // failure text.
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text.rfind(std::string(text::kSaveFailedBrief) + "\n", 0), 0u) << view.messages[0].text;
    // Once the box has closed, the next minute tries again.
    view.duringMessage = nullptr;
    // With the box closed, the next tick tries again and fails again, which makes a second box.
    controller->checkTimerFired();
    EXPECT_EQ(view.messages.size(), 2u);
}

TEST_F(Window, TickWithoutRightsWritesNothing)
{
    writeHosts({"127.0.0.1 t.com"});
    writeSiteList({"t.com=" + kFuture});
    start();
    // Rights are lost after start, so the tick at the block's end neither writes nor shows a box.
    admin = false;
    now = {2024, 7, 1, 10, 0, 0};
    const std::string before = readFile(paths.hosts.hosts);
    controller->checkTimerFired();
    EXPECT_EQ(readFile(paths.hosts.hosts), before);
    EXPECT_TRUE(view.messages.empty());
}

// Uninstalled while the window ran (its own file or its folder removed): the tick stays
// quiet, an apply says why, and nothing is written, not even a lock file.
class UninstalledWhileRunning : public Window, public ::testing::WithParamInterface<bool> {};

TEST_P(UninstalledWhileRunning, WritesNothing)
{
    // true removes the whole program folder; false removes only the program file.
    const bool folderToo = GetParam();
#ifdef _WIN32
    if (folderToo)
        GTEST_SKIP() << "Windows keeps a folder while a file in it is open (the window's lock)";
#endif
    // Puts a program file into the program folder so it can be removed later.
    programFile = programDir + "/Vorlentix.exe";
    writeFile(programFile, "MZ");
    writeHosts({"127.0.0.1 t.com"});
    writeSiteList({"t.com=" + kFuture});
    start();
    dispatcher->runAll(); // the update check
    // An unapplied edit gives apply something to write.
    controller->rowChecked(0, false);
    if (folderToo)
        fs::remove_all(pathOf(programDir));
    else
        fs::remove(pathOf(programFile));
    const std::string before = readFile(paths.hosts.hosts);
    // Sorted names, so the folder can be compared before and after regardless of the order they
    // are listed in.
    const auto leftInFolder = [&] {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(pathOf(programDir)))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // With the folder removed there is nothing to list, and directory_iterator would throw on the
    // missing folder.
    const auto folderBefore = folderToo ? Lines {} : leftInFolder();
    now = {2024, 7, 1, 10, 0, 0};
    // Both the tick at t.com's end and an apply are tried: the hosts file is unchanged and no new
    // file appears in the folder.
    controller->checkTimerFired();
    view.take();
    controller->applyClicked();
    dispatcher->runAll();
    EXPECT_EQ(readFile(paths.hosts.hosts), before);
    if (folderToo)
        EXPECT_FALSE(fs::exists(pathOf(programDir)));
    else
        EXPECT_EQ(leftInFolder(), folderBefore);
    // One box, from the apply, names the program as gone; the tick shows none, and the edit is
    // still pending.
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].text.find(std::string(keeper::kProgramGone)), std::string::npos) << view.messages[0].text;
    EXPECT_TRUE(controller->hasUnappliedEdits());
}

INSTANTIATE_TEST_SUITE_P(FileOrFolder, UninstalledWhileRunning, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "folderRemoved" : "programFileRemoved"); });

// ---- the tray ----

TEST_F(Window, CloseHidesToTheTrayAndShowRestartsTheStripTimerOnce)
{
    start();
    view.take();
    // Closing hides the window, stops the strip's timer, puts the blocked count in the tray hint
    // and shows a balloon.
    controller->closeRequested();
    EXPECT_EQ(view.take(), (Calls {"hide", "adsTimer off", "hint Vorlentix [Сайтов заблокировано: 2]",
                                   "balloon Vorlentix|Программа свернута в трей|0|2000|cancel"}));
    // Showing the window restarts the timer only when it is stopped; a second show leaves it
    // alone.
    controller->showWindowClicked();
    EXPECT_EQ(view.take(), (Calls {"show", "adsTimer on"}));
    // A running timer is left alone.
    controller->showWindowClicked();
    EXPECT_EQ(view.take(), Calls {"show"});
    // Minimizing only hides the window.
    controller->minimized();
    EXPECT_EQ(view.take(), Calls {"hide"});
}

TEST_F(Window, StripTimerReloadsOnlyWithRights)
{
    start();
    view.take();
    controller->adsTimerFired();
    EXPECT_EQ(view.take(), Calls {"adsRefresh"});
    admin = false;
    // Without rights, the timer's tick reloads nothing.
    controller->adsTimerFired();
    EXPECT_TRUE(view.take().empty());
}

TEST_F(Window, HomePageAndExit)
{
    start();
    view.editorScripts.push_back(typeAndOk("unsaved.com"));
    controller->addClicked();
    view.take();
    controller->homePageClicked();
    EXPECT_EQ(view.take(), Calls {"openUrl " + std::string(kProductPage)});
    // With nothing to apply, exit asks nothing and writes nothing.
    controller->statusBarClicked();
    view.take();
    controller->exitClicked();
    EXPECT_EQ(view.take(), Calls {"quit"});
    EXPECT_EQ(readFile(paths.siteListFile).find("unsaved.com"), std::string::npos);
}



// The window follows the files without a keeper too: an apply first takes in what another
// writer (the tool, the keeper, the user's editor) put there, so it never writes over it.
TEST_F(Window, ApplyKeepsWhatAnotherWriterPutInTheFilesMeanwhile)
{
    start();
    dispatcher->runAll(); // the update check
    view.editorScripts.push_back(typeAndOk("new.com"));
    controller->addClicked();
    // Another writer adds cli.com to both files, and handmade.example to the hosts file only,
    // while the window holds an unapplied new.com.
    writeHosts({"127.0.0.1 a.com", "127.0.0.1 cli.com", "127.0.0.1 handmade.example"});
    writeSiteList({"a.com=hosts", "t.com=" + kFuture, "off.com=_hosts", "cli.com=hosts"});
    controller->applyClicked();
    dispatcher->runAll();
    const std::string list = readFile(paths.siteListFile);
    const std::string hosts = readFile(paths.hosts.hosts);
    // Each of the three ends up in both files as a permanent block.
    for (const char* site : {"cli.com", "new.com", "handmade.example"}) {
        EXPECT_NE(list.find(std::string(site) + "=hosts"), std::string::npos) << site << "\n" << list;
        EXPECT_NE(hosts.find(std::string("127.0.0.1 ") + site), std::string::npos) << site << "\n" << hosts;
    }
    // The saved rows come first, then the hosts-only line, then the window's own addition; nothing
    // is left unapplied.
    EXPECT_EQ(sites(), (Lines {"a.com", "t.com", "off.com", "cli.com", "handmade.example", "new.com"}));
    EXPECT_FALSE(controller->hasUnappliedEdits());
}

// ---- unapplied edits and the program's end ----

struct EndCase {
    const char* name;
    bool tray;
    app::Answer answer;
    bool applied;
    bool quits;
};

class EndWithEdits : public Window, public ::testing::WithParamInterface<EndCase> {};

// "Выход" with unapplied edits asks; the close button does the same where no tray shows
// (where one does, it hides the window). Да writes and ends once written; Нет ends; Отмена stays.
TEST_P(EndWithEdits, AsksWhetherToApply)
{
    start();
    view.editorScripts.push_back(typeAndOk("unsaved.com"));
    controller->addClicked();
    EXPECT_TRUE(controller->hasUnappliedEdits());
    // One answer is queued for the first way of ending; the loop queues another if the first one
    // used it up.
    view.answers.push_back(GetParam().answer);
    view.tray = GetParam().tray;
    view.take();
    // Tries exit, then the close button. Close is skipped where a tray shows, since there it hides
    // the window instead of asking.
    for (auto end : {&app::WindowController::exitClicked, &app::WindowController::closeRequested}) {
        if (end == &app::WindowController::closeRequested && GetParam().tray)
            continue;
        if (view.answers.empty())
            view.answers.push_back(GetParam().answer);
        (controller.get()->*end)();
        dispatcher->runAll();
        const Calls calls = view.take();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "ask Vorlentix|" + std::string(app::windowText::kApplyQuestion));
        EXPECT_EQ(contains(calls, "quit"), GetParam().quits) << ::testing::PrintToString(calls);
        EXPECT_EQ(readFile(paths.siteListFile).find("unsaved.com") != std::string::npos, GetParam().applied);
        // After Yes the edit is saved, so a second way of ending would have nothing to ask.
        if (GetParam().applied)
            return; // nothing is left to ask about
    }
}

// Yes saves and quits, No quits without saving, and Cancel neither saves nor quits, with or
// without a tray.
INSTANTIATE_TEST_SUITE_P(Answers, EndWithEdits,
                         ::testing::Values(EndCase {"yes", false, app::Answer::Yes, true, true},
                                           EndCase {"no", false, app::Answer::No, false, true},
                                           EndCase {"cancel", false, app::Answer::Cancel, false, false},
                                           EndCase {"cancelWithTray", true, app::Answer::Cancel, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, ARefusedApplyOnExitStaysOpenAndSaysWhy)
{
    start();
    controller->rowChecked(0, false);
    // A read-only hosts file makes the Yes on exit fail.
    fs::permissions(pathOf(paths.hosts.hosts), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    view.answers.push_back(app::Answer::Yes);
    view.take();
    controller->exitClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    // The window stays open, the last box starts with the brief failure text, and the edit is
    // still pending.
    EXPECT_FALSE(contains(calls, "quit")) << ::testing::PrintToString(calls);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().text.rfind(std::string(text::kSaveFailedBrief) + "\n", 0), 0u);
    EXPECT_TRUE(controller->hasUnappliedEdits());
}

TEST_F(Window, TheNoteSaysSoWhileEditsWaitAndGoesOnceAppliedOrReloaded)
{
    const std::string waiting = "note " + std::string(app::windowText::kUnappliedEdits);
    start();
    // The freshly loaded list makes no unapplied note.
    EXPECT_FALSE(contains(view.take(), waiting));
    controller->rowChecked(1, false);
    EXPECT_TRUE(contains(view.take(), waiting));
    // Apply clears the note and the pending state; a later delete sets the note again, and a
    // status bar reload clears it.
    controller->applyClicked();
    dispatcher->runAll();
    Calls calls = view.take();
    EXPECT_TRUE(contains(calls, "note ")) << ::testing::PrintToString(calls);
    EXPECT_FALSE(controller->hasUnappliedEdits());
    view.selected = 0;
    controller->deleteClicked();
    EXPECT_TRUE(contains(view.take(), waiting));
    controller->statusBarClicked();
    EXPECT_TRUE(contains(view.take(), "note "));
    EXPECT_FALSE(controller->hasUnappliedEdits());
}

TEST_F(Window, TheSetupsRequestEndsAtOnceWritingNothing)
{
    start();
    controller->rowChecked(0, false);
    const std::string before = readFile(paths.siteListFile);
    view.take();
    // The setup's request quits at once, with no question despite the pending edit, and the site
    // list is left byte for byte as it was.
    controller->endRequested();
    EXPECT_EQ(view.take(), Calls {"quit"});
    EXPECT_EQ(readFile(paths.siteListFile), before);
}

// ---- the www pair ----

// The window's Delete and check box act on the pair x.com / www.x.com where both rows carry
// the same block; a twin with another block is left alone.
TEST_F(Window, DeleteAndTheCheckBoxTakeTheTwinWithTheSameBlock)
{
    writeSiteList({"x.com=hosts", "a.com=hosts", "www.x.com=hosts", "y.com=" + kFuture, "WWW.y.com=hosts",
                   "z.com=_hosts", "www.z.com=_hosts"});
    writeHosts({"127.0.0.1 a.com"});
    start();
    controller->rowChecked(rowOf("x.com"), false);
    EXPECT_FALSE(controller->row(rowOf("www.x.com")).checked);
    controller->rowChecked(rowOf("www.z.com"), true);
    EXPECT_TRUE(controller->row(rowOf("z.com")).checked);
    controller->rowChecked(rowOf("y.com"), false);
    EXPECT_TRUE(controller->row(rowOf("WWW.y.com")).checked);

    select("www.x.com");
    controller->deleteClicked();
    EXPECT_EQ(sites(), (Lines {"a.com", "y.com", "WWW.y.com", "z.com", "www.z.com"}));
    select("WWW.y.com");
    controller->deleteClicked();
    EXPECT_EQ(sites(), (Lines {"a.com", "y.com", "z.com", "www.z.com"}));
    select("z.com");
    controller->deleteClicked();
    EXPECT_EQ(sites(), (Lines {"a.com", "y.com"}));
}

// ---- the editor ----

struct ChoiceCase {
    SiteEditor::Choice choice;
    SiteEditor::Choice shown;
    std::string_view explanation;
    bool endEnabled;
};

TEST_F(Window, EditorChoicesSetTheExplanationAndTheEndGroup)
{
    start();
    // The editor is driven directly, without opening the dialog, to read what each choice sets.
    SiteEditor& editor = controller->editor();
    // Only Temporary enables the end group; Permanent is chosen last, so the editor ends on its
    // default.
    for (const ChoiceCase& c :
         {ChoiceCase {SiteEditor::Choice::Temporary, SiteEditor::Choice::Temporary, app::windowText::kTemporaryExplanation, true},
          ChoiceCase {SiteEditor::Choice::Regular, SiteEditor::Choice::Regular, app::windowText::kRegularExplanation, false},
          ChoiceCase {SiteEditor::Choice::Off, SiteEditor::Choice::Off, app::windowText::kOffExplanation, false},
          ChoiceCase {SiteEditor::Choice::Permanent, SiteEditor::Choice::Permanent, app::windowText::kPermanentExplanation,
                      false}}) {
        editor.choose(c.choice);
        EXPECT_EQ(editor.choice(), c.shown);
        EXPECT_EQ(editor.explanation(), c.explanation);
        EXPECT_EQ(editor.endEnabled(), c.endEnabled);
    }
}

TEST_F(Window, EditorRefusesALineBreakAndStaysOpen)
{
    start();
    view.editorScripts.push_back([&](SiteEditor& e) {
        // A line break in the site is refused with a warning box, and the dialog stays open for a
        // valid name.
        e.setSite("a.org\nb.org");
        EXPECT_FALSE(e.pressOk());
        EXPECT_EQ(view.messages.size(), 1u);
        e.setSite("b.org");
        e.setAlsoWww(false);
        return e.pressOk();
    });
    controller->addClicked();
    const Message refused {std::string(app::windowText::kAppTitle), std::string(text::kSiteHasControlChars),
                           Severity::Warning, true};
    EXPECT_EQ(view.messages, std::vector<Message> {refused});
    EXPECT_EQ(sites().back(), "b.org");
}

// What users paste from the address bar becomes the host name; what is no host name is
// refused with the reason and the dialog stays open; a non-ASCII name is stored in the form
// resolvers compare and shown as typed.
struct SiteRuleCase {
    const char* name;
    const char* typed;
    // shown is empty when the row shows the stored form.
    const char* stored; // empty: refused
    const char* shown;
};

class SiteRule : public Window, public ::testing::WithParamInterface<SiteRuleCase> {};

TEST_P(SiteRule, EditorStoresTheHostNameOrSaysWhy)
{
    start();
    const SiteRuleCase& c = GetParam();
    bool firstOk = true;
    view.editorScripts.push_back([&](SiteEditor& e) {
        e.setSite(c.typed);
        e.setAlsoWww(false);
        // On a refusal, a valid name is typed so the dialog can close and the row can be checked.
        firstOk = e.pressOk();
        if (firstOk)
            return true;
        e.setSite("fixed.example");
        return e.pressOk();
    });
    controller->addClicked();
    // Testing the first character tells an empty stored string, meaning refused, from a real one.
    const std::string stored = *c.stored ? c.stored : "fixed.example";
    EXPECT_EQ(firstOk, *c.stored != 0);
    EXPECT_EQ(controller->session().entries.back().site, stored);
    EXPECT_EQ(controller->row(controller->rowCount() - 1).site, *c.shown ? c.shown : stored);
    if (!firstOk) {
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].icon, Severity::Warning);
        EXPECT_FALSE(view.messages[0].text.empty());
    } else {
        EXPECT_TRUE(view.messages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, SiteRule,
    ::testing::Values(SiteRuleCase {"addressBar", "https://www.youtube.com/watch?v=1", "www.youtube.com", ""},
                      SiteRuleCase {"portAndSlash", " vk.com:443/ ", "vk.com", ""},
                      SiteRuleCase {"unicode", "сайт.рф", "xn--80aswg.xn--p1ai", "сайт.рф"},
                      SiteRuleCase {"wildcard", "*.ads.com", "", ""},
                      SiteRuleCase {"twoNames", "a b.com", "", ""},
                      SiteRuleCase {"address", "http://1.2.3.4/", "", ""},
                      SiteRuleCase {"localhost", "LocalHost", "", ""},
                      SiteRuleCase {"empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A temporary block whose end has passed would block nothing: OK says so and the dialog
// stays open for another end. An end a minute ahead is taken.
TEST_F(Window, EditorRefusesAnEndThatHasPassed)
{
    start();
    view.editorScripts.push_back([&](SiteEditor& e) {
        e.setSite("late.com");
        e.setAlsoWww(false);
        e.choose(SiteEditor::Choice::Temporary);
        // An end in the past and an end at the current minute, 2024-06-01 12:00, are both refused;
        // 12:01 is the first end taken.
        for (const auto& [date, time] : {std::pair {SiteEditor::Date {2024, 5, 31}, SiteEditor::Time {23, 0}},
                                         std::pair {SiteEditor::Date {2024, 6, 1}, SiteEditor::Time {12, 0}}}) {
            e.setDate(date);
            e.setTime(time);
            EXPECT_FALSE(e.pressOk());
        }
        e.setTime({12, 1});
        return e.pressOk();
    });
    controller->addClicked();
    const auto warning = [](const char* end) {
        return Message {std::string(app::windowText::kAppTitle), pastEndText(end), Severity::Warning, true};
    };
    // Each refusal names its end as day.month.year hours:minutes, in the order it was tried.
    EXPECT_EQ(view.messages, (std::vector<Message> {warning("31.05.2024 23:00"), warning("01.06.2024 12:00")}));
    // Named in the user's format, stored in ISO 8601.
    EXPECT_EQ(controller->session().entries.back(), (SiteEntry {"late.com", "2024-06-01 12:01", true}));
}

TEST_F(Window, HoldsTheWindowLockWhileItLives)
{
    // The lock exists only while a controller lives: it is absent before start and released when
    // the controller is destroyed.
    EXPECT_FALSE(windowRunning(paths));
    start();
    // The command-line tool's writing commands see the window and refuse.
    EXPECT_TRUE(windowRunning(paths));
    controller.reset();
    EXPECT_FALSE(windowRunning(paths));
}

TEST_F(Window, EditorBrowseButton)
{
    start();
    SiteEditor& editor = controller->editor();
    view.take();
    // With an empty field, browse shows a notice instead of opening anything.
    editor.setSite("");
    editor.browseSite();
    EXPECT_EQ(view.messages, (std::vector<Message> {{std::string(app::windowText::kAppTitle), std::string(app::windowText::kNoSite),
                                                     Severity::None, false}}));
    // Browse first reduces the field to its host name, then opens that host over http.
    editor.setSite("http://b.org");
    editor.browseSite();
    EXPECT_EQ(editor.site(), "b.org");
    EXPECT_EQ(view.take().back(), "openUrl http://b.org");
}

} // namespace
} // namespace vorlentix::test
