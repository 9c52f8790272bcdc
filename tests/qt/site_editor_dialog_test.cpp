// The site editor dialog over the editor's logic: the fields it draws, the choices, the
// keys, and a refused site.
#include "window_fixture.h"

#include "app/app_texts.h"
#include "blocklist/messages.h"
#include "qt/skin.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

using namespace vorlentix;
using namespace vorlentix::test;

namespace {

// Builds the QString from an explicit byte count, so the view needs no terminating NUL and an
// embedded NUL byte stays in the result.
QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Each slot builds its own fixture, opens the real dialog through the main window's add or edit
// command, and reads or drives it from a callback while it is open; the values are compared only
// after the command returns.
class SiteEditorDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qt::applySkin(*qApp); }

    void drawsTheEditorsState_data();
    void drawsTheEditorsState();
    void choicesSetExplanationAndEndGroup_data();
    void choicesSetExplanationAndEndGroup();
    void enterIsOkEscapeIsCancel_data();
    void enterIsOkEscapeIsCancel();
    void refusedSiteKeepsTheDialogOpen();
    void temporaryEndFromTheFields();
    void weeklyByKeyboard();
    void weeklyWithoutADayKeepsTheDialogOpen();
};

// Each row gives one site-list line, the choice expected to be checked, and the date and time
// texts expected in the end fields. Only the temporary line carries its own date; the other rows
// expect the same date and 00:00.
void SiteEditorDialogTest::drawsTheEditorsState_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    // The stored seconds are not shown: 18:30:15 appears as 18:30 in the time field.
    QTest::newRow("temporary") << QByteArray("t.com=25.04.2030 18:30:15") << "temporary" << "25.04.2030" << "18:30";
    // The leading underscore is what separates this row from the next: "_hosts" opens on the off
    // choice, "hosts" on permanent.
    QTest::newRow("switched-off permanent") << QByteArray("a.com=_hosts") << "off" << "25.04.2024" << "00:00";
    QTest::newRow("permanent") << QByteArray("a.com=hosts") << "permanent" << "25.04.2024" << "00:00";
    // The seven-character mask is compared with dayCheck(0)..dayCheck(6) in that order, and
    // "22:00-07:00" with the from and to fields.
    QTest::newRow("weekly") << QByteArray("w.com=weekly 0000011 22:00-07:00") << "regular" << "25.04.2024" << "00:00";
}

