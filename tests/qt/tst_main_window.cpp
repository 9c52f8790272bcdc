// The main window driven through its handlers: start-up, repair, delete, apply, clear,
// reload, recount, the minute tick, the tray and the first showing.
#include "ui_fixture.h"

#include "app/vars.h"
#include "blocklist/messages.h"
#include "ui/link_label.h"
#include "ui/skin.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

using namespace vorlentix;
using namespace vorlentix::test;

namespace {

// Converts a UTF-8 view such as a message constant to a QString. The size is passed explicitly, so
// the view need not end in a null. The results are compared with recorded box texts.
QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The header that apply and tick writes put above the kept hosts lines, as the expected contents
// in the tables show.
const QByteArray kApplyHeader = "# File is edited using the Vorlentix\n# https://vorlentix.example/\n\n";
// The header a clear puts at the top instead, so after a clear the expected hosts contents begin
// with this text and not with the apply header.
const QByteArray kClearHeader =
    "# Файл отредактирован с помощью программы Vorlentix\n# https://vorlentix.example/\n\n";
// Stands for "no such file" in the tables.
const QByteArray kNone = "<missing>";
// A folder in place of the file: it exists but cannot be read.
const QByteArray kFolder = "<folder>";

// Lays out one table cell on disk. The folder marker makes a directory at the path, and the
// missing marker writes nothing at all. Any other content, empty included, is written as it
// stands, so an empty cell gives an empty file rather than no file.
void place(const QString& path, const QByteArray& content)
{
    if (content == kFolder)
        QDir().mkpath(path);
    else if (content != kNone)
        UiFixture::write(path, content);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Applies the skin once for the whole run, before any fixture builds a window.
    void initTestCase()
    {
        applySkin(*qApp);
    }

    void startUp_data();
    void startUp();
    void checkBoxHandlerAttachedAfterFailedLoad();
    void repairWritesMinimalHostsFile();
    void deleteRow_data();
    void deleteRow();
    void apply_data();
    void apply();
    void clearKeepsListAndSiteList();
    void statusBarClickReloadsSavedList();
    void statusBarClickNeedsLeftButtonOverBar_data();
    void statusBarClickNeedsLeftButtonOverBar();
    void checkBoxRecounts();
    void tick_data();
    void tick();
    void tickDoesNotStackMessageBoxes();
    void closeToTrayAndBack();
    void minimiseHidesWithoutBalloon();
    void aboutBox();
    void updArgumentGivenTwice();
    void balloonTextsAreCut();
    void homePageOpensInBrowser();
};

// Each row gives the hosts file and the site list on disk before start. It then gives the expected
// list rows, the first status panel text and the error-box texts once start has run.
void TestMainWindow::startUp_data()
{
    QTest::addColumn<QByteArray>("hosts");
    QTest::addColumn<QByteArray>("siteList");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("errors");

    // Neither the localhost line nor the commented-out line becomes a row, so a single row with
    // one blocked site results.
    QTest::newRow("hosts sites, no site list")
        << QByteArray("127.0.0.1 example.com\n127.0.0.1 localhost\n# 127.0.0.1 off.com\n") << kNone
        << QStringList{"example.com|" + kMarker + "|x"} << "Сайтов: 1, заблокировано: 1" << QStringList{};
    // The rows keep the site list's order, and the site found only in the hosts file comes last.
    // All four count as sites, but only two count as blocked.
    QTest::newRow("merge: file rows first, hosts-only sites appended")
        << QByteArray("127.0.0.1 a.com\n127.0.0.1 g.com\n")
        << QByteArray("a.com=_hosts\nb.com=25.04.2030 18:30\nc.com=25.04.2020 10:00\n")
        << QStringList{"a.com|" + kMarker + "| ", "b.com|25.04.2030 18:30|x",
                       "c.com|25.04.2020 10:00|x", "g.com|" + kMarker + "|x"}
        << "Сайтов: 4, заблокировано: 2" << QStringList{};
    // The matching hosts line does not turn the dated row into a marker row; its date text stays.
    QTest::newRow("a temporary entry the hosts file blocks stays temporary")
        << QByteArray("127.0.0.1 t.com\n") << QByteArray("t.com=25.04.2030 18:30\n")
        << QStringList{"t.com|25.04.2030 18:30|x"} << "Сайтов: 1, заблокировано: 1" << QStringList{};
    // Two spaces between address and name still match the site list entry, so no second row
    // appears.
    QTest::newRow("aligned hosts line matches the trimmed file site")
        << QByteArray("127.0.0.1  e.com\n") << QByteArray("e.com=hosts\n")
        << QStringList{"e.com|" + kMarker + "|x"} << "Сайтов: 1, заблокировано: 1" << QStringList{};
    QTest::newRow("empty site list keeps the hosts sites")
        << QByteArray("127.0.0.1 g.com\n") << QByteArray("")
        << QStringList{"g.com|" + kMarker + "|x"} << "Сайтов: 1, заблокировано: 1" << QStringList{};
    // With neither file present, one error row stands in. It counts as a site but not as blocked,
    // and no box is shown.
    QTest::newRow("no hosts file: the error entry")
        << kNone << kNone
        << QStringList{"Error [File not found]|Щелкните по ошибке чтобы устранить ее| "}
        << "Сайтов: 1, заблокировано: 0" << QStringList{};
    QTest::newRow("no hosts file: the site list replaces the error entry")
        << kNone << QByteArray("a.com=hosts\n")
        << QStringList{"a.com|" + kMarker + "|x"} << "Сайтов: 1, заблокировано: 1" << QStringList{};
    // A directory in place of the hosts file yields no row of its own and no error box; only the
    // site list's entry shows.
    QTest::newRow("unreadable hosts file is passed over silently")
        << kFolder << QByteArray("a.com=hosts\n")
        << QStringList{"a.com|" + kMarker + "|x"} << "Сайтов: 1, заблокировано: 1" << QStringList{};
    // The hosts reading recounted before the merge; the failed recount keeps that text.
    QTest::newRow("unreadable enabled text: error report, hosts count stays")
        << QByteArray("127.0.0.1 a.com\n") << QByteArray("x.com=soon\n")
        << QStringList{"x.com|soon|x", "a.com|" + kMarker + "|x"} << "Сайтов: 1, заблокировано: 1"
        << QStringList{"'soon' is not a valid date and time"};
}

// Places both files, starts the form and checks the rows, the status, the errors, the buttons, the
// untouched files and the timers against the table.
void TestMainWindow::startUp()
{
    QFETCH(QByteArray, hosts);
    QFETCH(QByteArray, siteList);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    QFETCH(QStringList, errors);
    UiFixture f;
    place(f.hostsPath(), hosts);
    place(f.siteListPath(), siteList);

    TForm1& form = f.start();

    QCOMPARE(f.rows(), rows);
    QCOMPARE(form.sbPanel0->text(), status);
    QCOMPARE(f.boxes.errors(), errors);
    // The box count equals the error count, so start showed no message other than the expected
    // errors.
    QCOMPARE(f.boxes.boxes.size(), static_cast<std::size_t>(errors.size()));
    // The rows decide the buttons that need one; nothing is written at start.
    QCOMPARE(form.tbDel->isEnabled(), !rows.isEmpty());
    QCOMPARE(form.tbEdit->isEnabled(), !rows.isEmpty());
    QCOMPARE(form.tbClear->isEnabled(), !rows.isEmpty());
    // Reading a folder gives the missing marker, so the folder row expects that marker rather than
    // its own.
    QCOMPARE(UiFixture::read(f.hostsPath()), hosts == kFolder ? QByteArray("<missing>") : hosts);
    QCOMPARE(f.siteList(), siteList == kFolder ? QByteArray("<missing>") : siteList);
    // Both timers run at one minute, 60000 ms, as soon as start returns.
    QCOMPARE(form.TimerCheck->interval(), 60000);
    QCOMPARE(form.TimerAds->interval(), 60000);
    QVERIFY(form.TimerCheck->isActive() && form.TimerAds->isActive());
    // Start leaves the global WinDir equal to the fixture's folder.
    QCOMPARE(WinDir, f.winDir());
}

// An empty hosts file and a site list with an unreadable text give one error at start. Switching
// row 0 off afterwards still recounts to one site and none blocked, and it adds no second error.
// This shows the checkbox handling survives the failed load.
void TestMainWindow::checkBoxHandlerAttachedAfterFailedLoad()
{
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("x.com=soon\n");
    TForm1& form = f.start();
    QCOMPARE(f.boxes.errors().size(), 1);

    f.tick(0, false);

    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 1, заблокировано: 0"));
    QCOMPARE(f.boxes.errors().size(), 1);
}

// With no files the start gives the single error row. Selecting it and pressing edit writes a
// hosts file holding only the localhost line and empties the list.
void TestMainWindow::repairWritesMinimalHostsFile()
{
    UiFixture f;
    TForm1& form = f.start();
    QCOMPARE(f.rows().size(), 1);
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);

