// The site editor opened by the main window's add and edit commands.
#include "ui_fixture.h"

#include "blocklist/messages.h"
#include "ui/skin.h"

#include <QApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

using namespace vorlentix;
using namespace vorlentix::test;

namespace {

// Numbers 1 to 4 map to sRadioButton1..4; any other number, 0 included, gives sRadioButton4.
QRadioButton* choice(TEditF& dialog, int number)
{
    switch (number) {
    case 1: return dialog.sRadioButton1;
    case 2: return dialog.sRadioButton2;
    case 3: return dialog.sRadioButton3;
    default: return dialog.sRadioButton4;
    }
}

// Returns the number of the first checked choice, or 0 when none is checked.
int chosen(TEditF& dialog)
{
    for (int n : {1, 2, 3, 4})
        if (choice(dialog, n)->isChecked())
            return n;
    return 0;
}

// The leading space is part of the expected label text.
const QString kPermanentText =
    QStringLiteral(" Сайт будет заблокирован навсегда, даже когда Vorlentix не будет запущен");

} // namespace

class TestEditForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { applySkin(*qApp); }

    void add_data();
    void add();
    void cancelChangesNothingAndAddStartsFresh();
    void refusesControlCharacters_data();
    void refusesControlCharacters();
    void edit_data();
    void edit();
    void editOfUnreadableEntry_data();
    void editOfUnreadableEntry();
    void editWithoutSelectionOpensNothing();
    void doubleClickOnList_data();
    void doubleClickOnList();
    void choiceTexts_data();
    void choiceTexts();
    void enterAndEscapePressNoButton();
    void browseButton_data();
    void browseButton();
};

void TestEditForm::add_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("status");

    const QDate d(2030, 4, 25);
    const QTime t(18, 30);
    QTest::newRow("http:// comes off") << "http://example.com" << 1 << d << t
                                       << "example.com|" + kMarker + "|x" << "Сайтов: 2, заблокировано: 2";
    QTest::newRow("upper-case prefix stays") << "HTTP://example.com" << 1 << d << t
                                             << "HTTP://example.com|" + kMarker + "|x" << "Сайтов: 2, заблокировано: 2";
    QTest::newRow("https stays") << "https://example.com" << 1 << d << t
                                 << "https://example.com|" + kMarker + "|x" << "Сайтов: 2, заблокировано: 2";
    QTest::newRow("only the prefix: empty site") << "http://" << 1 << d << t << "|" + kMarker + "|x"
                                                 << "Сайтов: 2, заблокировано: 2";
    QTest::newRow("a site already listed") << "a.com" << 1 << d << t << "a.com|" + kMarker + "|x"
                                           << "Сайтов: 2, заблокировано: 2";
    QTest::newRow("temporary") << "t.com" << 2 << d << t << "t.com|25.04.2030 18:30|x"
                               << "Сайтов: 2, заблокировано: 2";
    // A temporary end already past is added but not counted as blocked: the status shows 1 blocked
    // of 2.
    QTest::newRow("temporary, already over") << "t.com" << 2 << QDate(2024, 4, 25) << QTime(11, 59)
                                             << "t.com|25.04.2024 11:59|x" << "Сайтов: 2, заблокировано: 1";
    // The switched-off row ends in a space instead of "x" and is not counted as blocked.
    QTest::newRow("switched off") << "o.com" << 4 << d << t << "o.com|" + kMarker + "| "
                                  << "Сайтов: 2, заблокировано: 1";
}

