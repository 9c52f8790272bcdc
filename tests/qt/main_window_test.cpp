// What the Qt window adds to the controller: the list model over its rows, the widgets'
// states, keyboard and mouse, the frame, the tray. The logic itself is tested in tests/app.
#include "window_fixture.h"

#include "blocklist/messages.h"
#include "qt/skin.h"

#include <QAbstractItemModelTester>
#include <QFileSystemWatcher>
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QStatusBar>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTableView>

#include <atomic>
#include <functional>

using namespace vorlentix;
using namespace vorlentix::test;

// Tests the Qt layer over the controller: the list model's rows, roles and change notices, the
// tool buttons' states, tab order and keys, mouse clicks, the status bar panels, window geometry
// and its kept placement, closing and minimising to the tray, and the question box. Each test
// builds a WindowFixture, writes the hosts and site list files it needs, and calls f.start() for a
// window. It then acts through the controller, the widgets or QTest events, and reads back
// f.rows(), f.messages, f.editorRuns, f.quits and the files. Editor runs are scripted through
// f.editorScript. The expected row strings join the site, the second column and a check mark, "x"
// for checked and a space for unchecked. The metatype declaration lets app::Answer be a QTest data
// column and be read back by QFETCH.
Q_DECLARE_METATYPE(vorlentix::app::Answer)

namespace {

// Builds the QString from the view's pointer and size rather than a terminator, so a view into a
// longer string converts only its own characters.
QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Looks the button up by objectName among the window's children; the names used are the ones the
// tab order test lists.
QToolButton* button(qt::MainWindow& window, const char* name)
{
    return window.findChild<QToolButton*>(QString::fromLatin1(name));
}

// Waits until the window is both exposed and active, so the focus and key events that follow reach
// its widgets rather than being dropped.
void showActive(qt::MainWindow& window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// The view asks through this, so the test sees how many cells it reads.
class CountingProxy final : public QIdentityProxyModel {
public:
    // Counts every data call for every role before passing it through unchanged, so the count
    // covers all the cell reads the view makes.
    QVariant data(const QModelIndex& index, int role) const override
    {
        ++calls;
        return QIdentityProxyModel::data(index, role);
    }
    // Mutable and atomic so the const data override can increment it.
    mutable std::atomic<long> calls {0};
};

// An editor run that types `site` and presses OK (without its www row: these cases
// count rows; the www row has its own tests).
std::function<bool(qt::SiteEditorDialog&, app::SiteEditor&)> typing(const std::string& site)
{
    // Captures the site by value, so the returned run stays valid after the caller's string is
    // gone; its result is the editor's pressOk answer.
    return [site](qt::SiteEditorDialog&, app::SiteEditor& editor) {
        editor.setSite(site);
        editor.setAlsoWww(false);
        return editor.pressOk();
    };
}

// A keeper that keeps the lists it is handed and writes nothing.
class RecordingKeeper final : public keeper::KeeperLink {
public:
    // Keeps only the site list text of each apply, in call order, and ignores the date format and
    // the extra list.
    void applyList(std::string_view siteListText, const DateFormat&, const std::vector<std::string>&) override
    {
        lists.emplace_back(siteListText);
    }
    // Reports no locked rows, and the three overrides below do nothing, so only applyList leaves a
    // trace.
    std::vector<keeper::LockedRow> locks() override { return {}; }
    void clearHosts() override {}
    void repairHosts() override {}
    std::string run(const keeper::SiteCommand&, const DateFormat&) override { return {}; }
    std::vector<std::string> lists;
};

} // namespace

// Qt runs each private slot as a test; a slot with a matching _data slot runs once per data row.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all tests, so every window and palette read below is under the program's
    // skin.
    void initTestCase() { qt::applySkin(*qApp); }

    void modelShowsTheControllersRows();
    void checkBoxReachesTheController();
    void rowNoticesKeepTheViewConsistent();
    void largeListLaysOutWithoutAskingEveryRow();
    void toolButtonsFollowTheRows();
    void tabReachesEveryCommand();
    void keysPressAFocusedButton_data();
    void keysPressAFocusedButton();
    void listKeys();
    void onlyLeftDoubleClickEdits_data();
    void onlyLeftDoubleClickEdits();
    void statusBarClickNeedsLeftButtonOverBar_data();
    void statusBarClickNeedsLeftButtonOverBar();
    void hostsSizeNoteShowsWhileTheFileIsThatLarge();
    void lastColumnStretches();
    void windowResizesAndMaximises();
    void placeIsKeptForTheNextStart();
    void adsStripPlaceKeepsTheStatusBarAtTheBottom();
    void closeHidesToTray();
    void closeWithoutATray_data();
    void closeWithoutATray();
    void questionBoxAnswers_data();
    void questionBoxAnswers();
    void minimiseHides();
    void othersWritesShowInTheWindow_data();
    void othersWritesShowInTheWindow();
};