    form.selectRow(0);
    form.tbEditClick();

    QCOMPARE(f.hosts(), QByteArray("127.0.0.1       localhost\n"));
    QVERIFY(f.rows().isEmpty());
    QCOMPARE(form.sbPanel1->text(), QStringLiteral("Ошибка устранена"));
    // No recount after the repair.
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 1, заблокировано: 0"));
    // The delete button keeps the enabled state that start gave it, even though the list is now
    // empty.
    QVERIFY(form.tbDel->isEnabled());
    QVERIFY(f.boxes.boxes.empty());
    // The repair neither opens the editor nor requests an ads reload.
    QVERIFY(!f.editorOpened);
    QCOMPARE(ads.count(), 0);
}

void TestMainWindow::deleteRow_data()
{
    // A value of -1 leaves the list unselected.
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("key"); // 0: the tool button
    QTest::addColumn<int>("presses");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status");

    const QString a = "a.com|" + kMarker + "|x";
    const QString b = "b.com|" + kMarker + "|x";
    // The button removes the selected second row, leaving a.com.
    QTest::newRow("button, second row") << 1 << 0 << 1 << QStringList{a} << "Сайтов: 1, заблокировано: 1";
    // Shift+Delete pressed on the list removes the selected first row, the same as the button
    // does.
    QTest::newRow("Del key with Shift") << 0 << int(Qt::Key_Delete) << 1 << QStringList{b}
                                        << "Сайтов: 1, заблокировано: 1";
    // With no selection nothing is removed and the status keeps its count.
    QTest::newRow("nothing selected") << -1 << 0 << 1 << QStringList{a, b} << "Сайтов: 2, заблокировано: 2";
    // The deleted row leaves no selection behind, so the next press has nothing to delete.
    QTest::newRow("Del key twice") << 0 << int(Qt::Key_Delete) << 2 << QStringList{b}
                                   << "Сайтов: 1, заблокировано: 1";
    // A second button press, like the second Del press, finds no selection and removes nothing
    // more.
    QTest::newRow("button twice") << 0 << 0 << 2 << QStringList{b} << "Сайтов: 1, заблокировано: 1";
}