void SiteEditorDialogTest::drawsTheEditorsState()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, choice);
    QFETCH(QString, date);
    QFETCH(QString, time);
    // Empty hosts and a one-line site list, so row 0 of the window is the line under test.
    WindowFixture f;
    f.writeHosts("");
    f.writeSiteList(line + "\n");
    qt::MainWindow& window = f.start();
    // Captured inside the callback because the dialog's widgets are only read while it is open;
    // the QCOMPAREs run after editClicked returns.
    QString caption, site, shownDate, shownTime, explanation, chosen;
    bool endEnabled = false, regularOffered = false, weeklyEnabled = false;
    QString days, range;
    QWidget* focus = nullptr;
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        caption = dialog.windowTitle();
        site = dialog.siteField()->text();
        shownDate = dialog.dateField()->text();
        shownTime = dialog.timeField()->text();
        explanation = dialog.explanation()->text();
        endEnabled = dialog.endGroup()->isEnabled();
        weeklyEnabled = dialog.weeklyGroup()->isEnabled();
        // Turns the seven day boxes into a string such as "1111100" so it can be compared with the
        // mask in the weekly line.
        for (int day = 0; day < 7; ++day)
            days += dialog.dayCheck(day)->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        range = dialog.fromField()->text() + QLatin1Char('-') + dialog.toField()->text();
        // The first checked button in this order decides the name; "none" is reported if no choice
        // is checked at all.
        chosen = dialog.temporaryChoice()->isChecked() ? "temporary"
            : dialog.regularChoice()->isChecked()      ? "regular"
            : dialog.offChoice()->isChecked()          ? "off"
            : dialog.permanentChoice()->isChecked()    ? "permanent"
                                                       : "none";
        // Looks the button up by its visible text among all child radios rather than through
        // regularChoice(); if no radio has that text, regularOffered stays false and the QVERIFY
        // below fails.
        for (QRadioButton* radio : dialog.findChildren<QRadioButton*>())
            if (radio->text() == QStringLiteral("Регулярная"))
                regularOffered = radio->isEnabled();
        focus = QApplication::focusWidget();
    });
    // The edit command works on the selected row, so row 0 is selected first.
    window.selectRow(0);
    window.controller().editClicked();

    QCOMPARE(caption, QStringLiteral("Редактирование"));
    // The site field must show the part of the line before '=', e.g. "w.com" for the weekly row.
    QCOMPARE(site, QString::fromLatin1(line.left(line.indexOf('='))));
    QCOMPARE(chosen, choice);
    // The end group is enabled for the temporary row only.
    QCOMPARE(endEnabled, choice == "temporary");
    QCOMPARE(shownDate, date);
    QCOMPARE(shownTime, time);
    // The dialog's explanation must be the text the editor logic reports for the same state.
    QCOMPARE(explanation, q(window.controller().editor().explanation()));
    QVERIFY(regularOffered);
    QCOMPARE(weeklyEnabled, choice == "regular");
    // A weekly row opens its rule; the others show the preset.
    QCOMPARE(days, choice == "regular" ? QStringLiteral("0000011") : QStringLiteral("1111100"));
    QCOMPARE(range, choice == "regular" ? QStringLiteral("22:00-07:00") : QStringLiteral("09:00-18:00"));
    // The dialog object is still a child of the window after the command returns, so its site
    // field can be compared with the focus recorded while it was open.
    QCOMPARE(focus, static_cast<QWidget*>(window.findChild<qt::SiteEditorDialog*>()->siteField()));
}

void SiteEditorDialogTest::choicesSetExplanationAndEndGroup_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<bool>("endGroup");
    // The lock box: offered for a temporary or recurring block only.
    QTest::addColumn<bool>("lockBox");
    QTest::newRow("permanent") << "permanent" << q(app::windowText::kPermanentExplanation) << false << false;
    QTest::newRow("temporary") << "temporary" << q(app::windowText::kTemporaryExplanation) << true << true;
    QTest::newRow("recurring") << "regular" << q(app::windowText::kRegularExplanation) << false << true;
    QTest::newRow("switched off") << "off" << q(app::windowText::kOffExplanation) << false << false;
}

// Adds a new site, passes through the temporary choice with a date set, then really clicks the
// row's choice and records the explanation, the end group, the kept date and the lock box.
void SiteEditorDialogTest::choicesSetExplanationAndEndGroup()
{
    QFETCH(QString, choice);
    QFETCH(QString, explanation);
    QFETCH(bool, endGroup);
    QFETCH(bool, lockBox);
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    QString shown;
    // Both start opposite to the expected value, so a callback that never runs fails the
    // comparisons instead of passing by default.
    bool enabled = !endGroup;
    bool lockOffered = !lockBox;
    bool locked = false;
    QDate keptDate;
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        // Through temporary first, with a date set: the date survives the switch.
        dialog.temporaryChoice()->click();
        dialog.dateField()->setDate(QDate(2030, 1, 2));
        QRadioButton* radio = choice == "permanent" ? dialog.permanentChoice()
            : choice == "temporary"                 ? dialog.temporaryChoice()
            : choice == "regular"                   ? dialog.regularChoice()
                                                    : dialog.offChoice();
        // A mouse press 8 pixels from the left edge at mid-height, so the choice changes through
        // the radio's own mouse handling and not through click().
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
        shown = dialog.explanation()->text();
        enabled = dialog.endGroup()->isEnabled();
        keptDate = dialog.dateField()->date();
        lockOffered = dialog.lockCheck()->isEnabled();
        QCOMPARE(dialog.lockCheck()->text(), q(app::windowText::kLockCheck));
        // The box is clicked only when enabled; reading editor().lock() afterwards shows that the
        // tick reaches the editor logic, so locked is expected true exactly where the box is
        // offered.
        if (lockOffered)
            dialog.lockCheck()->click();
        locked = window.controller().editor().lock();
    });
    window.controller().addClicked();
    QCOMPARE(shown, explanation);
    QCOMPARE(enabled, endGroup);
    QCOMPARE(lockOffered, lockBox);
    QCOMPARE(locked, lockBox);
    // The date set under temporary survives the switch to every other choice.
    QCOMPARE(keptDate, QDate(2030, 1, 2));
    // The dialog opened exactly once during the add command.
    QCOMPARE(f.editorRuns, 1);
}