// The hosts file already blocks a.com, so the new site lands as the second row.
void TestEditForm::add()
{
    QFETCH(QString, site);
    QFETCH(int, choice);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, row);
    QFETCH(QString, status);
    UiFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    TForm1& form = f.start();
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);
    QString caption;
    QWidget* focus = nullptr;
    // The callback records the caption and focus as the dialog opens, then fills every field and
    // presses OK.
    f.whenEditorOpens([&](TEditF& dialog) {
        caption = dialog.windowTitle();
        focus = dialog.focusWidget();
        dialog.eSite->setText(site);
        ::choice(dialog, choice)->setChecked(true);
        dialog.eDate2->setDate(date);
        dialog.eTime2->setTime(time);
        dialog.bOk->click();
    });

    form.tbAddClick();

    QVERIFY(f.editorOpened);
    // After OK the dialog object still exists in the fixture but is hidden.
    QVERIFY(!f.editor->isVisible());
    QCOMPARE(caption, QStringLiteral("Добавление сайта"));
    QCOMPARE(focus, f.editor->eSite);
    QCOMPARE(f.rows(), (QStringList{"a.com|" + kMarker + "|x", row}));
    QCOMPARE(form.sbPanel0->text(), status);
    // One reload request per add.
    QCOMPARE(ads.count(), 1);
    // Nothing is written until the changes are applied.
    QCOMPARE(f.hosts(), QByteArray("127.0.0.1 a.com\n"));
    QCOMPARE(f.siteList(), QByteArray("<missing>"));
}

// First run: sBitBtn2 closes the dialog without adding, yet a reload request is still made. Second
// run: the next add must open with every field reset rather than keeping the cancelled values.
void TestEditForm::cancelChangesNothingAndAddStartsFresh()
{
    UiFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    TForm1& form = f.start();
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);
    f.whenEditorOpens([](TEditF& dialog) {
        dialog.eSite->setText(QStringLiteral("x.com"));
        dialog.sRadioButton2->setChecked(true);
        dialog.eDate2->setDate(QDate(2031, 1, 2));
        dialog.eTime2->setTime(QTime(3, 4));
        dialog.sBitBtn2->click();
    });
    form.tbAddClick();
    QCOMPARE(f.rows(), QStringList{"a.com|" + kMarker + "|x"});
    QCOMPARE(ads.count(), 1);

    // The fresh date and time come from this clock with seconds dropped: 07:08:59 shows as 07:08.
    f.now = LocalDateTime{2024, 5, 6, 7, 8, 59};
    int opened = 0;
    f.whenEditorOpens([&](TEditF& dialog) {
        opened = chosen(dialog);
        QVERIFY(dialog.eSite->text().isEmpty());
        QCOMPARE(dialog.eDate2->date(), QDate(2024, 5, 6));
        QCOMPARE(dialog.eTime2->time(), QTime(7, 8));
        // Choice 1 is checked on opening, so the end group is disabled and the permanent text
        // shown.
        QVERIFY(!dialog.sGroupBox2->isEnabled());
        QCOMPARE(dialog.sLabel1->text(), kPermanentText);
    });
    // Ins in the list, modifiers or not, is "Добавить".
    QTest::keyClick(form.List, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(opened, 1);
    // Nothing is added because this callback presses no OK.
    QCOMPARE(f.rows().size(), 1);
}

void TestEditForm::refusesControlCharacters_data()
{
    QTest::addColumn<QString>("site");
    QTest::newRow("line feed") << QStringLiteral("a.com\nb.com");
    QTest::newRow("carriage return") << QStringLiteral("a.com\rb.com");
    QTest::newRow("NUL") << QString(QStringLiteral("a.com") + QChar(0) + QStringLiteral("b.com"));
}

void TestEditForm::refusesControlCharacters()
{
    QFETCH(QString, site);
    UiFixture f;
    f.writeHosts("");
    TForm1& form = f.start();
    bool openAfterOk = false;
    QString kept;
    f.whenEditorOpens([&](TEditF& dialog) {
        dialog.eSite->setText(QStringLiteral("http://") + site);
        dialog.bOk->click();
        openAfterOk = dialog.isVisible();
        kept = dialog.eSite->text();
    });

    form.tbAddClick();

    QVERIFY(openAfterOk);
    // The prefix is gone from the field even though the site was refused.
    QCOMPARE(kept, site);
    QVERIFY(f.rows().isEmpty());
    QCOMPARE(f.boxes.boxes.size(), std::size_t(1));
    const RecordedBox& box = f.boxes.boxes.front();
    QCOMPARE(box.text, QString::fromUtf8(text::kSiteHasControlChars.data(),
                                         qsizetype(text::kSiteHasControlChars.size())));
    QCOMPARE(box.caption, QStringLiteral("Vorlentix"));
    QCOMPARE(box.owner, f.editor.get());
}

