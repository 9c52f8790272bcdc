/*
 * Puts the message-box interface on Qt: show runs a modal QMessageBox with one OK button and
 * returns only when it closes, and balloon hands its text to the tray icon.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

namespace vorlentix {

void QtMessageBoxes::show(QWidget* owner, const QString& caption, const QString& text,
                          MessageIcon icon)
{
    // Indexed by the MessageIcon value, so the entries must keep the enum's order: None, Error,
    // Information, Warning.
    static constexpr QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical,
                                                  QMessageBox::Information, QMessageBox::Warning};
    QMessageBox box(icons[static_cast<int>(icon)], caption, text, QMessageBox::Ok, owner);
    // Texts can carry what a file held (an error report quotes it): never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtMessageBoxes::balloon(QSystemTrayIcon* tray, const QString& title, const QString& text,
                             TBalloonType type, int ms)
{
    // Indexed by TBalloonType in the same way, so this order follows btNone, btError, btInfo,
    // btWarning.
    static constexpr QSystemTrayIcon::MessageIcon icons[] = {
        QSystemTrayIcon::NoIcon, QSystemTrayIcon::Critical, QSystemTrayIcon::Information,
        QSystemTrayIcon::Warning};
    // With no tray, or a hidden one, the balloon is dropped without a word.
    if (tray != nullptr && tray->isVisible())
        tray->showMessage(title, text, icons[type], ms);
}

} // namespace vorlentix