// Rows from the site list come first in its order; g.com, found only in the hosts file, is
// appended after them.
void MainWindowTest::modelShowsTheControllersRows()
{
    WindowFixture f;
    // As a save left them, with g.com added by hand.
    f.writeHosts("127.0.0.1 a.com\n127.0.0.1 p.com\n127.0.0.1 g.com\n");
    // b.com is marked "_hosts" and comes up unchecked; x.com's block ended in 2020 and p.com's
    // runs to 2030.
    f.writeSiteList("a.com=hosts\nb.com=_hosts\np.com=25.04.2030 18:30\nx.com=25.04.2020 10:00\n");
    qt::MainWindow& window = f.start();
    const qt::SiteListModel& model = window.model();

    QCOMPARE(f.rows(), (QStringList {"a.com|" + kMarker + "|x", "b.com|" + kMarker + "| ",
                                     "p.com|25.04.2030 18:30|x", "x.com|25.04.2020 10:00|x",
                                     "g.com|" + kMarker + "|x"}));
    // The model has two columns: the site and the date the block lasts until.
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Сайт"));
    QCOMPARE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Заблокирован до"));
    // Only what blocks nothing now is greyed, in both columns: the switched-off row and the
    // ended temporary block, whose text stays.
    const QColor grey = QPalette().color(QPalette::Disabled, QPalette::Text);
    // Each cell of every row is checked, so a brush on a row that should not be grey fails as
    // well.
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column : {0, 1}) {
            const QVariant brush = model.index(row, column).data(Qt::ForegroundRole);
            // Row 1 is b.com, switched off, and row 3 is x.com, whose block has ended; only these
            // two carry a foreground brush.
            const bool greyed = row == 1 || row == 3;
            QCOMPARE(brush.isValid(), greyed);
            if (greyed)
                QCOMPARE(brush.value<QBrush>().color(), grey);
        }
    // The tool tip shows the whole row; the check box is in the first column only.
    QCOMPARE(model.index(2, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("p.com\n25.04.2030 18:30"));
    // The check box flag is tested on row 0 in each column, and the second column must not answer
    // the check state role at all.
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable));
    QVERIFY(!model.index(0, 1).data(Qt::CheckStateRole).isValid());
    // Five rows, three blocking: a.com, p.com and g.com; b.com is off and x.com has ended.
    QCOMPARE(window.countsPanel()->text(), QStringLiteral("Сайтов: 5, заблокировано: 3"));

    // Time moves on: the recount greys what ended since.
    f.now = LocalDateTime {2031, 1, 1, 0, 0, 0};
    // The status bar click rereads the saved list under the new clock, so p.com's 2030 block now
    // counts as ended and row 2 gets the grey brush.
    window.controller().statusBarClicked();
    QVERIFY(model.index(2, 0).data(Qt::ForegroundRole).isValid());
}