void TestEditForm::edit_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("opensWith");
    QTest::addColumn<QString>("dateShown");
    QTest::addColumn<QString>("timeShown");
    QTest::addColumn<int>("choose"); // 0: leave the choice
    QTest::addColumn<QString>("site"); // empty: leave the site
    QTest::addColumn<QString>("row");

    // The first use of the dialog shows the start-up date and 00:00 for a permanent entry.
    QTest::newRow("permanent, switched off")
        << QByteArray("a.com=hosts") << 1 << "25.04.2024" << "00:00" << 4 << "" << "a.com|" + kMarker + "| ";
    // The end fields still hold what they showed on opening, so the new temporary row ends at
    // 25.04.2024 00:00.
    QTest::newRow("permanent made temporary with the fields as they were")
        << QByteArray("a.com=hosts") << 1 << "25.04.2024" << "00:00" << 2 << "" << "a.com|25.04.2024 00:00|x";
    // Saved without its seconds: 18:30:15 becomes 18:30.
    QTest::newRow("temporary with seconds, OK unchanged")
        << QByteArray("t.com=25.04.2030 18:30:15") << 2 << "25.04.2030" << "18:30" << 0 << ""
        << "t.com|25.04.2030 18:30|x";
    // The switched-off entry's text is kept as written, seconds included.
    QTest::newRow("switched-off temporary keeps its text")
        << QByteArray("t.com=_25.04.2030 18:30:15") << 4 << "25.04.2030" << "18:30" << 0 << ""
        << "t.com|25.04.2030 18:30:15| ";
    QTest::newRow("temporary made permanent under a new site")
        << QByteArray("t.com=25.04.2030 18:30") << 2 << "25.04.2030" << "18:30" << 1 << "http://n.com"
        << "n.com|" + kMarker + "|x";
    QTest::newRow("switched-off permanent switched on")
        << QByteArray("a.com=_hosts") << 4 << "25.04.2024" << "00:00" << 1 << "" << "a.com|" + kMarker + "|x";
}

