#pragma once
// A label that acts as a link: blue, underlined, a pointing hand under the mouse, and a
// clicked() signal when the left button is released over it.
#include <QLabel>
#include <QString>

class QEnterEvent;
class QEvent;
class QMouseEvent;

class ShowLabel : public QLabel
{
    Q_OBJECT

public:
    // Keeps text; the owner sets the shown text, normally linkMarkup(text).
    explicit ShowLabel(const QString& text);

    const QString& linkText() const { return m_text; }

    // The link style every owner uses: the caption alone, underlined and blue.
    static QString linkMarkup(const QString& caption);

signals:
    void clicked();
    void rclicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_text;
};