// Both rows come from the site list. The note put into the second panel shows whether a delete
// recounted, since a recount clears it.
void TestMainWindow::deleteRow()
{
    QFETCH(int, selected);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\nb.com=hosts\n");
    TForm1& form = f.start();
    form.sbPanel1->setText(QStringLiteral("note"));
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);
    if (selected >= 0)
        form.selectRow(selected);

    for (int i = 0; i < presses; ++i) {
        if (key != 0)
            QTest::keyClick(form.List, Qt::Key(key), Qt::ShiftModifier);
        else
            form.tbDelClick();
    }

    QCOMPARE(f.rows(), rows);
    QCOMPARE(form.sbPanel0->text(), status);
    // Without a selection nothing recounts, so the note stays.
    QCOMPARE(form.sbPanel1->text().isEmpty(), selected >= 0);
    // Every press requests one ads reload, whether or not it removed a row.
    QCOMPARE(ads.count(), presses);
    QCOMPARE(form.selectedRow(), -1);
    // Deleting only changes the list; the site list file keeps both entries.
    QCOMPARE(f.siteList(), QByteArray("a.com=hosts\nb.com=hosts\n"));
}

// Columns: both files before the apply, whether the hosts file is read-only, the rights, both
// files afterwards, the box texts, and the number of ads reloads.
void TestMainWindow::apply_data()
{
    QTest::addColumn<QByteArray>("hosts");
    QTest::addColumn<QByteArray>("siteList");
    QTest::addColumn<bool>("readOnlyHosts");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QByteArray>("hostsAfter");
    QTest::addColumn<QByteArray>("siteListAfter");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("adsReloads");

    // Five entries: a permanent one on and off, a dated one on and off, and an older dated one.
    // There is no final line break, which the save then adds.
    const QByteArray five = "a.com=hosts\nb.com=_hosts\nc.com=25.04.2030 18:30\nd.com=_25.04.2030 18:30\n"
                            "e.com=25.04.2020 18:30";
    // Only a.com and c.com get hosts lines. The underscore entries are switched off, and the older
    // dated e.com gets none.
    QTest::newRow("enabled permanent and pending rows get lines")
        << QByteArray("") << five << false << true
        << kApplyHeader + "127.0.0.1 a.com\n127.0.0.1 c.com\n" << five + "\n"
        << QStringList{q(text::kSaved)} << 1;
    QTest::newRow("other lines of the hosts file are kept")
        << QByteArray("127.0.0.1 localhost\n10.0.0.1 intranet\n") << QByteArray("a.com=hosts")
        << false << true
        << kApplyHeader + "127.0.0.1 localhost\n10.0.0.1 intranet\n127.0.0.1 a.com\n"
        << QByteArray("a.com=hosts\n") << QStringList{q(text::kSaved)} << 1;
    // An empty list still writes the header and reports success.
    QTest::newRow("empty list") << QByteArray("") << QByteArray("") << false << true << kApplyHeader
                                << QByteArray("") << QStringList{q(text::kSaved)} << 1;
    // An unreadable text stops the apply before either file is written, and the ads reload is not
    // requested.
    QTest::newRow("unreadable text: nothing written, error report")
        << QByteArray("") << QByteArray("x.com=_soon") << false << true << QByteArray("")
        << QByteArray("x.com=_soon") << QStringList{"'soon' is not a valid date and time"} << 0;
    // With the hosts file read-only the site list is still saved, and the warning replaces the
    // success message.
    QTest::newRow("read-only hosts file: site list saved, warning")
        << QByteArray("10.0.0.1 intranet\n") << QByteArray("a.com=hosts") << true << true
        << QByteArray("10.0.0.1 intranet\n") << QByteArray("a.com=hosts\n")
        << QStringList{q(text::kSaveFailed)} << 1;
    // Without rights neither file changes, yet one ads reload is still requested.
    QTest::newRow("no administrator rights")
        << QByteArray("") << QByteArray("a.com=hosts") << false << false << QByteArray("")
        << QByteArray("a.com=hosts") << QStringList{q(text::kAdminRequired)} << 1;
}