// The list holds z.com first and the line under test second, so the double click on row 1 opens
// the tested entry.
void TestEditForm::edit()
{
    QFETCH(QByteArray, line);
    QFETCH(int, opensWith);
    QFETCH(QString, dateShown);
    QFETCH(QString, timeShown);
    QFETCH(int, choose);
    QFETCH(QString, site);
    QFETCH(QString, row);
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("z.com=hosts\n" + line + "\n");
    TForm1& form = f.start();
    QSignalSpy ads(&form, &TForm1::adsReloadRequested);
    int opened = 0;
    bool groupEnabled = false;
    QString caption, siteShown, date, time;
    f.whenEditorOpens([&](TEditF& dialog) {
        opened = chosen(dialog);
        groupEnabled = dialog.sGroupBox2->isEnabled();
        caption = dialog.windowTitle();
        siteShown = dialog.eSite->text();
        date = dialog.eDate2->text();
        time = dialog.eTime2->text();
        if (choose != 0)
            ::choice(dialog, choose)->setChecked(true);
        if (!site.isEmpty())
            dialog.eSite->setText(site);
        dialog.bOk->click();
    });
    // The window must be shown and exposed for visualRect and the mouse events to reach the row.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // A double click as the window system delivers it: a click, then press and double click.
    const QPoint second = form.List->visualRect(form.model().index(1, 1)).center();
    QTest::mouseClick(form.List->viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(form.List->viewport(), Qt::LeftButton, {}, second);

    QVERIFY(f.editorOpened);
    QCOMPARE(caption, QStringLiteral("Редактирование"));
    QCOMPARE(form.Mode, QStringLiteral("Edit"));
    // The site field shows the site the form keeps in old.
    QCOMPARE(siteShown, form.old);
    QCOMPARE(opened, opensWith);
    QCOMPARE(groupEnabled, opensWith == 2);
    QCOMPARE(date, dateShown);
    QCOMPARE(time, timeShown);
    QCOMPARE(f.rows(), (QStringList{"z.com|" + kMarker + "|x", row}));
    // Unlike an add, an edit requests no reload.
    QCOMPARE(ads.count(), 0);
    // The site-list file is unchanged: the edit is not written yet.
    QCOMPARE(f.siteList(), "z.com=hosts\n" + line + "\n");
}

void TestEditForm::editOfUnreadableEntry_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("no date") << QByteArray("soon") << "'soon' is not a valid date and time";
    QTest::newRow("date without a time") << QByteArray("25.04.2030") << "'25.04.2030' is not a valid time";
    QTest::newRow("blank before hosts") << QByteArray(" hosts") << "' hosts' is not a valid date and time";
    QTest::newRow("no such day") << QByteArray("31.02.2030 10:00")
                                 << "'31.02.2030 10:00' is not a valid date and time";
}

// After "x.com=_" the entry is switched off and its text shown as it stands; editing must read
// that text as a date and time, fails, and shows one error instead of the dialog. Mode and old are
// set before the failure and stay set.
void TestEditForm::editOfUnreadableEntry()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    UiFixture f;
    f.writeHosts("");
    f.writeSiteList("x.com=_" + text + "\n");
    TForm1& form = f.start();
    f.whenEditorOpens([](TEditF& dialog) { dialog.bOk->click(); });
    // The edit command needs a selected row.
    form.selectRow(0);

    form.tbEditClick();

    QVERIFY(!f.editorOpened);
    QCOMPARE(f.boxes.errors(), QStringList{error});
    QCOMPARE(f.rows(), QStringList{"x.com|" + QString::fromUtf8(text) + "| "});
    QCOMPARE(form.Mode, QStringLiteral("Edit"));
    QCOMPARE(form.old, QStringLiteral("x.com"));
}

// With no row selected, edit opens nothing, sets no Mode and shows no message.
void TestEditForm::editWithoutSelectionOpensNothing()
{
    UiFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    TForm1& form = f.start();
    f.whenEditorOpens([](TEditF& dialog) { dialog.bOk->click(); });

    form.tbEditClick();

    QVERIFY(!f.editorOpened);
    QVERIFY(form.Mode.isEmpty());
    QVERIFY(f.boxes.boxes.empty());
}

void TestEditForm::doubleClickOnList_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opens");
    QTest::newRow("left button") << int(Qt::LeftButton) << true;
    QTest::newRow("right button") << int(Qt::RightButton) << false;
    QTest::newRow("middle button") << int(Qt::MiddleButton) << false;
}

// Only a left double click on a row opens the editor; other buttons leave Mode empty.
void TestEditForm::doubleClickOnList()
{
    QFETCH(int, button);
    QFETCH(bool, opens);
    UiFixture f;
    f.writeHosts("127.0.0.1 a.com\n");
    TForm1& form = f.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.selectRow(0);
    f.whenEditorOpens([](TEditF&) {});

    const QPoint row = form.List->visualRect(form.model().index(0, 1)).center();
    // As the window system delivers it: a click, then press and double click.
    QTest::mouseClick(form.List->viewport(), Qt::MouseButton(button), {}, row);
    QTest::mouseDClick(form.List->viewport(), Qt::MouseButton(button), {}, row);

    QCOMPARE(f.editorOpened, opens);
    QCOMPARE(form.Mode, opens ? QStringLiteral("Edit") : QString());
}