void MainWindowTest::checkBoxReachesTheController()
{
    // Two checked rows, so each toggle below moves the blocked count between 2 and 1.
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n127.0.0.1 b.com\n");
    f.writeSiteList("a.com=hosts\nb.com=hosts\n");
    qt::MainWindow& window = f.start();
    qt::SiteListModel& model = window.model();
    window.notePanel()->setText(QStringLiteral("note"));

    // Unchecking row 1 reaches the controller's session entry and drops the count from 2 to 1.
    QVERIFY(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!window.controller().session().entries[1].enabled);
    QCOMPARE(window.countsPanel()->text(), QStringLiteral("Сайтов: 2, заблокировано: 1"));
    QCOMPARE(f.rows().last(), "b.com|" + kMarker + "| ");

    QVERIFY(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(window.countsPanel()->text(), QStringLiteral("Сайтов: 2, заблокировано: 2"));
    // The second column has no check box and text is never edited in place.
    QVERIFY(!model.setData(model.index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(1, 0), QStringLiteral("c.com"), Qt::EditRole));
    QCOMPARE(f.rows().last(), "b.com|" + kMarker + "|x");
    // None of these edits raised a message.
    QVERIFY(f.messages.empty());
}

void MainWindowTest::rowNoticesKeepTheViewConsistent()
{
    // An empty hosts file with three site list rows, so the rows come only from the list.
    WindowFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\nb.com=hosts\nc.com=hosts\n");
    qt::MainWindow& window = f.start();
    // Checks insert, reset and change notices against the model's answers. (A removal is
    // told after the controller has dropped the row, which the tester's strict look at the
    // rows around it during the notice cannot allow: that one is checked by hand below.)
    auto tester = std::make_unique<QAbstractItemModelTester>(&window.model(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    showActive(window);
    QTableView* list = window.list();
    // The model, the view's model and the controller must agree on the row count after every step.
    const auto consistent = [&] {
        QCOMPARE(window.model().rowCount(), window.controller().rowCount());
        QCOMPARE(list->model()->rowCount(), window.controller().rowCount());
    };

    // Added: selected, current and scrolled into view.
    f.editorScript = typing("new.com");
    // The scripted editor types new.com and presses OK, so the row is appended as row 3.
    window.controller().addClicked();
    consistent();
    QCOMPARE(f.rows().last(), "new.com|" + kMarker + "|x");
    QCOMPARE(window.selectedRow(), 3);
    QCOMPARE(list->currentIndex().row(), 3);
    // The new row's rectangle overlaps the viewport, which means it was scrolled into view.
    QVERIFY(list->viewport()->rect().intersects(list->visualRect(window.model().index(3, 0))));

    // The tester is dropped before the removal, for the reason given above, and is made again once
    // the removal is over.
    tester.reset();
    QSignalSpy removed(&window.model(), &QAbstractItemModel::rowsRemoved);
    window.selectRow(1);
    button(window, "deleteButton")->click();
    consistent();
    QCOMPARE(removed.size(), 1);
    // rowsRemoved carries the parent, the first and the last row; both being 1 means exactly
    // b.com's row went.
    QCOMPARE(removed[0][1].toInt(), 1);
    QCOMPARE(removed[0][2].toInt(), 1);
    tester = std::make_unique<QAbstractItemModelTester>(&window.model(),
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(f.rows(), (QStringList {"a.com|" + kMarker + "|x", "c.com|" + kMarker + "|x",
                                     "new.com|" + kMarker + "|x"}));
    // After a delete nothing is left selected.
    QCOMPARE(window.selectedRow(), -1);

    // The saved list comes back whole: a reset.
    window.controller().statusBarClicked();
    consistent();
    QCOMPARE(f.rows().size(), 3);
    QCOMPARE(f.rows()[1], "b.com|" + kMarker + "|x");
    tester.reset();

    // The error row repaired away: the hosts file is gone, the list holds only the error row.
    QFile::remove(f.hostsPath());
    QFile::remove(f.siteListPath());
    // Destroying the window lets start() build a fresh one over the missing files.
    f.window.reset();
    qt::MainWindow& second = f.start();
    QCOMPARE(f.rows().size(), 1);
    second.selectRow(0);
    // Editing the error row repairs it away without opening the editor, leaving no rows at all.
    second.controller().editClicked();
    QCOMPARE(second.model().rowCount(), second.controller().rowCount());
    QCOMPARE(second.model().rowCount(), 0);
    // editorRuns counts across the whole fixture, so the only run is the earlier add of new.com.
    QCOMPARE(f.editorRuns, 1); // only the add above
}

void MainWindowTest::largeListLaysOutWithoutAskingEveryRow()
{
    constexpr int kRows = 700000;
    WindowFixture f;
    {
        QByteArray hosts;
        hosts.reserve(kRows * 24);
        for (int i = 0; i < kRows; ++i)
            hosts += "127.0.0.1 s" + QByteArray::number(i) + ".example\n";
        f.writeHosts(hosts);
    }
    qt::MainWindow& window = f.start();
    QCOMPARE(window.model().rowCount(), kRows);
    // The proxy sits between the view and the model, so every cell the view reads is counted.
    CountingProxy proxy;
    proxy.setSourceModel(&window.model());
    // The view now reads through the proxy, so calls covers layout and painting from here on.
    window.list()->setModel(&proxy);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.list()->scrollToBottom();
    // repaint paints at once instead of queueing, so the count includes a full paint at the bottom
    // of the list.
    window.list()->viewport()->repaint();
    QApplication::processEvents();

    // A screenful of rows is asked for, not the list.
    QVERIFY2(proxy.calls < 20000, qPrintable(QString::number(proxy.calls)));
    // The last row reaches the proxy with its site text, "s" plus kRows - 1.
    QCOMPARE(proxy.index(kRows - 1, 0).data().toString(), QStringLiteral("s699999.example"));

    // The counts are readable in full.
    const QString counts = QStringLiteral("Сайтов: 700000, заблокировано: 700000");
    QLabel* panel = window.countsPanel();
    QCOMPARE(panel->text(), counts);
    // Retried because the status bar may still be laying the panel out at its final width.
    QTRY_VERIFY(panel->width() >= panel->fontMetrics().horizontalAdvance(counts));
    QVERIFY(panel->width() >= 200);
    QVERIFY(panel->geometry().right() < window.width());
    // The proxy is destroyed before the fixture and its window, so the view must get its own model
    // back first or it would be left pointing at a dead proxy.
    window.list()->setModel(&window.model());
}

void MainWindowTest::toolButtonsFollowTheRows()
{
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    // One character per button, in the order add, delete, edit, clear, apply; 1 means enabled.
    const auto states = [&] {
        QString out;
        for (const char* name : {"addButton", "deleteButton", "editButton", "clearButton", "applyButton"})
            out += button(window, name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    };
    // With no rows only add and apply are enabled.
    QCOMPARE(states(), QStringLiteral("10001"));

    f.editorScript = typing("a.com");
    button(window, "addButton")->click();
    // Once a row exists delete, edit and clear are enabled too.
    QCOMPARE(states(), QStringLiteral("11111"));

    window.selectRow(0);
    button(window, "deleteButton")->click();
    // Deleting the only row returns to the empty state.
    QCOMPARE(states(), QStringLiteral("10001"));
}

void MainWindowTest::tabReachesEveryCommand()
{
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    qt::MainWindow& window = f.start();
    showActive(window);
    // The keyboard starts in the list.
    QCOMPARE(QApplication::focusWidget(), window.list());

    QStringList reached;
    // Nine tabs go through the eight commands and wrap back to the list, named siteList.
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(reached, (QStringList {"addButton", "deleteButton", "editButton", "clearButton", "applyButton",
                                    "homePageLink", "aboutButton", "exitButton", "siteList"}));
    // Every button says its command, the list keys in their hints.
    QCOMPARE(button(window, "addButton")->toolTip(), QStringLiteral("Добавить (Ins)"));
    QCOMPARE(button(window, "deleteButton")->toolTip(), QStringLiteral("Удалить (Del)"));
    QVERIFY(f.messages.empty());
}

void MainWindowTest::keysPressAFocusedButton_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("message");
    // Every apply row expects a message that starts with the saved text.
    const QString saved = q(text::kSaved);
    QTest::newRow("Return on apply") << "applyButton" << int(Qt::Key_Return) << saved;
    QTest::newRow("keypad Enter on apply") << "applyButton" << int(Qt::Key_Enter) << saved;
    QTest::newRow("Space on apply") << "applyButton" << int(Qt::Key_Space) << saved;
    // The about button's message is matched on the start of its text only.
    QTest::newRow("Return on about") << "aboutButton" << int(Qt::Key_Return) << "Vorlentix 1.1 Build 38";
    QTest::newRow("Space on about") << "aboutButton" << int(Qt::Key_Space) << "Vorlentix 1.1 Build 38";
}

void MainWindowTest::keysPressAFocusedButton()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(QString, message);
    WindowFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\n");
    qt::MainWindow& window = f.start();
    showActive(window);
    QToolButton* target = button(window, name.toLatin1().constData());
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);

    // The key goes straight to the focused button; Return, keypad Enter and Space must all press
    // it.
    QTest::keyClick(target, Qt::Key(key));

    // Exactly one message, whichever button was pressed.
    QCOMPARE(f.messages.size(), std::size_t(1));
    QVERIFY2(f.messageTexts().front().startsWith(message), qPrintable(f.messageTexts().front()));
    // Only apply writes the hosts file; a.com, from the site list, must be in it afterwards.
    if (name == "applyButton")
        QVERIFY(f.hosts().contains("127.0.0.1 a.com\n"));
}

void MainWindowTest::listKeys()
{
    WindowFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\nb.com=hosts\n");
    qt::MainWindow& window = f.start();
    showActive(window);
    QTableView* list = window.list();
    list->setFocus();
    std::string editedCaption;
    // The script records the editor's caption and cancels, so no key below changes the rows.
    f.editorScript = [&](qt::SiteEditorDialog&, app::SiteEditor& editor) {
        editedCaption = editor.caption();
        return false;
    };

    // Insert opens the editor in add mode even with no row selected.
    QTest::keyClick(list, Qt::Key_Insert);
    QCOMPARE(f.editorRuns, 1);
    QCOMPARE(editedCaption, std::string("Добавление сайта"));

    window.selectRow(1);
    // Return on a selected row opens the editor in edit mode, and keypad Enter does the same.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(f.editorRuns, 2);
    QCOMPARE(editedCaption, std::string("Редактирование"));
    QTest::keyClick(list, Qt::Key_Enter);
    QCOMPARE(f.editorRuns, 3);

    // Delete removes the selected row 1, b.com, leaving only a.com.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(f.rows(), QStringList {"a.com|" + kMarker + "|x"});
    // Arrows still move in the list.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 0);
}

void MainWindowTest::onlyLeftDoubleClickEdits_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("overRow");
    QTest::addColumn<bool>("opens");
    QTest::newRow("left on a row") << int(Qt::LeftButton) << true << true;
    QTest::newRow("right on a row") << int(Qt::RightButton) << true << false;
    QTest::newRow("middle on a row") << int(Qt::MiddleButton) << true << false;
    QTest::newRow("left below the rows") << int(Qt::LeftButton) << false << false;
}

void MainWindowTest::onlyLeftDoubleClickEdits()
{
    QFETCH(int, button);
    QFETCH(bool, overRow);
    QFETCH(bool, opens);
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    qt::MainWindow& window = f.start();
    showActive(window);
    window.selectRow(0);
    QTableView* list = window.list();
    // The rectangle of row 0's second column gives a point on the only row.
    const QRect row = list->visualRect(window.model().index(0, 1));
    // Three pixels above the viewport's bottom lies below the single row, on empty space.
    const QPoint at = overRow ? row.center() : QPoint(row.center().x(), list->viewport()->height() - 3);

    // As the window system delivers it: a click, then a press and a double click.
    QTest::mouseClick(list->viewport(), Qt::MouseButton(button), {}, at);
    QTest::mouseDClick(list->viewport(), Qt::MouseButton(button), {}, at);

    // Only the left button over a row opens the editor, and then exactly once.
    QCOMPARE(f.editorRuns, opens ? 1 : 0);
}

void MainWindowTest::statusBarClickNeedsLeftButtonOverBar_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("releasedOverBar");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("left button") << int(Qt::LeftButton) << true << true;
    QTest::newRow("right button") << int(Qt::RightButton) << true << false;
    QTest::newRow("middle button") << int(Qt::MiddleButton) << true << false;
    QTest::newRow("left button let go elsewhere") << int(Qt::LeftButton) << false << false;
}