void TestMainWindow::apply()
{
    QFETCH(QByteArray, hosts);
    QFETCH(QByteArray, siteList);
    QFETCH(bool, readOnlyHosts);
    QFETCH(bool, admin);
    QFETCH(QByteArray, hostsAfter);
    QFETCH(QByteArray, siteListAfter);
    QFETCH(QStringList, messages);
    QFETCH(int, adsReloads);
    UiFixture f;
    f.writeHosts(hosts);
    f.writeSiteList(siteList);
    if (readOnlyHosts)
        QFile::setPermissions(f.hostsPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TForm1& form = f.start();
    // Start must show no box, so every text compared later comes from the apply alone.
    QVERIFY(f.boxes.boxes.empty());
    // The rights are set only after start, so start itself ran with the fixture's default.
    f.admin = admin;
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);

    form.tbApplyClick();

    QCOMPARE(f.hosts(), hostsAfter);
    QCOMPARE(f.siteList(), siteListAfter);
    QCOMPARE(f.boxes.texts(), messages);
    // Every apply message is owned by the form. front() needs at least one box, which every table
    // row expects.
    QCOMPARE(f.boxes.boxes.front().owner, &form);
    QCOMPARE(ads.count(), adsReloads);
    // Each message has its own caption and icon; only the rights message uses the error icon.
    if (messages.front() == q(text::kSaved)) {
        QCOMPARE(f.boxes.boxes.front().caption, QStringLiteral("О программе"));
        QCOMPARE(f.boxes.boxes.front().icon, MessageIcon::Information);
    } else if (messages.front() == q(text::kSaveFailed)) {
        QCOMPARE(f.boxes.boxes.front().caption, QStringLiteral("Предупреждение"));
        QCOMPARE(f.boxes.boxes.front().icon, MessageIcon::Information);
    } else if (messages.front() == q(text::kAdminRequired)) {
        QCOMPARE(f.boxes.boxes.front().caption, QStringLiteral("Внимание"));
        QCOMPARE(f.boxes.boxes.front().icon, MessageIcon::Error);
    }
}

