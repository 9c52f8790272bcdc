/*
 * Builds a fixed-size modal dialog whose widgets mirror an app::SiteEditor and pass the user's
 * edits back into it. run() points editor_ at the editor, load() copies the editor's state into
 * every widget, and exec() shows the dialog; editor_ is null again once it closes. Widget signals
 * forward single changes to the editor. Actions that change several things at once call store() to
 * push every field, let the editor act, then call load() to redraw. The loading_ flag silences the
 * handlers while load() and showWww() set widgets, so a redraw never writes back into the editor.
 */
#include "qt/site_editor_dialog.h"

#include "app/app_texts.h"
#include "app/site_editor.h"
#include "qt/qt_text.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimeEdit>

#include <utility>

namespace vorlentix::qt {
namespace {

// Wraps a separator for a Qt display format and doubles any quote inside it: "." gives "'.'", so
// the date format becomes "dd'.'MM'.'yyyy", and a lone quote gives "''''".
QString quoted(const std::string& literal)
{
    // Single quotes keep a separator from being read as a format letter.
    QString text = QString::fromStdString(literal);
    // An empty separator stays empty, so the letters run together, as in "ddMMyyyy".
    return text.isEmpty() ? text : QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// The date field shows two-digit day and month and a four-digit year in the user's order.
QString dateDisplayFormat(const DateFormat& format)
{
    const QString sep = quoted(format.dateSeparator);
    // DayMonthYear breaks out to the fallback after the switch, and that fallback also serves any
    // other order value.
    switch (format.order) {
    case DateFormat::Order::MonthDayYear: return QStringLiteral("MM") + sep + QStringLiteral("dd") + sep + QStringLiteral("yyyy");
    case DateFormat::Order::YearMonthDay: return QStringLiteral("yyyy") + sep + QStringLiteral("MM") + sep + QStringLiteral("dd");
    case DateFormat::Order::DayMonthYear: break;
    }
    return QStringLiteral("dd") + sep + QStringLiteral("MM") + sep + QStringLiteral("yyyy");
}

// Makes a right-aligned label whose right edge sits at `right`: it is sized to its text first, so
// a 40-pixel text with right 49 spans x 9 to 49, just left of its field.
QLabel* label(const QString& text, QWidget* parent, int right, int top, int height)
{
    auto* l = new QLabel(text, parent);
    l->adjustSize();
    l->setGeometry(right - l->width(), top, l->width(), height);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

} // namespace

SiteEditorDialog::SiteEditorDialog(QWidget* parent) : QDialog(parent)
{
    // CustomizeWindowHint drops the default hints, leaving only a title, a system menu and a close
    // button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);
    // Fixed, because every widget below is placed at absolute coordinates.
    setFixedSize(448, 307);

    siteField_ = new QLineEdit(this);
    siteField_->setObjectName(QStringLiteral("siteField"));
    siteField_->setGeometry(53, 16, 380, 21);
    siteField_->setPlaceholderText(QStringLiteral("Введите здесь адрес сайта"));
    QAction* browse = siteField_->addAction(QIcon(QStringLiteral(":/icons/globe.svg")), QLineEdit::TrailingPosition);
    // The editor's browseSite sits between store() and load(), so typed fields reach it and
    // whatever it changes is redrawn.
    connect(browse, &QAction::triggered, this, [this] {
        store();
        editor_->browseSite();
        load();
    });
    // The label's mnemonic moves the focus to the site field.
    label(QStringLiteral("&Сайт:"), this, 49, 16, 21)->setBuddy(siteField_);
    // The label follows what is typed, so the user sees which second row is added.
    connect(siteField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is not emitted by setText, and editor_ is null outside run(), hence the
        // guard.
        if (loading_ || editor_ == nullptr)
            return;
        editor_->setSite(toUtf8(text));
        // Only the www row is redrawn, leaving the other fields exactly as typed.
        showWww();
    });

    wwwCheck_ = new QCheckBox(this);
    wwwCheck_->setObjectName(QStringLiteral("wwwCheck"));
    wwwCheck_->setGeometry(53, 42, 380, 18);
    connect(wwwCheck_, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading_ && editor_ != nullptr)
            editor_->setAlsoWww(on);
    });