void SiteEditorDialogTest::enterIsOkEscapeIsCancel_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("added");
    QTest::newRow("Return in the site field") << "site" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter in the site field") << "site" << int(Qt::Key_Enter) << true;
    QTest::newRow("Return on a choice") << "choice" << int(Qt::Key_Return) << true;
    QTest::newRow("Return in the time field") << "time" << int(Qt::Key_Return) << true;
    QTest::newRow("Space on OK") << "ok" << int(Qt::Key_Space) << true;
    QTest::newRow("Escape in the site field") << "site" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape on OK") << "ok" << int(Qt::Key_Escape) << false;
    QTest::newRow("Return on Cancel") << "cancel" << int(Qt::Key_Return) << false;
    QTest::newRow("Space on Cancel") << "cancel" << int(Qt::Key_Space) << false;
}

// Types k.com, moves focus to the named widget and presses one key. Return or Enter accepts from a
// field or a choice, Space presses the focused button, and Escape or any key on Cancel rejects.
void SiteEditorDialogTest::enterIsOkEscapeIsCancel()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, added);
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        QTest::keyClicks(dialog.siteField(), QStringLiteral("k.com"));
        // Cancel is taken as the last push button that is not okButton().
        QPushButton* cancel = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b != dialog.okButton())
                cancel = b;
        QWidget* target = focus == "site" ? static_cast<QWidget*>(dialog.siteField())
            : focus == "choice"           ? static_cast<QWidget*>(dialog.permanentChoice())
            : focus == "time"             ? static_cast<QWidget*>(dialog.timeField())
            : focus == "ok"               ? static_cast<QWidget*>(dialog.okButton())
                                          : static_cast<QWidget*>(cancel);
        target->setFocus();
        // The key goes to whatever widget actually holds focus after setFocus, as a real key press
        // would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    });
    window.controller().addClicked();
    // The dialog is closed after both accepting and rejecting.
    QVERIFY(!f.stillOpen);
    // «также www.k.com» is on by default.
    const QStringList both {"k.com|" + kMarker + "|x", "www.k.com|" + kMarker + "|x"};
    // An accepted add gives two rows, the site and its www form; a rejected one gives none.
    QCOMPARE(f.rows(), added ? both : QStringList {});
    QVERIFY(f.messages.empty());
}

void SiteEditorDialogTest::refusedSiteKeepsTheDialogOpen()
{
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    QString kept, selected;
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        dialog.siteField()->setText(QStringLiteral("http://a.com") + QChar(0) + QStringLiteral("b.com"));
        dialog.okButton()->setFocus();
        // Return on the focused OK button, so the refusal comes through the normal accept path.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        kept = dialog.siteField()->text();
        selected = dialog.siteField()->selectedText();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.siteField()));
    });
    window.controller().addClicked();
    QVERIFY(f.stillOpen);
    QCOMPARE(kept, QStringLiteral("a.com") + QChar(0) + QStringLiteral("b.com"));
    // The whole remaining text is selected, ready to be retyped.
    QCOMPARE(selected, kept);
    QVERIFY(f.rows().isEmpty());
    // Exactly one message, the control-character one.
    QCOMPARE(f.messageTexts(), QStringList {q(text::kSiteHasControlChars)});
    // Owned by the dialog, so it comes up over it.
    QCOMPARE(f.owners.front(), static_cast<QWidget*>(window.findChild<qt::SiteEditorDialog*>()));
}

