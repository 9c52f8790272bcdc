/*
 * Makes a QLabel act like a link: it shows a hand cursor, drops its underline while the pointer is
 * over it and restores it on leaving, and emits pressed on the left button's press rather than on
 * release.
 */
#include "qt/link_label.h"

#include <QMouseEvent>

namespace vorlentix::qt {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setUnderline(true);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit pressed();
    QLabel::mousePressEvent(event);
}

void LinkLabel::enterEvent(QEnterEvent* event)
{
    setUnderline(false);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event)
{
    setUnderline(true);
    QLabel::leaveEvent(event);
}

void LinkLabel::setUnderline(bool on)
{
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

} // namespace vorlentix::qt