void TestMainWindow::clearKeepsListAndSiteList()
{
    UiFixture f;
    f.writeHosts("127.0.0.1 a.com\n10.0.0.1 intranet\n");
    f.writeSiteList("a.com=hosts\nb.com=_hosts\n");
    TForm1& form = f.start();
    const QStringList rows = f.rows();
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);

    form.tbClearClick();

    QCOMPARE(f.hosts(), kClearHeader + "10.0.0.1 intranet\n127.0.0.1  localhost\n");
    QCOMPARE(f.rows(), rows);
    QCOMPARE(f.siteList(), QByteArray("a.com=hosts\nb.com=_hosts\n"));
    // Two sites and one blocked, because b.com is switched off with its underscore.
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 2, заблокировано: 1"));
    QCOMPARE(f.boxes.texts(), QStringList{q(text::kCleared)});
    QCOMPARE(f.boxes.boxes.front().caption, QStringLiteral("О программе"));
    QCOMPARE(f.boxes.boxes.front().icon, MessageIcon::Information);
    QCOMPARE(ads.count(), 1);

    // The next apply writes the list's lines back after the kept ones.
    form.tbApplyClick();
    // The localhost line written by the clear now counts as a kept line, and a.com's line follows
    // it.
    QCOMPARE(f.hosts(), kApplyHeader + "10.0.0.1 intranet\n127.0.0.1  localhost\n127.0.0.1 a.com\n");
}

// Switches a.com off and removes b.com from the model. It then clicks the first panel and expects
// the saved list back with both rows on.
void TestMainWindow::statusBarClickReloadsSavedList()
{
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\nb.com=hosts\n");
    TForm1& form = f.start();
    f.tick(0, false);
    // Removing through the model does not recount, so the status still reads two sites with one
    // blocked.
    f.form->model().removeEntry(1);
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 2, заблокировано: 1"));

    QTest::mouseClick(form.sbPanel0, Qt::LeftButton);

    QCOMPARE(f.rows(), (QStringList{"a.com|" + kMarker + "|x", "b.com|" + kMarker + "|x"}));
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 2, заблокировано: 2"));
    QVERIFY(f.boxes.boxes.empty());

    // Without administrator rights the list stays and only the message shows.
    f.admin = false;
    // Switches b.com off first, so its row shows whether the click reloaded anything.
    f.tick(1, false);
    // Calls the handler directly; without rights it shows only the rights message and leaves the
    // switched-off row as it is.
    form.sbBottomClick();
    QCOMPARE(f.rows().last(), "b.com|" + kMarker + "| ");
    QCOMPARE(f.boxes.texts(), QStringList{q(text::kAdminRequired)});
}

void TestMainWindow::statusBarClickNeedsLeftButtonOverBar_data()
{
    // Columns: the mouse button, whether the release lands over the panel, and whether a reload is
    // expected.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("releasedOverBar");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("left button") << int(Qt::LeftButton) << true << true;
    QTest::newRow("right button") << int(Qt::RightButton) << true << false;
    QTest::newRow("middle button") << int(Qt::MiddleButton) << true << false;
    QTest::newRow("left button let go elsewhere") << int(Qt::LeftButton) << false << false;
}

// Row 0 is switched off first, so a reload shows up as its x coming back.
void TestMainWindow::statusBarClickNeedsLeftButtonOverBar()
{
    QFETCH(int, button);
    QFETCH(bool, releasedOverBar);
    QFETCH(bool, reloads);
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\n");
    TForm1& form = f.start();
    f.tick(0, false);
    const QPoint inside = form.sbPanel0->rect().center();

    QTest::mousePress(form.sbPanel0, Qt::MouseButton(button), {}, inside);
    // A release at y -40 lies above the panel, outside its rect, so even the left button does not
    // count as a click.
    QTest::mouseRelease(form.sbPanel0, Qt::MouseButton(button), {},
                        releasedOverBar ? inside : QPoint(inside.x(), -40));

    QCOMPARE(f.rows(), QStringList{"a.com|" + kMarker + (reloads ? "|x" : "| ")});
}