void SiteEditorDialogTest::temporaryEndFromTheFields()
{
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        QTest::keyClicks(dialog.siteField(), QStringLiteral("http://t.com"));
        // wwwCheck starts ticked, so this click unticks it and only t.com is added.
        dialog.wwwCheck()->click(); // that site alone
        dialog.temporaryChoice()->click();
        dialog.dateField()->setDate(QDate(2030, 4, 25));
        dialog.timeField()->setTime(QTime(18, 30));
        dialog.okButton()->click();
    });
    window.controller().addClicked();
    QVERIFY(!f.stillOpen);
    // The date and time typed in the fields become the row's end, without seconds.
    QCOMPARE(f.rows(), QStringList {"t.com|25.04.2030 18:30|x"});
}

// Everything by keyboard: untick the www row, arrow to "Регулярная", Tab to the days, the
// preset, the two times, and Enter.
void SiteEditorDialogTest::weeklyByKeyboard()
{
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    QString label;
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        QTest::keyClicks(dialog.siteField(), QStringLiteral("n.com"));
        label = dialog.wwwCheck()->text();
        // Each key goes to the widget focused at that moment, so every step follows the dialog's
        // real Tab order.
        const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
        // One Tab from the site field lands on the www box.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.wwwCheck()));
        // Space unticks the www box.
        key(Qt::Key_Space);
        key(Qt::Key_Tab);
        // From where Tab lands among the choices, two Down arrows move the check to regularChoice,
        // which also enables the weekly group.
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QVERIFY(dialog.regularChoice()->isChecked());
        QVERIFY(dialog.weeklyGroup()->isEnabled());
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.dayCheck(0)));
        // The preset starts as 1111100, so Space on day 0 turns Monday off.
        key(Qt::Key_Space); // Monday off
        // Each day box is one Tab stop: six Tabs go from dayCheck(0) to dayCheck(6).
        for (int i = 0; i < 6; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.dayCheck(6)));
        // With Monday off and Sunday on the mask is 0111101, which the row shows as "Вт-Пт, Вс".
        key(Qt::Key_Space); // Sunday on
        key(Qt::Key_Tab);
        // One Tab stop lies between dayCheck(6) and fromField, hence two Tabs.
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.fromField()));
        // Up on the hour section of the preset 09:00.
        key(Qt::Key_Up); // 10:00
        key(Qt::Key_Tab); // to the minutes, then on to "до"
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.toField()));
        // Down on the hour section of the preset 18:00.
        key(Qt::Key_Down); // 17:00
        // Return accepts the whole dialog from the time field.
        key(Qt::Key_Return);
    });
    window.controller().addClicked();
    QVERIFY(!f.stillOpen);
    // The www box's label is built from the typed site.
    QCOMPARE(label, QStringLiteral("также www.n.com"));
    QCOMPARE(f.rows(), QStringList {"n.com|Вт-Пт, Вс 10:00-17:00|x"});
    // No message was shown along the way.
    QVERIFY(f.messages.empty());
}

// The preset ticks days 0 to 4 only, so clicking those five leaves no day at all; Return from the
// site field is then refused.
void SiteEditorDialogTest::weeklyWithoutADayKeepsTheDialogOpen()
{
    WindowFixture f;
    f.writeHosts("");
    qt::MainWindow& window = f.start();
    f.runRealEditor([&](qt::SiteEditorDialog& dialog) {
        QTest::keyClicks(dialog.siteField(), QStringLiteral("n.com"));
        dialog.regularChoice()->click();
        for (int day = 0; day < 5; ++day)
            dialog.dayCheck(day)->click();
        QTest::keyClick(dialog.siteField(), Qt::Key_Return);
        // The days are what to correct.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.dayCheck(0)));
    });
    window.controller().addClicked();
    QVERIFY(f.stillOpen);
    QVERIFY(f.rows().isEmpty());
    QCOMPARE(f.messageTexts(), QStringList {QStringLiteral("Не выбран ни один день недели.")});
}

// QTEST_MAIN creates the application and runs every private slot; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(SiteEditorDialogTest)
#include "site_editor_dialog_test.moc"
