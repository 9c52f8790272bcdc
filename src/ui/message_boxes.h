// Message boxes and tray balloons behind one small interface, so that the windows can be
// driven without anything modal on screen.
#pragma once

#include <QString>

#include <exception>

class QSystemTrayIcon;
class QWidget;

namespace vorlentix {

// The application title: caption of the plain boxes and of the error report.
inline const QString kAppTitle = QStringLiteral("Vorlentix");

enum class MessageIcon { None, Error, Information, Warning };

// Balloon types in the order the tray knows them.
enum TBalloonType { btNone, btError, btInfo, btWarning };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // A modal box with one OK button; returns once it is closed. Without an owner it is
    // centred on the screen.
    virtual void show(QWidget* owner, const QString& caption, const QString& text,
                      MessageIcon icon) = 0;
    // A balloon from the tray icon; `ms` is how long it stays.
    virtual void balloon(QSystemTrayIcon* tray, const QString& title, const QString& text,
                         TBalloonType type, int ms) = 0;
};

// The real boxes: QMessageBox and QSystemTrayIcon::showMessage.
class QtMessageBoxes final : public MessageBoxes {
public:
    void show(QWidget* owner, const QString& caption, const QString& text,
              MessageIcon icon) override;
    void balloon(QSystemTrayIcon* tray, const QString& title, const QString& text,
                 TBalloonType type, int ms) override;
};

// Runs a handler; an exception that escapes it becomes the standard error report (error
// icon, the application title, the exception's text), so that none reaches the event loop.
template <class Handler>
void reportErrors(MessageBoxes& boxes, QWidget* owner, Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        boxes.show(owner, kAppTitle, QString::fromUtf8(error.what()), MessageIcon::Error);
    } catch (...) {
        boxes.show(owner, kAppTitle, QStringLiteral("Unknown error"), MessageIcon::Error);
    }
}

} // namespace vorlentix