    choiceGroup_ = new QGroupBox(QStringLiteral("Блокировка"), this);
    choiceGroup_->setAlignment(Qt::AlignHCenter);
    choiceGroup_->setGeometry(53, 64, 164, 114);
    permanentChoice_ = new QRadioButton(QStringLiteral("Постоянная (hosts)"), choiceGroup_);
    permanentChoice_->setGeometry(16, 22, 140, 19);
    temporaryChoice_ = new QRadioButton(QStringLiteral("Временная"), choiceGroup_);
    temporaryChoice_->setGeometry(16, 42, 120, 19);
    regularChoice_ = new QRadioButton(QStringLiteral("Регулярная"), choiceGroup_);
    regularChoice_->setGeometry(16, 64, 120, 19);
    offChoice_ = new QRadioButton(QStringLiteral("Отключена"), choiceGroup_);
    offChoice_->setGeometry(16, 86, 120, 19);
    // Builds one handler per choice. toggled also fires on the button being unchecked, and the !on
    // test skips that call.
    const auto chooser = [this](app::SiteEditor::Choice choice) {
        return [this, choice](bool on) {
            if (!on || loading_ || editor_ == nullptr)
                return;
            // What the user typed so far goes in first: the redraw shows the editor's state.
            store();
            editor_->choose(choice);
            load();
        };
    };
    connect(permanentChoice_, &QRadioButton::toggled, this, chooser(app::SiteEditor::Choice::Permanent));
    connect(temporaryChoice_, &QRadioButton::toggled, this, chooser(app::SiteEditor::Choice::Temporary));
    connect(regularChoice_, &QRadioButton::toggled, this, chooser(app::SiteEditor::Choice::Regular));
    connect(offChoice_, &QRadioButton::toggled, this, chooser(app::SiteEditor::Choice::Off));

    explanation_ = new QLabel(this);
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setGeometry(223, 71, 210, 47);
    explanation_->setAlignment(Qt::AlignCenter);
    explanation_->setWordWrap(true);
    QFont small = explanation_->font();
    small.setPixelSize(9);
    explanation_->setFont(small);

    endGroup_ = new QGroupBox(QStringLiteral("Окончание блокировки"), this);
    endGroup_->setGeometry(223, 124, 210, 54);
    label(QStringLiteral("Дата:"), endGroup_, 52, 20, 21);
    dateField_ = new QDateEdit(endGroup_);
    dateField_->setObjectName(QStringLiteral("dateField"));
    dateField_->setGeometry(56, 20, 89, 21);
    dateField_->setCalendarPopup(true); // a date is picked or typed field by field, never invalid
    // Lowers QDateEdit's default minimum so that earlier dates held by the editor are not clamped
    // when they are loaded.
    dateField_->setMinimumDate(QDate(1, 1, 1));
    timeField_ = new QTimeEdit(endGroup_);
    timeField_->setObjectName(QStringLiteral("timeField"));
    timeField_->setGeometry(151, 20, 52, 21);
    timeField_->setButtonSymbols(QAbstractSpinBox::NoButtons); // the arrow keys step it