// Three rows: a permanent one, a switched-off one with an unreadable text, and a dated one; the
// dated one and the permanent one count as blocked.
void TestMainWindow::checkBoxRecounts()
{
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("a.com=hosts\nx.com=_soon\nt.com=25.04.2030 18:30\n");
    TForm1& form = f.start();
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 3, заблокировано: 2"));

    // Switching off the dated row drops the blocked count to one, and the global BlockedCount
    // follows the status.
    f.tick(2, false);
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 3, заблокировано: 1"));
    QCOMPARE(BlockedCount, 1);

    // Switching on a row whose text does not read: the error report, the old status.
    f.tick(1, true);
    QCOMPARE(f.boxes.errors(), QStringList{"'soon' is not a valid date and time"});
    QCOMPARE(form.sbPanel0->text(), QStringLiteral("Сайтов: 3, заблокировано: 1"));
    // The site list still ends with the dated entry without an underscore, although that row was
    // switched off.
    QVERIFY(f.siteList().endsWith("t.com=25.04.2030 18:30\n"));
}

void TestMainWindow::tick_data()
{
    // Columns: both files before the tick, the rights, and both files after one tick.
    QTest::addColumn<QByteArray>("hosts");
    QTest::addColumn<QByteArray>("siteList");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QByteArray>("hostsAfter");
    QTest::addColumn<QByteArray>("siteListAfter");

    // Site lists without a final line break: a write always adds one.
    QTest::newRow("pending temporary entry: both files written")
        << QByteArray("") << QByteArray("p.com=25.04.2030 18:30") << true
        << kApplyHeader + "127.0.0.1 p.com\n" << QByteArray("p.com=25.04.2030 18:30\n");
    // Switching the row off does not prevent the write for an entry still ahead; the hosts file
    // gets only the header.
    QTest::newRow("pending but switched off: written all the same")
        << QByteArray("") << QByteArray("p.com=_25.04.2030 18:30") << true << kApplyHeader
        << QByteArray("p.com=_25.04.2030 18:30\n");
    // An entry past its time loses its hosts line, leaving only the header, and the site list
    // gains its line break.
    QTest::newRow("expired entry with a hosts line: the line leaves")
        << QByteArray("127.0.0.1 t.com\n") << QByteArray("t.com=25.04.2024 11:00") << true
        << kApplyHeader << QByteArray("t.com=25.04.2024 11:00\n");
    // An expired entry with nothing to remove causes no write, so the site list keeps its missing
    // line break.
    QTest::newRow("expired entry without a line: nothing written")
        << QByteArray("") << QByteArray("t.com=25.04.2024 11:00") << true << QByteArray("")
        << QByteArray("t.com=25.04.2024 11:00");
    // Permanent entries alone give the tick nothing to write.
    QTest::newRow("permanent entries only: nothing written")
        << QByteArray("127.0.0.1 a.com\n") << QByteArray("a.com=hosts") << true
        << QByteArray("127.0.0.1 a.com\n") << QByteArray("a.com=hosts");
    QTest::newRow("no administrator rights: nothing written")
        << QByteArray("") << QByteArray("p.com=25.04.2030 18:30") << false << QByteArray("")
        << QByteArray("p.com=25.04.2030 18:30");
}

// Runs one tick against the table. It then removes the site list and ticks again to see whether
// work is still pending.
void TestMainWindow::tick()
{
    QFETCH(QByteArray, hosts);
    QFETCH(QByteArray, siteList);
    QFETCH(bool, admin);
    QFETCH(QByteArray, hostsAfter);
    QFETCH(QByteArray, siteListAfter);
    UiFixture f;
    f.writeHosts(hosts);
    f.writeSiteList(siteList);
    TForm1& form = f.start();
    f.admin = admin;

    form.TimerCheckTimer();

    QCOMPARE(f.hosts(), hostsAfter);
    QCOMPARE(f.siteList(), siteListAfter);
    QVERIFY(f.boxes.boxes.empty());

    // The write recounted, and a second tick after an expiry writes nothing more.
    QFile::remove(f.siteListPath());
    form.TimerCheckTimer();
    // Only an entry with the later date, when the rights allow it, writes again on the second
    // tick. The expired rows wrote once and then stopped.
    const bool pending = siteList.contains("2030") && admin;
    QCOMPARE(f.siteList() != "<missing>", pending);
}

