/*
 * Implements the link label: the caption marked up blue and underlined, a pointing-hand cursor
 * while the mouse is over it, and clicked() or rclicked() when the left or right button is
 * released.
 */
#include "widgets/showlabel.h"

#include <QMouseEvent>
#include <QPointer>

// Created without a parent; m_text keeps the caption, which is not shown until the owner sets the
// label text.
ShowLabel::ShowLabel(const QString& text) : QLabel(nullptr), m_text(text) {}

QString ShowLabel::linkMarkup(const QString& caption)
{
    // The caption is HTML-escaped so it shows as typed: "a<b" becomes "a&lt;b" inside the markup.
    return QStringLiteral("<u><font color=blue>") + caption.toHtmlEscaped() + QStringLiteral("</font></u>");
}

void ShowLabel::mousePressEvent(QMouseEvent* event)
{
    // The arrow shown during a left press is turned back into the hand on release.
    if (event->button() == Qt::LeftButton)
        setCursor(Qt::ArrowCursor);
    event->accept();
}

void ShowLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton) {
        // A receiver may delete the label (its dialog closes), so look before touching it again.
        QPointer<ShowLabel> guard(this);
        emit clicked();
        if (guard)
            setCursor(Qt::PointingHandCursor);
    } else if (event->button() == Qt::RightButton) {
        emit rclicked();
    }
}

void ShowLabel::enterEvent(QEnterEvent* event)
{
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void ShowLabel::leaveEvent(QEvent* event)
{
    setCursor(Qt::ArrowCursor);
    QLabel::leaveEvent(event);
}
