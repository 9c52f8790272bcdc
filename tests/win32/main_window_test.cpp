// The Windows window in this process, created hidden over temporary files, with message
// boxes and the editor recorded instead of shown: what its controls' commands and
// notifications reach. What each command then does is the controller tests' part.
#include "controller_fixture.h"

#include "app/commands.h"
#include "win32/command_ids.h"
#include "app/window_layout.h"
#include "win32/main_window.h"
#include "win32/win32_dispatcher.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlentix::test {
namespace {

// Fixture that builds a real MainWindow over ControllerTest's temporary files. Message boxes only
// record their caption in messages, and each editor request only increments editors.
class Win32Window : public ControllerTest {
public:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // Subclasses switch the keeper on through withKeeper. It is made before prepare, so an
        // override of prepare can set its rows.
        if (withKeeper())
            keeper = std::make_shared<FakeKeeper>();
        // Registers the common control classes the window's children need before the window is
        // created.
        const INITCOMMONCONTROLSEX controls {sizeof(INITCOMMONCONTROLSEX),
                                             ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS
                                                 | ICC_LINK_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        // Default files: one hosts line and three site-list entries. These give the three rows,
        // with row 0 checked, that every Drive case starts from.
        writeHosts({"127.0.0.1 a.com"});
        writeSiteList({"a.com=hosts", "b.com=hosts", "off.com=_hosts"});
        // Runs after the default files, so a subclass's files replace them before the window reads
        // anything.
        prepare();
        // The first hook stands in for every message box, the second for the site editor. The
        // editor hook returns false without showing anything.
        win32::Dialogs dialogs {
            [this](HWND, const app::Message& message) { messages.push_back(message.caption); },
            [this](HINSTANCE, HWND, app::SiteEditor&, HWND&) {
                ++editors;
                return false;
            },
        };
        // The window reads the fixture's environment(), so every file and the keeper must be in
        // place before this call.
        window = std::make_unique<win32::MainWindow>(GetModuleHandleW(nullptr), environment(),
                                                     std::make_shared<win32::Win32Dispatcher>(), false, dialogs);
        // GetLastError is printed on failure to show why window creation failed.
        ASSERT_NE(window->handle(), nullptr) << GetLastError();
        // The helpers below find controls by class name among the window's direct children, so the
        // list view must be one of them.
        ASSERT_NE(list(), nullptr);
    }

    virtual bool withKeeper() const { return false; }
    // Files and keeper of a case of its own, before the window reads them.
    virtual void prepare() {}

    // Runs the window's messages until `done` holds or about ten seconds have passed.
    bool pumpUntil(const std::function<bool()>& done)
    {
        // Up to 1000 rounds, each waiting at most 10 ms for input, which gives the roughly ten
        // seconds.
        for (int i = 0; i < 1000 && !done(); ++i) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                // WM_QUIT is recorded instead of dispatched, so a test can see that the window
                // asked the loop to end.
                if (message.message == WM_QUIT)
                    quitPosted = true;
                else
                    DispatchMessageW(&message);
            }
            // Waits until input arrives or 10 ms pass, so the loop does not spin.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        // Checked once more, so a condition met during the last round still counts.
        return done();
    }

    // Returns the first direct child of the given class, or nullptr when there is none.
    HWND child(const wchar_t* className) const { return FindWindowExW(window->handle(), nullptr, className, nullptr); }
    HWND list() const { return child(WC_LISTVIEWW); }
    HWND toolBar() const { return child(TOOLBARCLASSNAMEW); }