// A read-only hosts file makes the tick's write fail with the warning. whileOpen runs while that
// box is shown and fires up to three nested ticks.
void TestMainWindow::tickDoesNotStackMessageBoxes()
{
    UiFixture f;
    f.writeHosts("10.0.0.1 intranet\n");
    QFile::setPermissions(f.hostsPath(), QFile::ReadOwner);
    f.writeSiteList("p.com=25.04.2030 18:30\n");
    TForm1& form = f.start();
    int ticksWhileOpen = 0;
    // The callback runs once per shown box, so the count tells how many boxes opened during the
    // nested ticks.
    f.boxes.whileOpen = [&](const RecordedBox&) {
        if (ticksWhileOpen++ < 3)
            form.TimerCheckTimer();
    };

    form.TimerCheckTimer();

    QCOMPARE(f.boxes.texts(), QStringList{q(text::kSaveFailed)});
    // A count of one means the nested ticks showed no box of their own while the first one was
    // open.
    QCOMPARE(ticksWhileOpen, 1);
    // Once the box is closed the next tick runs again.
    form.TimerCheckTimer();
    // A tick after the box has closed shows the warning again, making a second box.
    QCOMPARE(f.boxes.boxes.size(), std::size_t(2));
}

// Closing hides the window to the tray instead of closing it. Restoring brings it back, and the
// tray hint tracks the blocked count.
void TestMainWindow::closeToTrayAndBack()
{
    UiFixture f;
    f.writeHosts("127.0.0.1 a.com\n127.0.0.1 b.com\n");
    TForm1& form = f.start();
    form.show();
    // Before the first close the hint is the plain name with no count.
    QCOMPARE(form.JvTrayIcon1->toolTip(), QStringLiteral("Vorlentix"));

    // close() returns false because the close is refused.
    QVERIFY(!form.close());

    QVERIFY(!form.isVisible());
    // While hidden the ads timer stops, but the check timer keeps running.
    QVERIFY(!form.TimerAds->isActive());
    QVERIFY(form.TimerCheck->isActive());
    // The hint now carries the blocked count, which is two.
    QCOMPARE(form.JvTrayIcon1->toolTip(), QStringLiteral("Vorlentix [Сайтов заблокировано: 2]"));
    QCOMPARE(f.boxes.balloons.size(), std::size_t(1));
    QCOMPARE(f.boxes.balloons[0].title, QStringLiteral("Vorlentix"));
    QCOMPARE(f.boxes.balloons[0].text, QStringLiteral("Программа свернута в трей"));
    QCOMPARE(f.boxes.balloons[0].type, btNone);
    // The balloon shows for 2000 ms with no icon.
    QCOMPARE(f.boxes.balloons[0].ms, 2000);

    // Restoring from the tray menu shows the window and restarts the ads timer.
    form.N1Click();
    QVERIFY(form.isVisible());
    QVERIFY(form.TimerAds->isActive());
    // The hint keeps the count of the close until the next one.
    f.tick(0, false);
    QCOMPARE(form.JvTrayIcon1->toolTip(), QStringLiteral("Vorlentix [Сайтов заблокировано: 2]"));

    // Calling the close query directly also refuses the close. It refreshes the hint to the new
    // count of one and shows a second balloon, but no box.
    bool canClose = true;
    form.FormCloseQuery(canClose);
    QVERIFY(!canClose);
    QCOMPARE(form.JvTrayIcon1->toolTip(), QStringLiteral("Vorlentix [Сайтов заблокировано: 1]"));
    QCOMPARE(f.boxes.balloons.size(), std::size_t(2));
    QVERIFY(f.boxes.boxes.empty());
}