void MainWindowTest::statusBarClickNeedsLeftButtonOverBar()
{
    QFETCH(int, button);
    QFETCH(bool, releasedOverBar);
    QFETCH(bool, reloads);
    WindowFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\n");
    qt::MainWindow& window = f.start();
    showActive(window);
    // Unchecking a.com first means a reload shows up as the check mark coming back.
    window.model().setData(window.model().index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    // Both panels and the bar around them take the click; the hint says what it does.
    QCOMPARE(window.countsPanel()->toolTip(), QStringLiteral("Щелчок: перечитать сохранённый список"));
    // The same check runs over both the counts panel and the note panel.
    for (QWidget* part : {static_cast<QWidget*>(window.countsPanel()), static_cast<QWidget*>(window.notePanel())}) {
        // Each pass unchecks again, so the first panel's reload cannot make the second pass look
        // like it reloaded.
        window.model().setData(window.model().index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        const QPoint inside = part->rect().center();
        QTest::mousePress(part, Qt::MouseButton(button), {}, inside);
        // A release at y -40 is above the panel, so the press and the release are not both over
        // the bar.
        QTest::mouseRelease(part, Qt::MouseButton(button), {}, releasedOverBar ? inside : QPoint(inside.x(), -40));
        // "x" means the saved list was reread and the check came back; a space means the click did
        // nothing.
        QCOMPARE(f.rows(), QStringList {"a.com|" + kMarker + (reloads ? "|x" : "| ")});
    }
}

// The panel at the bar's right end is there only while the controller has a note, with the
// whole explanation as its tool tip (wrapped, as rich text).
void MainWindowTest::hostsSizeNoteShowsWhileTheFileIsThatLarge()
{
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    qt::MainWindow& window = f.start();
    showActive(window);
    QLabel* panel = window.hostsSizePanel();
    QVERIFY(!panel->isVisible());
    // The window's narrowest width without a note, compared once the note is shown.
    const int narrowest = window.minimumSizeHint().width();

    // 32 << 20 is 33554432 bytes of comment, which makes the hosts file that large while its one
    // entry stays the same.
    f.writeHosts("127.0.0.1 a.com\n# " + QByteArray(32 << 20, 'x') + "\n");
    // The controller is told of the change directly instead of waiting for the file watcher.
    window.controller().filesChanged();
    QVERIFY(panel->isVisible());
    QVERIFY2(panel->text().contains(QStringLiteral("hosts велик для Chromium")), qPrintable(panel->text()));
    // The size note sits to the right of the note panel.
    QVERIFY(panel->geometry().left() >= window.notePanel()->geometry().right());
    QVERIFY2(panel->toolTip().startsWith(QStringLiteral("<qt>")), qPrintable(panel->toolTip()));
    QVERIFY2(panel->toolTip().contains(QStringLiteral("в обход блокировки")), qPrintable(panel->toolTip()));
    // A note never makes the window wider than it can be without one.
    QCOMPARE(window.minimumSizeHint().width(), narrowest);

    f.writeHosts("127.0.0.1 a.com\n");
    window.controller().filesChanged();
    QVERIFY(!panel->isVisible());
    // With the note gone, the tool tip falls back to the status bar's click hint.
    QCOMPARE(panel->toolTip(), QStringLiteral("Щелчок: перечитать сохранённый список"));
}

void MainWindowTest::lastColumnStretches()
{
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    qt::MainWindow& window = f.start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QHeaderView* header = window.list()->horizontalHeader();
    // Retried until layout settles; the two sections then fill the viewport exactly.
    QTRY_COMPARE(header->sectionSize(0) + header->sectionSize(1), window.list()->viewport()->width());
    // The first column keeps its 250 pixels, and the second takes the rest.
    QCOMPARE(header->sectionSize(0), 250);
    QVERIFY(header->sectionSize(1) > 150);
    // Clicks on the header do not sort or select.
    QCOMPARE(header->sectionsClickable(), false);
}

void MainWindowTest::windowResizesAndMaximises()
{
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    qt::MainWindow& window = f.start();
    QVERIFY(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    // The first size is also the least, as the next line checks.
    QCOMPARE(window.size(), QSize(447, 392));
    QCOMPARE(window.minimumSize(), QSize(447, 392));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView* list = window.list();
    const QSize firstList = list->size();
    QHeaderView* header = list->horizontalHeader();
    QToolButton* exit = button(window, "exitButton");

    // Larger: the list takes all the room; the status bar stays at the bottom, the title
    // panel's buttons at the right edge, the last column reaches the list's edge.
    window.resize(700, 560);
    // The list grows by exactly what the window grew: 700 - 447 = 253 and 560 - 392 = 168.
    QTRY_COMPARE(list->size(), firstList + QSize(253, 168));
    QCOMPARE(window.statusBar()->geometry().bottom(), window.height() - 1);
    // The exit button's right edge stays 7 pixels inside the right edge, at 693.
    QCOMPARE(exit->mapTo(&window, QPoint(exit->width(), 0)).x(), 700 - 7);
    QTRY_COMPARE(header->sectionSize(0) + header->sectionSize(1), list->viewport()->width());

    // Never smaller than the first size.
    window.resize(300, 200);
    // A resize below the least is held at 447x392, and the list returns to its first size.
    QTRY_COMPARE(window.size(), QSize(447, 392));
    QCOMPARE(list->size(), firstList);

    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    QTRY_VERIFY(list->width() > firstList.width() && list->height() > firstList.height());
    QCOMPARE(window.statusBar()->geometry().bottom(), window.height() - 1);
}

void MainWindowTest::placeIsKeptForTheNextStart()
{
    WindowFixture f;
    // Each run is a new window from the same fixture, destroyed at the end, so what one run leaves
    // is what the next starts from.
    const auto run = [&f](const std::function<void(qt::MainWindow&)>& act) {
        qt::MainWindow& window = f.start();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        act(window);
        f.window.reset();
    };
    QRect placed;
    run([&](qt::MainWindow& window) {
        // A normal geometry different from the first size, so restoring it can be told apart from
        // the default.
        window.setGeometry(60, 50, 600, 450);
        QTRY_COMPARE(window.size(), QSize(600, 450));
        placed = window.geometry();
    });
    run([&](qt::MainWindow& window) {
        // The second start comes back at the place the first one left.
        QTRY_COMPARE(window.geometry(), placed);
        window.showMaximized();
        QTRY_VERIFY(window.isMaximized());
    });
    // Maximised it comes back maximised, and restored it takes its place before.
    run([&](qt::MainWindow& window) {
        QTRY_VERIFY(window.isMaximized());
        window.showNormal();
        // After starting maximised, restoring goes back to the normal geometry kept from the first
        // run.
        QTRY_COMPARE(window.geometry(), placed);
    });
}

void MainWindowTest::adsStripPlaceKeepsTheStatusBarAtTheBottom()
{
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    qt::MainWindow& window = f.start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QFrame* panel = window.adsPanel();
    QTableView* list = window.list();
    QWidget* statusBar = window.statusBar();
    // Maps a widget's bottom edge, one pixel past its last row, into window coordinates.
    const auto bottomOf = [&](QWidget* w) { return w->mapTo(&window, QPoint(0, w->height())).y(); };

    // Hidden: the list reaches down to the status bar, no gap where the strip was.
    window.adsLayout({false, 0, 0, 0, 0});
    QApplication::processEvents();
    QVERIFY(panel->isHidden());
    QCOMPARE(window.size(), QSize(447, 392));
    QCOMPARE(window.minimumSize(), QSize(447, 392));
    QCOMPARE(statusBar->geometry().bottom(), window.height() - 1);
    // At most two pixels between the list's bottom and the status bar's top.
    QVERIFY(statusBar->geometry().top() - bottomOf(list) <= 2);

    // Back, wider and taller: the window grows to the size it is given, its least now.
    window.adsLayout({true, 600, 100, 608, 428});
    QApplication::processEvents();
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->size(), QSize(600, 100));
    // At x = 4 the 600-pixel panel leaves 4 pixels on each side of the 608-pixel window.
    QCOMPARE(panel->x(), 4);
    QCOMPARE(window.size(), QSize(608, 428));
    QCOMPARE(window.minimumSize(), QSize(608, 428));
    QCOMPARE(statusBar->geometry().bottom(), window.height() - 1);
    // The panel ends right where the status bar begins.
    QCOMPARE(bottomOf(panel) + 1, statusBar->geometry().top());
    // The title panel's link and buttons keep their distance from the right edge.
    QToolButton* exit = button(window, "exitButton");
    QCOMPARE(exit->mapTo(&window, QPoint(exit->width(), 0)).x(), 608 - 7);
}

void MainWindowTest::closeHidesToTray()
{
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n127.0.0.1 b.com\n");
    qt::MainWindow& window = f.start();
    showActive(window);

    // close returns false because the close is refused and the window only hides.
    QVERIFY(!window.close());

    QVERIFY(!window.isVisible());
    // The tray tip carries the blocked count, 2 for a.com and b.com.
    QCOMPARE(window.trayIcon()->toolTip(), QStringLiteral("Vorlentix [Сайтов заблокировано: 2]"));
    // The tray menu's default entry brings it back, restored.
    QAction* show = window.trayMenu()->defaultAction();
    QVERIFY(show != nullptr);
    QCOMPARE(show->text(), QStringLiteral("Показать окно"));
    // Triggering the default action shows the window again, not left minimised.
    show->trigger();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QVERIFY(f.messages.empty());
}

void MainWindowTest::closeWithoutATray_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<app::Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<bool>("applied");
    using A = app::Answer;
    QTest::newRow("tray: hidden, edits kept for later") << true << true << A::Cancel << false << false << false;
    QTest::newRow("no tray: ends") << false << false << A::Cancel << false << true << false;
    QTest::newRow("no tray, edits, Да: applied, ends") << false << true << A::Yes << true << true << true;
    QTest::newRow("no tray, edits, Нет: ends, nothing written") << false << true << A::No << true << true << false;
    QTest::newRow("no tray, edits, Отмена: stays") << false << true << A::Cancel << true << false << false;
}

// Alt+F4 and the frame's close button: where no tray shows the icon, hiding would leave
// nothing to bring the window back by, so the program ends, asking first about edits.
void MainWindowTest::closeWithoutATray()
{
    QFETCH(bool, tray);
    QFETCH(bool, edited);
    QFETCH(app::Answer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, ended);
    QFETCH(bool, applied);
    WindowFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    // Whether a tray is available, and the answer the fixture gives to any question asked.
    f.tray = tray;
    f.answer = answer;
    qt::MainWindow& window = f.start();
    showActive(window);
    if (edited) {
        f.editorScript = typing("mine.com");
        // The add leaves an unapplied row, which is what makes closing ask.
        window.controller().addClicked();
    }

    // close returns false in every row, even when the program ends.
    QVERIFY(!window.close());

    // At most one question, and only without a tray and with an edit.
    QCOMPARE(f.questions.size(), std::size_t(asked ? 1 : 0));
    QCOMPARE(f.quits, ended ? 1 : 0);
    QCOMPARE(f.hosts().contains("127.0.0.1 mine.com"), applied);
    // Hidden to the tray, or still there after "Отмена"; an ended program's window is
    // gone with its event loop.
    if (!ended)
        QCOMPARE(window.isVisible(), !tray);
}

void MainWindowTest::questionBoxAnswers_data()
{
    QTest::addColumn<QString>("act");
    QTest::addColumn<app::Answer>("expected");
    QTest::newRow("Да") << QStringLiteral("Да") << app::Answer::Yes;
    QTest::newRow("Нет") << QStringLiteral("Нет") << app::Answer::No;
    QTest::newRow("Отмена") << QStringLiteral("Отмена") << app::Answer::Cancel;
    QTest::newRow("Return: the default") << QStringLiteral("Return") << app::Answer::Yes;
    QTest::newRow("Escape") << QStringLiteral("Escape") << app::Answer::Cancel;
    QTest::newRow("the frame's close") << QStringLiteral("close") << app::Answer::Cancel;
}

// The real box the program asks with.
void MainWindowTest::questionBoxAnswers()
{
    QFETCH(QString, act);
    QFETCH(app::Answer, expected);
    QStringList buttons;
    QString shown;
    // ask blocks in the box's own event loop, so a timer polling every 5 ms finds the box and acts
    // on it from inside that loop.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Nothing is done until a visible message box is the active modal widget.
        if (!box || !box->isVisible())
            return;
        // Stopping first means the box is read and answered only once.
        poll.stop();
        shown = box->windowTitle() + QLatin1Char('|') + box->text();
        for (QAbstractButton* each : box->buttons())
            buttons << each->text();
        if (act == QLatin1String("Return"))
            QTest::keyClick(box, Qt::Key_Return);
        else if (act == QLatin1String("Escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else if (act == QLatin1String("close"))
            box->close();
        else
            for (QAbstractButton* each : box->buttons())
                if (each->text() == act)
                    each->click();
    });
    poll.start();

    const app::Answer answer
        = qt::realDialogs().ask(nullptr, {"Vorlentix", "Применить изменения?\n<b>a.com</b>", app::Severity::None, false});

    QCOMPARE(answer, expected);
    QCOMPARE(shown, QStringLiteral("Vorlentix|Применить изменения?\n<b>a.com</b>"));
    // Sorted, because the order of the buttons depends on the platform's style.
    buttons.sort();
    // Exactly three buttons; Return picks Да as the default, and Escape or the frame's close give
    // Отмена.
    QCOMPARE(buttons, (QStringList {"Да", "Нет", "Отмена"}));
}

void MainWindowTest::minimiseHides()
{
    WindowFixture f;
    // No files are written, so the tray tip shows the bare title without a count.
    qt::MainWindow& window = f.start();
    showActive(window);

    // Setting the minimised state goes through the window's own handling, as a click on the
    // frame's button would.
    window.setWindowState(Qt::WindowMinimized);

    // Hidden, and out of the minimised state, so nothing of it stays on screen.
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(!window.isMinimized());
    QCOMPARE(window.trayIcon()->toolTip(), QStringLiteral("Vorlentix"));
    // Showing it again brings the window back restored rather than minimised.
    window.controller().showWindowClicked();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
}

void MainWindowTest::othersWritesShowInTheWindow_data()
{
    QTest::addColumn<bool>("keeper");
    QTest::addColumn<bool>("swapped");
    QTest::newRow("keeper, written in place") << true << false;
    QTest::newRow("keeper, swapped in whole") << true << true;
    QTest::newRow("root's window, written in place") << false << false;
    QTest::newRow("root's window, swapped in whole") << false << true;
}

// The keeper (or root's tool) writes what another client asked for: the window shows it beside
// the user's row not applied yet, and its apply carries both.
void MainWindowTest::othersWritesShowInTheWindow()
{
    QFETCH(bool, keeper);
    QFETCH(bool, swapped);
    WindowFixture f;
    // Used only in the keeper rows, where the window is not admin and applies go to this keeper
    // instead of being written directly.
    auto recording = std::make_shared<RecordingKeeper>();
    if (keeper) {
        f.admin = false;
        f.keeper = recording;
    }
    f.writeHosts("127.0.0.1 a.com\n");
    f.writeSiteList("a.com=hosts\n");
    qt::MainWindow& window = f.start();
    // The window watches the files, which is how writes by others reach it.
    QVERIFY(window.filesWatcher() != nullptr);
    QCOMPARE(f.rows(), (QStringList {"a.com|" + kMarker + "|x"}));
    // The user's row, not applied yet.
    f.editorScript = typing("mine.com");
    window.controller().addClicked();

    // Written twice, as one apply does.
    const auto writeAs = [&](const QString& path, const QByteArray& bytes) {
        if (!swapped) {
            WindowFixture::write(path, bytes);
            return;
        }
        WindowFixture::write(path + ".new", bytes);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + ".new", path));
    };
    // Two rounds, so the second proves the window still follows the files after the first write,
    // including a swap.
    for (const char* second : {"b.com", "c.com"}) {
        writeAs(f.hostsPath(), QByteArray("127.0.0.1 a.com\n127.0.0.1 ") + second + "\n");
        writeAs(f.siteListPath(), QByteArray("a.com=hosts\n") + second + "=hosts\n");
        // Retried while the watcher's notice arrives; the unapplied mine.com stays after the other
        // client's rows.
        QTRY_COMPARE(f.rows(), (QStringList {"a.com|" + kMarker + "|x", QString::fromLatin1(second) + "|" + kMarker + "|x",
                                             "mine.com|" + kMarker + "|x"}));
    }
    // mine.com blocks nothing until it is applied.
    QCOMPARE(window.countsPanel()->text(), QStringLiteral("Сайтов: 3, заблокировано: 2"));

    window.controller().applyClicked();
    QCOMPARE(f.messageTexts().back(), q(text::kSaved));
    // The apply carries the last write by the other client, with c.com, plus the user's mine.com.
    const std::string applied = "a.com=hosts\nc.com=hosts\nmine.com=hosts\n";
    if (keeper) {
        // The keeper got this list exactly once; since it writes nothing, the file on disk still
        // holds the other client's last write.
        QCOMPARE(recording->lists, std::vector<std::string> {applied});
        QCOMPARE(f.read(f.siteListPath()), QByteArray("a.com=hosts\nc.com=hosts\n"));
    } else {
        // As admin the window writes the site list file itself.
        QCOMPARE(f.read(f.siteListPath()), QByteArray::fromStdString(applied));
    }
}

// Creates the application object and runs every test slot; the moc include supplies the
// meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