    weeklyGroup_ = new QGroupBox(QStringLiteral("Регулярная блокировка"), this);
    weeklyGroup_->setObjectName(QStringLiteral("weeklyGroup"));
    weeklyGroup_->setGeometry(53, 186, 380, 78);
    static const char* const kDays[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
    for (int day = 0; day < 7; ++day) {
        auto* check = new QCheckBox(QString::fromUtf8(kDays[day]), weeklyGroup_);
        // Steps of 44 pixels place day 6 at x 276, ending at 318, where the workdays button
        // begins.
        check->setGeometry(12 + day * 44, 22, 42, 19);
        connect(check, &QCheckBox::toggled, this, [this, day](bool on) {
            if (!loading_ && editor_ != nullptr)
                editor_->setDay(day, on);
        });
        dayChecks_[static_cast<std::size_t>(day)] = check;
    }
    workdaysButton_ = new QPushButton(QStringLiteral("Пн-Пт"), weeklyGroup_);
    workdaysButton_->setGeometry(318, 20, 52, 23);
    // Keeps Enter from clicking this button; Enter is handled in keyPressEvent.
    workdaysButton_->setAutoDefault(false);
    connect(workdaysButton_, &QPushButton::clicked, this, [this] {
        // Typed times and days go in first, so load() does not overwrite them with the editor's
        // older values.
        store();
        editor_->chooseWorkdays();
        load();
    });
    fromField_ = new QTimeEdit(weeklyGroup_);
    fromField_->setObjectName(QStringLiteral("fromField"));
    fromField_->setGeometry(34, 48, 52, 21);
    fromField_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    label(QStringLiteral("с"), weeklyGroup_, 30, 48, 21)->setBuddy(fromField_);
    toField_ = new QTimeEdit(weeklyGroup_);
    toField_->setObjectName(QStringLiteral("toField"));
    toField_->setGeometry(124, 48, 52, 21);
    toField_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    label(QStringLiteral("до"), weeklyGroup_, 120, 48, 21)->setBuddy(toField_);

    lockCheck_ = new QCheckBox(fromUtf8(app::windowText::kLockCheck), this);
    lockCheck_->setObjectName(QStringLiteral("lockCheck"));
    lockCheck_->setGeometry(53, 277, 216, 19);
    connect(lockCheck_, &QCheckBox::toggled, this, [this](bool on) {
        if (!loading_ && editor_ != nullptr)
            editor_->setLock(on);
    });

    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setGeometry(275, 274, 75, 25);
    cancelButton_ = new QPushButton(QStringLiteral("Отмена"), this);
    cancelButton_->setGeometry(356, 274, 75, 25);
    // Enter anywhere is OK and Esc is Cancel (keyPressEvent); a focused button also
    // answers Enter and Space.
    for (QPushButton* button : {okButton_, cancelButton_}) {
        // Neither button is a default button, so only keyPressEvent decides what Enter does.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(okButton_, &QPushButton::clicked, this, &SiteEditorDialog::onOkClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    // Follows the visual layout from top to bottom: the site, the choice, the end time, the weekly
    // row, then the buttons.
    QWidget* order[] = {siteField_, wwwCheck_, permanentChoice_, temporaryChoice_, regularChoice_, offChoice_,
                        dateField_, timeField_, dayChecks_[0], dayChecks_[1], dayChecks_[2], dayChecks_[3],
                        dayChecks_[4], dayChecks_[5], dayChecks_[6], workdaysButton_, fromField_, toField_,
                        lockCheck_, okButton_, cancelButton_};
    // Starting at 1 chains each widget to the one before it, giving pairs (0,1), (1,2) and so on.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void SiteEditorDialog::prepare(const app::SiteEditor& editor)
{
    // Must run before load(), since the date and times are set through these formats.
    dateField_->setDisplayFormat(dateDisplayFormat(editor.dateFormat()));
    // A ":" separator gives "HH':'mm".
    const QString time = QStringLiteral("HH") + quoted(editor.dateFormat().timeSeparator) + QStringLiteral("mm");
    for (QTimeEdit* field : {timeField_, fromField_, toField_})
        field->setDisplayFormat(time);
}

void SiteEditorDialog::load()
{
    // Every setText and setChecked below fires handlers, and they return early while this flag is
    // set.
    loading_ = true;
    const app::SiteEditor& e = *editor_;
    setWindowTitle(fromUtf8(e.caption()));
    // Left alone when the text is unchanged, so the cursor and selection stay where they are.
    if (siteField_->text() != fromUtf8(e.site()))
        siteField_->setText(fromUtf8(e.site()));
    switch (e.choice()) {
    case app::SiteEditor::Choice::Temporary: temporaryChoice_->setChecked(true); break;
    case app::SiteEditor::Choice::Regular: regularChoice_->setChecked(true); break;
    case app::SiteEditor::Choice::Off: offChoice_->setChecked(true); break;
    // Covers Permanent and any other choice value.
    default: permanentChoice_->setChecked(true); break;
    }
    explanation_->setText(fromUtf8(e.explanation()));
    endGroup_->setEnabled(e.endEnabled());
    dateField_->setDate(QDate(e.date().year, e.date().month, e.date().day));
    timeField_->setTime(QTime(e.time().hour, e.time().minute));
    weeklyGroup_->setEnabled(e.weeklyEnabled());
    for (int day = 0; day < 7; ++day)
        dayChecks_[static_cast<std::size_t>(day)]->setChecked(e.day(day));
    fromField_->setTime(QTime(e.from().hour, e.from().minute));
    toField_->setTime(QTime(e.to().hour, e.to().minute));
    lockCheck_->setEnabled(e.lockOffered());
    lockCheck_->setChecked(e.lock());
    // showWww saves and restores loading_, so the flag is still set here until the next line
    // clears it.
    showWww();
    loading_ = false;
}

void SiteEditorDialog::showWww()
{
    // Saving the old value lets showWww run both inside load() and on its own from the text
    // handler.
    const bool wasLoading = std::exchange(loading_, true);
    const app::SiteEditor& e = *editor_;
    wwwCheck_->setText(fromUtf8(e.wwwLabel()));
    wwwCheck_->setEnabled(e.wwwOffered());
    // A www row that is not offered shows unchecked even when alsoWww is set.
    wwwCheck_->setChecked(e.wwwOffered() && e.alsoWww());
    loading_ = wasLoading;
}

// Pushes the text, date, time and day fields; the radio buttons and the www and lock checks reach
// the editor through their own handlers.
void SiteEditorDialog::store()
{
    editor_->setSite(toUtf8(siteField_->text()));
    const QDate date = dateField_->date();
    const QTime time = timeField_->time();
    editor_->setDate({date.year(), date.month(), date.day()});
    editor_->setTime({time.hour(), time.minute()});
    editor_->setFrom({fromField_->time().hour(), fromField_->time().minute()});
    editor_->setTo({toField_->time().hour(), toField_->time().minute()});
    for (int day = 0; day < 7; ++day)
        editor_->setDay(day, dayChecks_[static_cast<std::size_t>(day)]->isChecked());
}

bool SiteEditorDialog::run(app::SiteEditor& editor)
{
    // Set before load(), which dereferences it, and cleared after exec so that late signals meet
    // the null guards.
    editor_ = &editor;
    load();
    const bool accepted = exec() == QDialog::Accepted;
    editor_ = nullptr;
    return accepted;
}

void SiteEditorDialog::onOkClicked()
{
    store();
    // The editor decides whether OK is accepted; the dialog closes only when it agrees.
    if (editor_->pressOk()) {
        accept();
        return;
    }
    // Refused with the reason: the field to correct gets the focus, a site's text selected.
    load();
    switch (editor_->refusedField()) {
    case app::SiteEditor::Field::Days: dayChecks_[0]->setFocus(); return;
    case app::SiteEditor::Field::Times: fromField_->setFocus(); return;
    case app::SiteEditor::Field::End: dateField_->setFocus(); return;
    case app::SiteEditor::Field::Site: break;
    }
    siteField_->setFocus();
    siteField_->selectAll();
}

void SiteEditorDialog::showEvent(QShowEvent* event)
{
    // Centres the dialog on its screen's free area: the centre of that area minus the centre of
    // the dialog's own rect.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    // Each showing starts with the focus in the site field.
    siteField_->setFocus();
    QDialog::showEvent(event);
}

void SiteEditorDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter cancels only when the Cancel button has the focus; anywhere else, a date field
        // included, it runs OK.
        if (focusWidget() == cancelButton_)
            reject();
        else
            onOkClicked();
        event->accept();
        return;
    case Qt::Key_Escape:
        reject();
        // Accepting the event keeps the key from going on to QDialog's own handling.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace vorlentix::qt
