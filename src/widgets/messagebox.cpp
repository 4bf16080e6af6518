#include "widgets/messagebox.h"

#include "widgets/modaldialog.h"

#include <QLabel>
#include <QPushButton>

namespace kivo::ui {

namespace {

// GUI thread only, like the boxes themselves.
struct Script
{
    bool active = false;
    QList<QMessageBox::StandardButton> answers;
    QList<MessageBoxes::Call> calls;
};

Script& script()
{
    static Script s;
    return s;
}

QMessageBox::StandardButton answerScripted(const QString& title, const QString& text)
{
    Script& s = script();
    s.calls.append({title, text});
    return s.answers.isEmpty() ? QMessageBox::NoButton : s.answers.takeFirst();
}

} // namespace

QMessageBox::StandardButton MessageBoxes::information(QWidget* parent, const QString& title,
                                                      const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton)
{
    if (script().active)
        return answerScripted(title, text);
    return QMessageBox::information(parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxes::warning(QWidget* parent, const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton defaultButton)
{
    if (script().active)
        return answerScripted(title, text);
    return QMessageBox::warning(parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxes::question(QWidget* parent, const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    if (script().active)
        return answerScripted(title, text);
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxes::okCancelWarning(QWidget* parent, const QString& title,
                                                          const QString& text, const QString& okText,
                                                          const QString& cancelText)
{
    if (script().active)
        return answerScripted(title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(okText, QMessageBox::AcceptRole);
    box.addButton(cancelText, QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    box.exec();
    return box.clickedButton() == ok ? QMessageBox::Ok : QMessageBox::Cancel;
}

int MessageBoxes::exec(QModalDialog& dialog)
{
    if (!script().active)
        return dialog.exec();
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
    const auto answer = answerScripted(dialog.windowTitle(), label ? label->text() : QString());
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes ? 1 : 0;
}

void MessageBoxes::setNextAnswers(const QList<QMessageBox::StandardButton>& answers)
{
    Script& s = script();
    s.active = true;
    s.answers = answers;
}

QList<MessageBoxes::Call> MessageBoxes::calls()
{
    return script().calls;
}

void MessageBoxes::reset()
{
    script() = Script{};
}

} // namespace kivo::ui
