// A label that looks and acts like a web link: underlined until the pointer is over it,
// a hand cursor, and `pressed` as soon as the left button goes down.
#pragma once

#include <QLabel>

namespace vorlentix::qt {

class LinkLabel final : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setUnderline(bool on);
};

} // namespace vorlentix::qt
