// The site editor: a site, how it blocks (for good, until a date and time, or not at
// all), OK and "Отмена". The main window prepares it for adding or editing and shows it
// modally; OK changes the list and recounts, nothing is written to disk here.
#pragma once

#include "blocklist/site_entry.h"
#include "platform/platform.h"

#include <QDialog>

class QAction;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace vorlentix {

class TForm1;

class TEditF final : public QDialog {
    Q_OBJECT
public:
    explicit TEditF(TForm1& form);

    QLineEdit* eSite;
    QAction* eSiteButton;
    QGroupBox* sGroupBox3;
    QRadioButton* sRadioButton1;
    QRadioButton* sRadioButton2;
    QRadioButton* sRadioButton3;
    QRadioButton* sRadioButton4;
    QLabel* sLabel1;
    QGroupBox* sGroupBox2;
    QDateEdit* eDate2;
    QTimeEdit* eTime2;
    QPushButton* bOk;
    QPushButton* sBitBtn2;

    // The add preparation: empty site, the current date and time, "Постоянная (hosts)".
    void prepareAdd(const LocalDateTime& now);
    // The edit preparation for `entry`, shown as `site`. Throws ConversionError when a
    // temporary entry's text does not read; the fields set so far stay set.
    void prepareEdit(const SiteEntry& entry, const QString& site);

    // The end of the block as the date and time fields give it.
    LocalDateTime blockUntil() const;

    void sRadioButton1Click();
    void sRadioButton2Click();
    void sRadioButton4Click();
    void eSiteButtonClick();
    void bOkClick();
    void sBitBtn2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void setBlockUntil(const LocalDateTime& value);
    // Takes an exact lower-case "http://" off the site field.
    QString siteWithoutHttp();

    TForm1& form_;
};

} // namespace vorlentix