// Minimising hides the window, but it shows no balloon, keeps the ads timer running and leaves the
// hint without a count.
void TestMainWindow::minimiseHidesWithoutBalloon()
{
    UiFixture f;
    TForm1& form = f.start();
    form.show();

    form.setWindowState(Qt::WindowMinimized);

    // The hide follows the state change only after events are processed, so the check polls.
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(f.boxes.balloons.empty());
    QVERIFY(form.TimerAds->isActive());
    QCOMPARE(form.JvTrayIcon1->toolTip(), QStringLiteral("Vorlentix"));
    // Restoring from the tray also clears the minimised state.
    form.N1Click();
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
}

// The about item shows one information box owned by the form, and it also requests an ads reload.
void TestMainWindow::aboutBox()
{
    UiFixture f;
    TForm1& form = f.start();
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);

    form.N4->trigger();

    QCOMPARE(f.boxes.boxes.size(), std::size_t(1));
    const RecordedBox& box = f.boxes.boxes.front();
    QCOMPARE(box.caption, QStringLiteral("О программе"));
    QCOMPARE(box.icon, MessageIcon::Information);
    QCOMPARE(box.owner, &form);
    // The text breaks lines with \n only.
    QVERIFY(!box.text.contains(QLatin1Char('\r')));
    const QStringList lines = box.text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines[0], QStringLiteral("Vorlentix 1.1 Build 38"));
    QVERIFY(lines[1].isEmpty() && lines[4].isEmpty() && lines[6].isEmpty());
    QVERIFY(!lines[2].isEmpty() && !lines[3].isEmpty() && !lines[5].isEmpty() && !lines[7].isEmpty());
    QCOMPARE(ads.count(), 1);
}

void TestMainWindow::updArgumentGivenTwice()
{
    UiFixture f;
    // Four spellings of the upd flag differ in case and prefix, yet first showing yields exactly
    // two success boxes.
    f.arguments = QStringList{"vorlentix", "-upd", "-UPD", "/upd", "-upd"};
    TForm1& form = f.start();
    QSignalSpy check(&form, &TForm1::updateCheckRequested);
    QList<int> checksWhileOpen;
    // Records the spy count while each box is open, proving the update check has not yet been
    // requested.
    f.boxes.whileOpen = [&](const RecordedBox&) { checksWhileOpen << check.count(); };

    form.show();

    QCOMPARE(f.boxes.texts(), (QStringList{"Программа успешно обновлена!", "Программа успешно обновлена!"}));
    for (const RecordedBox& box : f.boxes.boxes) {
        // The success boxes have no owner and no icon.
        QCOMPARE(box.owner, nullptr);
        QCOMPARE(box.caption, QStringLiteral("Vorlentix"));
        QCOMPARE(box.icon, MessageIcon::None);
    }
    // The update check follows the messages.
    QCOMPARE(checksWhileOpen, (QList<int>{0, 0}));
    QCOMPARE(check.count(), 1);
    // The single check request carries true as its first argument.
    QCOMPARE(check.front().front().toBool(), true);

    // Coming back from the tray shows nothing and checks nothing.
    form.close();
    form.N1Click();
    QCOMPARE(f.boxes.boxes.size(), std::size_t(2));
    QCOMPARE(check.count(), 1);
}

void TestMainWindow::balloonTextsAreCut()
{
    UiFixture f;
    TForm1& form = f.start();

    // ShowBalloon cuts a 70-character title to 63 and a 300-character text to 255, while keeping
    // the type and the time.
    form.ShowBalloon(QString(70, QLatin1Char('t')), QString(300, QLatin1Char('x')), btWarning, 15000);

    QCOMPARE(f.boxes.balloons.size(), std::size_t(1));
    QCOMPARE(f.boxes.balloons[0].title.size(), 63);
    QCOMPARE(f.boxes.balloons[0].text.size(), 255);
    QCOMPARE(f.boxes.balloons[0].type, btWarning);
    QCOMPARE(f.boxes.balloons[0].ms, 15000);
}

void TestMainWindow::homePageOpensInBrowser()
{
    UiFixture f;
    TForm1& form = f.start();

    // The L1 action and a press on the link label each open the home page once through the
    // fixture's opener.
    form.L1->trigger();
    QTest::mousePress(form.sWebLabel1, Qt::LeftButton);

    QCOMPARE(f.opened, (QStringList{"https://vorlentix.example/", "https://vorlentix.example/"}));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