void TestEditForm::choiceTexts_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("endGroup");
    QTest::newRow("permanent") << 1 << kPermanentText << false;
    QTest::newRow("temporary")
        << 2 << QStringLiteral(" Сайт будет заблокирован до определенной даты, при условии что Vorlentix будет запущен")
        << true;
    QTest::newRow("switched off") << 4 << QStringLiteral(" Сайт будет находиться в списке, но не будет заблокирован")
                                  << false;
}

// Works on the fixture's editor directly, without opening it. The third choice is disabled and the
// first checked on creation; passing through choice 2 with a date set shows the date is kept
// whichever choice follows.
void TestEditForm::choiceTexts()
{
    QFETCH(int, choice);
    QFETCH(QString, text);
    QFETCH(bool, endGroup);
    UiFixture f;
    f.start();
    TEditF& dialog = *f.editor;
    QVERIFY(!dialog.sRadioButton3->isEnabled());
    QVERIFY(dialog.sRadioButton1->isChecked());
    dialog.sRadioButton2->setChecked(true);
    dialog.eDate2->setDate(QDate(2030, 1, 2));

    ::choice(dialog, choice)->setChecked(true);

    // Each choice has its own explanation, with a leading space.
    QCOMPARE(dialog.sLabel1->text(), text);
    QCOMPARE(dialog.sGroupBox2->isEnabled(), endGroup);
    QCOMPARE(dialog.eDate2->date(), QDate(2030, 1, 2));
}

// Return, keypad Enter and Escape, in the site field or on the dialog itself, neither accept nor
// close it.
void TestEditForm::enterAndEscapePressNoButton()
{
    UiFixture f;
    f.writeHosts("");
    TForm1& form = f.start();
    bool stillOpen = false;
    f.whenEditorOpens([&](TEditF& dialog) {
        dialog.eSite->setText(QStringLiteral("k.com"));
        QTest::keyClick(dialog.eSite, Qt::Key_Return);
        QTest::keyClick(dialog.eSite, Qt::Key_Enter);
        QTest::keyClick(dialog.eSite, Qt::Key_Escape);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        stillOpen = dialog.isVisible();
    });

    form.tbAddClick();

    QVERIFY(stillOpen);
    QVERIFY(f.rows().isEmpty());
}

void TestEditForm::browseButton_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("empty field") << "" << QStringList{} << "" << QStringList{"Вы не ввели адрес сайта"};
    QTest::newRow("plain site") << "example.com/a" << QStringList{"http://example.com/a"} << "example.com/a"
                                << QStringList{};
    QTest::newRow("http:// comes off the field") << "http://example.com" << QStringList{"http://example.com"}
                                                 << "example.com" << QStringList{};
    QTest::newRow("only the prefix: opens the bare prefix") << "http://" << QStringList{"http://"} << ""
                                                            << QStringList{};
}

// Triggers the browse action on the fixture's editor, then checks the opened addresses, the field
// text and the messages.
void TestEditForm::browseButton()
{
    QFETCH(QString, site);
    QFETCH(QStringList, opened);
    QFETCH(QString, fieldAfter);
    QFETCH(QStringList, messages);
    UiFixture f;
    f.start();
    TEditF& dialog = *f.editor;
    dialog.eSite->setText(site);

    dialog.eSiteButton->trigger();

    QCOMPARE(f.opened, opened);
    QCOMPARE(dialog.eSite->text(), fieldAfter);
    QCOMPARE(f.boxes.texts(), messages);
    // Every message uses the Vorlentix caption and no icon; with no message the loop checks
    // nothing.
    for (const RecordedBox& box : f.boxes.boxes) {
        QCOMPARE(box.caption, QStringLiteral("Vorlentix"));
        QCOMPARE(box.icon, MessageIcon::None);
    }
}

QTEST_MAIN(TestEditForm)
#include "tst_edit_form.moc"
