// The site editor dialog: draws a SiteEditor's state, passes the user's changes in and
// closes when the editor accepts OK. Built once and reused, like the editor it shows.
#pragma once

#include <QDialog>

#include <array>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace vorlentix::app {
class SiteEditor;
}

namespace vorlentix::qt {

class SiteEditorDialog final : public QDialog {
    Q_OBJECT
public:
    explicit SiteEditorDialog(QWidget* parent);

    // Takes the date format the fields show.
    void prepare(const app::SiteEditor& editor);
    // Shows `editor` modally; true when OK closed it.
    bool run(app::SiteEditor& editor);

    // Parts the tests drive.
    QLineEdit* siteField() const { return siteField_; }
    QRadioButton* permanentChoice() const { return permanentChoice_; }
    QRadioButton* temporaryChoice() const { return temporaryChoice_; }
    QRadioButton* regularChoice() const { return regularChoice_; }
    QRadioButton* offChoice() const { return offChoice_; }
    QCheckBox* wwwCheck() const { return wwwCheck_; }
    QCheckBox* lockCheck() const { return lockCheck_; }
    QGroupBox* weeklyGroup() const { return weeklyGroup_; }
    QCheckBox* dayCheck(int weekday) const { return dayChecks_[static_cast<std::size_t>(weekday)]; }
    QPushButton* workdaysButton() const { return workdaysButton_; }
    QTimeEdit* fromField() const { return fromField_; }
    QTimeEdit* toField() const { return toField_; }
    QDateEdit* dateField() const { return dateField_; }
    QTimeEdit* timeField() const { return timeField_; }
    QPushButton* okButton() const { return okButton_; }
    QLabel* explanation() const { return explanation_; }
    QGroupBox* endGroup() const { return endGroup_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void load();
    void store();
    void onOkClicked();
    void showWww();

    app::SiteEditor* editor_ = nullptr;
    QLineEdit* siteField_;
    QGroupBox* choiceGroup_;
    QRadioButton* permanentChoice_;
    QRadioButton* temporaryChoice_;
    QRadioButton* regularChoice_;
    QRadioButton* offChoice_;
    QLabel* explanation_;
    QGroupBox* endGroup_;
    QDateEdit* dateField_;
    QTimeEdit* timeField_;
    QCheckBox* wwwCheck_;
    QCheckBox* lockCheck_;
    QGroupBox* weeklyGroup_;
    std::array<QCheckBox*, 7> dayChecks_ {};
    QPushButton* workdaysButton_;
    QTimeEdit* fromField_;
    QTimeEdit* toField_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    bool loading_ = false;
};

} // namespace vorlentix::qt