    void selectFirstRow() const
    {
        // Selects and focuses row 0 through the list view itself, so the window learns of the
        // selection the way it would from a user.
        ListView_SetItemState(list(), 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    void command(app::Command command, HWND from) const
    {
        // Sent as a button click carrying the command's id. from is the sending control; nullptr
        // makes it look like a menu command, as from the tray.
        SendMessageW(window->handle(), WM_COMMAND, MAKEWPARAM(win32::commandId(command), BN_CLICKED),
                     reinterpret_cast<LPARAM>(from));
    }
    void notify(HWND from, UINT code) const
    {
        // idFrom is the control's own id, so the window can tell which control sent the
        // notification.
        NMHDR header {from, static_cast<UINT_PTR>(GetDlgCtrlID(from)), code};
        SendMessageW(window->handle(), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    }
    void listKey(WORD key) const
    {
        NMLVKEYDOWN down {};
        // Builds the list's key-down notification by hand, with kList as its control id.
        down.hdr = {list(), static_cast<UINT_PTR>(win32::kList), LVN_KEYDOWN};
        down.wVKey = key;
        SendMessageW(window->handle(), WM_NOTIFY, down.hdr.idFrom, reinterpret_cast<LPARAM>(&down));
    }
    // Captions of the message boxes the window asked to show, in order.
    std::vector<std::string> messages;
    int editors = 0;
    bool quitPosted = false;
    // A test may reset it to destroy the window before it checks the files.
    std::unique_ptr<win32::MainWindow> window;
};

// What a Drive case ends with. It is compared as a whole, so a failure prints every part at once.
struct Seen {
    int rows;
    bool firstChecked;
    std::vector<std::string> messages;
    int editors;
    friend bool operator==(const Seen&, const Seen&) = default;
    // Used by gtest to print both sides when EXPECT_EQ fails.
    friend std::ostream& operator<<(std::ostream& out, const Seen& seen)
    {
        out << seen.rows << " rows, first " << (seen.firstChecked ? "checked" : "unchecked") << ", "
            << seen.messages.size() << " boxes, " << seen.editors << " editors";
        for (const auto& caption : seen.messages)
            out << " [" << caption << "]";
        return out;
    }
};

struct DriveCase {
    const char* name;
    std::function<void(Win32Window&)> act;
    Seen seen;
};

// Each DriveCase becomes one test with a fresh window and fresh files.
class Drive : public Win32Window, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(Drive, ReachesTheController)
{
    GetParam().act(*this);
    const app::WindowController& controller = window->controller();
    // row(0) is read in every case; no case in the table leaves fewer than two rows.
    const Seen seen {controller.rowCount(), controller.row(0).checked, messages, editors};
    EXPECT_EQ(seen, GetParam().seen);
    // The list view counts what the controller holds.
    EXPECT_EQ(ListView_GetItemCount(list()), controller.rowCount());
}

// The caption the About command's box must carry.
const std::string kAbout = "О программе";

INSTANTIATE_TEST_SUITE_P(
    Window, Drive,
    ::testing::Values(
        DriveCase {"nothing", [](Win32Window&) {}, {3, true, {}, 0}},
        DriveCase {"spaceSwitchesTheSelectedRow",
                   [](Win32Window& t) {
                       t.selectFirstRow();
                       // Space on the selected row flips its check, so row 0 ends unchecked.
                       t.listKey(VK_SPACE);
                   },
                   {3, false, {}, 0}},
        DriveCase {"spaceWithoutSelectionDoesNothing", [](Win32Window& t) { t.listKey(VK_SPACE); }, {3, true, {}, 0}},
        DriveCase {"deleteButton",
                   [](Win32Window& t) {
                       t.selectFirstRow();
                       // Removes the selected row from the controller, leaving 2 rows.
                       t.command(app::Command::Delete, t.toolBar());
                   },
                   {2, true, {}, 0}},
        DriveCase {"aboutFromTheTrayMenu", [](Win32Window& t) { t.command(app::Command::About, nullptr); },
                   {3, true, {kAbout}, 0}},
        DriveCase {"aButtonsOtherNoticeIsNoClick",
                   [](Win32Window& t) {
                       // The About id with BN_SETFOCUS instead of BN_CLICKED must not count as a
                       // click, so no box appears.
                       SendMessageW(t.window->handle(), WM_COMMAND,
                                    MAKEWPARAM(win32::commandId(app::Command::About), BN_SETFOCUS),
                                    reinterpret_cast<LPARAM>(t.toolBar()));
                   },
                   {3, true, {}, 0}},
        DriveCase {"statusBarClickReloadsTheSavedList",
                   [](Win32Window& t) {
                       t.selectFirstRow();
                       t.command(app::Command::Delete, t.toolBar());
                       // After the Delete, a click on the status bar reloads the saved files. The
                       // deleted row comes back, giving 3 rows again.
                       t.notify(FindWindowExW(t.window->handle(), nullptr, STATUSCLASSNAMEW, nullptr), NM_CLICK);
                   },
                   {3, true, {}, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The tool bar's hints come from the command table, through the notification its hint
// window sends.
TEST_F(Win32Window, ToolBarHintsNameTheShortcut)
{
    // The tool bar's hint window, used as the sender of the notifications below.
    const HWND tips = reinterpret_cast<HWND>(SendMessageW(toolBar(), TB_GETTOOLTIPS, 0, 0));
    for (const auto& [command, hint] : {std::pair {app::Command::Add, L"Добавить (Ins)"},
                                        std::pair {app::Command::Delete, L"Удалить (Del)"},
                                        std::pair {app::Command::Clear, L"Очистить список"}}) {
        NMTTDISPINFOW info {};
        // idFrom carries the command's id, which is how the window looks up the hint.
        info.hdr = {tips, static_cast<UINT_PTR>(win32::commandId(command)), TTN_GETDISPINFOW};
        SendMessageW(window->handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        // Stops before a std::wstring is built from a null pointer.
        ASSERT_NE(info.lpszText, nullptr);
        EXPECT_EQ(std::wstring(info.lpszText), hint);
    }
}

// The setup's request: the program ends at once, and what the user did not apply is not written.
TEST_F(Win32Window, EndRequestQuitsWritingNothing)
{
    // Both files are read before the edit, so they can be compared after the window is gone.
    const std::string hosts = readFile(paths.hosts.hosts);
    const std::string siteList = readFile(paths.siteListFile);
    selectFirstRow();
    command(app::Command::Delete, toolBar());
    // Makes sure an unapplied edit exists; otherwise the test would prove nothing.
    ASSERT_TRUE(window->controller().hasUnappliedEdits());
    // Posted, not sent, so it is handled inside the pump like a message from another program.
    PostMessageW(window->handle(), win32::MainWindow::kEndRequest, 0, 0);
    EXPECT_TRUE(pumpUntil([this] { return quitPosted; }));
    // Destroys the window before the files are read, so anything written during teardown would be
    // caught.
    window.reset();
    EXPECT_EQ(readFile(paths.hosts.hosts), hosts);
    EXPECT_EQ(readFile(paths.siteListFile), siteList);
    // No box may have been shown asking about the unapplied edit either.
    EXPECT_TRUE(messages.empty());
}

// The frame never gets smaller than the first size; what it grows by goes to the list.
TEST_F(Win32Window, TheFirstSizeIsTheLeast)
{
    RECT first {0, 0, app::layout::kClientWidth, app::layout::kClientHeight};
    // Turns the layout's client size into a frame size using the window's styles.
    AdjustWindowRectEx(&first, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, FALSE, WS_EX_CONTROLPARENT);
    MINMAXINFO limits {};
    SendMessageW(window->handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, first.right - first.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, first.bottom - first.top);

    // Measures the list in screen pixels; only the differences are compared.
    const auto listSize = [this] {
        RECT area;
        GetWindowRect(list(), &area);
        return SIZE {area.right - area.left, area.bottom - area.top};
    };
    const SIZE before = listSize();
    // Grows the frame by 300 by 200 over its least size; the list must take all of that growth.
    SetWindowPos(window->handle(), nullptr, 0, 0, first.right - first.left + 300, first.bottom - first.top + 200,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const SIZE after = listSize();
    EXPECT_EQ(after.cx - before.cx, 300);
    EXPECT_EQ(after.cy - before.cy, 200);
}

class Win32WindowWithKeeper : public Win32Window {
    // Gives the window a FakeKeeper, so it watches files.
    bool withKeeper() const override { return true; }
};

// Someone else writes the hosts file: the window's watcher tells the controller, which shows
// the new line as a row, on the window's own thread.
TEST_F(Win32WindowWithKeeper, FollowsAHandMadeLine)
{
    // The controller must watch at least one path, or an outside write would never be noticed.
    ASSERT_FALSE(window->controller().watchedPaths().empty());
    const int before = window->controller().rowCount();
    writeHosts({"127.0.0.1 a.com", "127.0.0.1 handmade.example"});
    const auto shown = [this] {
        const app::WindowController& controller = window->controller();
        for (int row = 0; row < controller.rowCount(); ++row)
            if (controller.row(row).site == "handmade.example")
                return true;
        return false;
    };
    // Pumps messages so the watcher's notice is handled on this thread. On timeout, the row count
    // is printed.
    EXPECT_TRUE(pumpUntil(shown)) << window->controller().rowCount() << " rows";
    // Exactly one new row, matched in the list view too.
    EXPECT_EQ(window->controller().rowCount(), before + 1);
    EXPECT_EQ(ListView_GetItemCount(list()), before + 1);
}

// A keeper that holds a lock on t.com: the list draws the lock beside the row's end, the
// status bar counts it, and Space and Delete on it are refused with a box.
class Win32WindowWithLock : public Win32Window {
    bool withKeeper() const override { return true; }
    void prepare() override
    {
        // t.com is written first, so it becomes row 0.
        writeHosts({"127.0.0.1 t.com", "127.0.0.1 a.com"});
        writeSiteList({"t.com=2024-07-01 10:00", "a.com=hosts"});
        // The keeper reports t.com as locked, with the same value the site list holds for it.
        keeper->lockRows = {{"t.com", "2024-07-01 10:00"}};
    }

protected:
    int imageOf(int row, int column) const
    {
        LVITEMW item {};
        item.mask = LVIF_IMAGE;
        item.iItem = row;
        item.iSubItem = column;
        // Starts at -100, so an answer left unfilled cannot pass for image 0 or I_IMAGENONE.
        item.iImage = -100;
        ListView_GetItem(list(), &item);
        return item.iImage;
    }
    std::wstring counts() const
    {
        // Reads part 0 of the status bar into a 256-character buffer.
        HWND bar = FindWindowExW(window->handle(), nullptr, STATUSCLASSNAMEW, nullptr);
        wchar_t text[256] = {};
        SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
        return text;
    }
};

TEST_F(Win32WindowWithLock, DrawsTheLockCountsItAndRefusesSpaceAndDelete)
{
    // Ensures row 0 is the locked site before the image checks.
    ASSERT_EQ(window->controller().row(0).site, "t.com");
    // Only column 1 of the locked row carries image 0; column 0 and the unlocked row carry none.
    EXPECT_EQ(imageOf(0, 1), 0);
    EXPECT_EQ(imageOf(1, 1), I_IMAGENONE);
    EXPECT_EQ(imageOf(0, 0), I_IMAGENONE);
    // The counts panel must report one locked row.
    EXPECT_NE(counts().find(L"нельзя отменить: 1"), std::wstring::npos);

    selectFirstRow();
    // Space on the locked row is refused with one box, and the row stays checked.
    listKey(VK_SPACE);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(window->controller().row(0).checked);
    // Delete on the locked row is refused too: a second box, both rows kept and no unapplied edit.
    command(app::Command::Delete, toolBar());
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(window->controller().rowCount(), 2);
    EXPECT_FALSE(window->controller().hasUnappliedEdits());
}

} // namespace
} // namespace vorlentix::test
