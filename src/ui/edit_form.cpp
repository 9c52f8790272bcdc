/*
 * A modal dialog that edits one site entry in the main window's list. The constructor places every
 * widget at fixed pixel positions and wires the radio buttons so that only "Временная" enables the
 * end-of-block group, each choice also writing its explanation into sLabel1. The main window sets
 * its Mode to "Add" or "Edit", calls prepareAdd or prepareEdit, then exec; showEvent titles and
 * centres the dialog by that Mode. On OK, bOkClick checks the site, builds a SiteEntry from the
 * radios and the date and time fields, writes it into the main window's model, closes the dialog
 * and asks the main window to recount with Check.
 */
#include "ui/edit_form.h"

#include "app/vars.h"
#include "blocklist/block_session.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "online/qt_text.h"
#include "ui/main_window.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimeEdit>

namespace vorlentix {
namespace {

// An exact lower-case prefix, used both to strip the typed site and to build the address the globe
// button opens.
const QString kHttp = QStringLiteral("http://");

// In a Qt format string two single quotes stand for one literal quote, so an empty separator stays
// empty rather than becoming "''". A quote inside is doubled first: "." gives "'.'" and "'" gives
// "''''".
QString quoted(const std::string& literal)
{
    // Single quotes keep a separator from being read as a format letter.
    QString text = QString::fromStdString(literal);
    return text.isEmpty() ? text : QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// The date field shows two-digit day and month and a four-digit year in the user's order.
QString dateDisplayFormat(const DateFormat& format)
{
    // With "." as the separator and the day-month-year order, the result is "dd'.'MM'.'yyyy".
    const QString sep = quoted(format.dateSeparator);
    switch (format.order) {
    case DateFormat::Order::MonthDayYear: return QStringLiteral("MM") + sep + QStringLiteral("dd") + sep + QStringLiteral("yyyy");
    case DateFormat::Order::YearMonthDay: return QStringLiteral("yyyy") + sep + QStringLiteral("MM") + sep + QStringLiteral("dd");
    // Shares the last return with any value outside the three cases, so day-month-year is the
    // fallback.
    case DateFormat::Order::DayMonthYear: break;
    }
    return QStringLiteral("dd") + sep + QStringLiteral("MM") + sep + QStringLiteral("yyyy");
}

// Sizes the label to its text, then sets its right edge at `right`. For example, with right 49 and
// a 30-pixel text, x is 19 and the width is 30. The label belongs to `parent`.
QLabel* label(const QString& text, QWidget* parent, int right, int top, int height)
{
    auto* l = new QLabel(text, parent);
    l->adjustSize();
    l->setGeometry(right - l->width(), top, l->width(), height);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

} // namespace

TEditF::TEditF(TForm1& form) : QDialog(&form), form_(form)
{
    // Title and close button only; CustomizeWindowHint keeps the other default frame buttons off.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Редактирование"));
    setModal(true);
    // The fixed size keeps the absolute geometries below in place.
    setFixedSize(448, 209);

    eSite = new QLineEdit(this);
    eSite->setObjectName(QStringLiteral("eSite"));
    eSite->setGeometry(53, 16, 380, 21);
    eSite->setPlaceholderText(QStringLiteral("Введите здесь адрес сайта"));
    // The globe action sits at the field's trailing end and opens the typed site through
    // eSiteButtonClick.
    eSiteButton = eSite->addAction(QIcon(QStringLiteral(":/icons/globe.svg")), QLineEdit::TrailingPosition);
    connect(eSiteButton, &QAction::triggered, this, &TEditF::eSiteButtonClick);
    QLabel* siteLabel = label(QStringLiteral("Сайт:"), this, 49, 16, 21);
    siteLabel->setBuddy(eSite);

    sGroupBox3 = new QGroupBox(QStringLiteral("Блокировка"), this);
    sGroupBox3->setAlignment(Qt::AlignHCenter);
    sGroupBox3->setGeometry(53, 43, 164, 114);
    sRadioButton1 = new QRadioButton(QStringLiteral("Постоянная (hosts)"), sGroupBox3);
    sRadioButton1->setGeometry(16, 22, 140, 19);
    sRadioButton2 = new QRadioButton(QStringLiteral("Временная"), sGroupBox3);
    sRadioButton2->setGeometry(16, 42, 120, 19);
    sRadioButton3 = new QRadioButton(QStringLiteral("Регулярная"), sGroupBox3);
    sRadioButton3->setGeometry(16, 64, 120, 19);
    sRadioButton3->setEnabled(false); // shown, never offered
    sRadioButton4 = new QRadioButton(QStringLiteral("Отключена"), sGroupBox3);
    sRadioButton4->setGeometry(16, 86, 120, 19);
    // Only the button that turns on runs its handler; the one turning off emits toggled(false),
    // which is ignored. sRadioButton3 has no handler.
    connect(sRadioButton1, &QRadioButton::toggled, this, [this](bool on) { if (on) sRadioButton1Click(); });
    connect(sRadioButton2, &QRadioButton::toggled, this, [this](bool on) { if (on) sRadioButton2Click(); });
    connect(sRadioButton4, &QRadioButton::toggled, this, [this](bool on) { if (on) sRadioButton4Click(); });

    sLabel1 = new QLabel(this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    sLabel1->setGeometry(223, 50, 210, 47);
    sLabel1->setAlignment(Qt::AlignCenter);
    sLabel1->setWordWrap(true);
    QFont small = sLabel1->font();
    // The explanation uses 9 pixels, smaller than the font set for the whole application.
    small.setPixelSize(9);
    sLabel1->setFont(small);

    sGroupBox2 = new QGroupBox(QStringLiteral("Окончание блокировки"), this);
    sGroupBox2->setGeometry(223, 103, 210, 54);
    label(QStringLiteral("Дата:"), sGroupBox2, 52, 20, 21);
    eDate2 = new QDateEdit(sGroupBox2);
    eDate2->setObjectName(QStringLiteral("eDate2"));
    eDate2->setGeometry(56, 20, 89, 21);
    eDate2->setCalendarPopup(true); // a date is picked or typed field by field, never invalid
    // The order and the separator come from the environment's DateFormat, read once here.
    eDate2->setDisplayFormat(dateDisplayFormat(form_.environment().dateFormat));
    // Lowers the widget's own default minimum, so an early year read by prepareEdit is not
    // clamped.
    eDate2->setMinimumDate(QDate(1, 1, 1));
    eTime2 = new QTimeEdit(sGroupBox2);
    eTime2->setObjectName(QStringLiteral("eTime2"));
    eTime2->setGeometry(151, 20, 52, 21);
    // A 24-hour hour and minute with no seconds; blockUntil always sets the seconds to 0.
    eTime2->setDisplayFormat(QStringLiteral("HH") + quoted(form_.environment().dateFormat.timeSeparator)
                             + QStringLiteral("mm"));
    eTime2->setButtonSymbols(QAbstractSpinBox::NoButtons); // the arrow keys step it
    eTime2->setTime(QTime(0, 0));

    bOk = new QPushButton(QStringLiteral("OK"), this);
    bOk->setGeometry(275, 176, 75, 25);
    sBitBtn2 = new QPushButton(QStringLiteral("Отмена"), this);
    sBitBtn2->setGeometry(356, 176, 75, 25);
    // Neither button answers Enter.
    for (QPushButton* button : {bOk, sBitBtn2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(bOk, &QPushButton::clicked, this, &TEditF::bOkClick);
    connect(sBitBtn2, &QPushButton::clicked, this, &TEditF::sBitBtn2Click);

    // Tab starts at the date field and wraps through the buttons to the site and the radios; the
    // disabled sRadioButton3 is left out.
    setTabOrder(eDate2, eTime2);
    setTabOrder(eTime2, bOk);
    setTabOrder(bOk, sBitBtn2);
    setTabOrder(sBitBtn2, eSite);
    setTabOrder(eSite, sRadioButton1);
    setTabOrder(sRadioButton1, sRadioButton2);
    setTabOrder(sRadioButton2, sRadioButton4);

    // Checking a fresh button emits toggled(true), so sRadioButton1Click fills sLabel1 here. The
    // group is then disabled explicitly.
    sRadioButton1->setChecked(true);
    sGroupBox2->setEnabled(false);
    FormCreate();
}

void TEditF::FormCreate()
{
    // Only the date is set here; the time stays at 00:00 until prepareAdd or prepareEdit.
    const LocalDateTime now = form_.now();
    eDate2->setDate(QDate(now.year, now.month, now.day));
}

void TEditF::showEvent(QShowEvent* event)
{
    // Runs before the base handler on each showing, and so on each exec, so the title follows the
    // current Mode.
    FormShow();
    QDialog::showEvent(event);
}

void TEditF::FormShow()
{
    // A Mode other than "Add" or "Edit" keeps the title that was last set.
    if (form_.Mode == QLatin1String("Add"))
        setWindowTitle(QStringLiteral("Добавление сайта"));
    else if (form_.Mode == QLatin1String("Edit"))
        setWindowTitle(QStringLiteral("Редактирование"));
    // Centres the dialog on the screen it is on; if there is none, the position is left as it is.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    eSite->setFocus();
}

void TEditF::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc press neither button and do not close the dialog.
    switch (event->key()) {
    // Accepting the event keeps QDialog from rejecting on Esc. Only "Отмена" or the close button
    // end the dialog without OK.
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void TEditF::sRadioButton1Click()
{
    sGroupBox2->setEnabled(false);
    sLabel1->setText(QStringLiteral(" Сайт будет заблокирован навсегда, даже когда Vorlentix не будет запущен"));
}

void TEditF::sRadioButton2Click()
{
    // Only the temporary choice makes the date and time usable; bOkClick reads them only in that
    // case.
    sGroupBox2->setEnabled(true);
    sLabel1->setText(QStringLiteral(" Сайт будет заблокирован до определенной даты, при условии что Vorlentix будет запущен"));
}

void TEditF::sRadioButton4Click()
{
    sGroupBox2->setEnabled(false);
    sLabel1->setText(QStringLiteral(" Сайт будет находиться в списке, но не будет заблокирован"));
}

void TEditF::prepareAdd(const LocalDateTime& now)
{
    eSite->clear();
    // The seconds are dropped to match the minute-only time field.
    setBlockUntil(LocalDateTime{now.year, now.month, now.day, now.hour, now.minute, 0});
    // If another button was checked, this unchecks it and runs sRadioButton1Click, which disables
    // the date group.
    sRadioButton1->setChecked(true);
}

void TEditF::prepareEdit(const SiteEntry& entry, const QString& site)
{
    eSite->setText(site);
    if (entry.permanent()) {
        sRadioButton1->setChecked(true);
    } else {
        sRadioButton2->setChecked(true);
        const DateFormat& format = form_.environment().dateFormat;
        const std::string_view text = entry.column();
        // The date is read from the whole text. The time is read from what follows the first
        // blank, or from the whole text if there is no blank, so "<date> <time>" gives its time
        // part to parseTime.
        const LocalDateTime date = parseDateTime(text, format);
        eDate2->setDate(QDate(date.year, date.month, date.day));
        const std::size_t blank = text.find(' ');
        const LocalDateTime time = parseTime(blank == std::string_view::npos ? text : text.substr(blank + 1), format);
        eTime2->setTime(QTime(time.hour, time.minute));
    }
    // A disabled entry shows "Отключена" whatever its kind. A temporary entry keeps its parsed
    // date and time in the now-disabled group.
    if (!entry.enabled)
        sRadioButton4->setChecked(true);
}

void TEditF::setBlockUntil(const LocalDateTime& value)
{
    eDate2->setDate(QDate(value.year, value.month, value.day));
    eTime2->setTime(QTime(value.hour, value.minute));
}

LocalDateTime TEditF::blockUntil() const
{
    const QDate d = eDate2->date();
    const QTime t = eTime2->time();
    return LocalDateTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), 0};
}

QString TEditF::siteWithoutHttp()
{
    QString text = eSite->text();
    if (text.startsWith(kHttp, Qt::CaseSensitive)) {
        text.remove(0, kHttp.size());
        eSite->setText(text);
    }
    return text;
}

void TEditF::eSiteButtonClick()
{
    reportErrors(form_.environment().boxes, this, [&] {
        if (eSite->text().isEmpty()) {
            // Without a parent window, the message box is not tied to this dialog.
            form_.environment().boxes.show(nullptr, kAppTitle, QStringLiteral("Вы не ввели адрес сайта"),
                                           MessageIcon::None);
            return;
        }
        // Always an http address: whatever was typed becomes its host and path.
        form_.environment().openUrl(QUrl(kHttp + siteWithoutHttp(), QUrl::TolerantMode));
    });
}

void TEditF::bOkClick()
{
    reportErrors(form_.environment().boxes, this, [&] {
        const std::string site = siteWithoutHttp().toStdString();
        if (!isStorableSite(site)) {
            // A line break or NUL would split or cut the site's line in both files.
            form_.environment().boxes.show(this, kAppTitle, fromUtf8(text::kSiteHasControlChars),
                                           MessageIcon::Warning);
            return;
        }
        const bool temporary = sRadioButton2->isChecked();
        const bool off = sRadioButton4->isChecked();
        // Only a temporary block has an end text; the other choices pass an empty string.
        const std::string until = temporary ? formatBlockUntil(blockUntil(), form_.environment().dateFormat) : std::string();
        SiteListModel& model = form_.model();
        if (form_.Mode == QLatin1String("Edit")) {
            const int row = form_.selectedRow();
            // With no row selected, nothing changes and the dialog stays open.
            if (row < 0)
                return;
            SiteEntry entry = model.entry(row);
            entry.site = site;
            // Switching off keeps the entry's column as it was, so a later switch back on restores
            // its kind. Switching on as permanent clears any end date through makePermanent.
            if (temporary)
                entry.setColumn(until);
            else if (!off)
                entry.makePermanent();
            entry.enabled = !off;
            model.setEntry(row, std::move(entry));
        } else {
            // A new entry's column is the end text for a temporary block and empty otherwise; it
            // is enabled unless "Отключена" is chosen.
            SiteEntry entry{site, {}, !off};
            entry.setColumn(until);
            model.appendEntry(std::move(entry));
        }
        // The dialog closes before the recount. If Check throws, the model has already changed and
        // reportErrors shows the error after the dialog is gone.
        accept();
        form_.Check();
    });
}

void TEditF::sBitBtn2Click()
{
    reject();
}

} // namespace vorlentix
