/*
 * Sends every box and dialog either to real Qt boxes or, once setNextAnswers has turned scripted
 * mode on, to a queue of answers held in one function-local Script. Each public method checks
 * script().active first; scripted, it records a Call with the title and text and consumes the next
 * answer. exec also drives the tool's own dialogs by clicking named buttons and watching for the
 * close that ends a run. reset replaces the state with a fresh Script, which turns scripted mode
 * off.
 */
#include "widgets/messagebox.h"

#include "widgets/modaldialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace kivo::ui {

namespace {

// GUI thread only, like the boxes themselves.
struct Script
{
    bool active = false;
    QList<MessageBoxes::Answer> answers;
    QList<MessageBoxes::Call> calls;
};

Script& script()
{
    // One Script for the whole process, created on first use.
    static Script s;
    return s;
}

QMessageBox::StandardButton answerScripted(const QString& title, const QString& text)
{
    Script& s = script();
    s.calls.append({title, text});
    // Answers are taken front first; a click answer reaching a plain box yields its button field,
    // which Answer::click leaves at NoButton.
    return s.answers.isEmpty() ? QMessageBox::NoButton : s.answers.takeFirst().button;
}

// Notes the close that ends a dialog's run; the scripted dialog is never shown, but every way of
// ending it still goes through close().
class CloseWatch : public QObject
{
public:
    bool closed = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only observes: returning false lets the dialog handle the close itself, so its
        // closeEvent still ends the loop as usual.
        if (event->type() == QEvent::Close)
            closed = true;
        return false;
    }
};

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
    // Started with NoButton so the only buttons are the two added below.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(okText, QMessageBox::AcceptRole);
    box.addButton(cancelText, QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    box.exec();
    // Any outcome but a click on the first button, including closing the box with no click, maps
    // to Cancel.
    return box.clickedButton() == ok ? QMessageBox::Ok : QMessageBox::Cancel;
}

int MessageBoxes::exec(QModalDialog& dialog)
{
    if (!script().active)
        return dialog.exec();
    // A dialog without a child named "label" is recorded with an empty text.
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
    Script& s = script();
    s.calls.append({dialog.windowTitle(), label ? label->text() : QString()});
    CloseWatch watch;
    dialog.installEventFilter(&watch);
    // Starting at 0 means a click that closes without setting a result reports disagreement.
    dialog.setResult(0);
    while (!s.answers.isEmpty()) {
        const Answer answer = s.answers.takeFirst();
        // A plain answer decides without touching the dialog: Answer(QMessageBox::Yes) gives 1,
        // Answer(QMessageBox::No) gives 0.
        if (answer.clickButton.isEmpty())
            return answer.button == QMessageBox::Ok || answer.button == QMessageBox::Yes ? 1 : 0;
        auto* button = dialog.findChild<QAbstractButton*>(answer.clickButton);
        // An unknown name ends the run with 0 and leaves the remaining answers queued.
        if (!button)
            return 0;
        button->click();
        // Clicking ConfirmDialog's confirmButton runs closeAgreed: close() sets closed, done(1)
        // sets the result, and this returns 1.
        if (watch.closed)
            return dialog.result();
    }
    // The answers ran out while the dialog stayed open, which counts as not agreed.
    return 0;
}

void MessageBoxes::setNextAnswers(const QList<Answer>& answers)
{
    Script& s = script();
    // Replaces any answers left over; the calls recorded so far are kept.
    s.active = true;
    s.answers = answers;
}

QList<MessageBoxes::Call> MessageBoxes::calls()
{
    return script().calls;
}

void MessageBoxes::reset()
{
    // A fresh Script turns active off and empties both answers and calls.
    script() = Script{};
}

} // namespace kivo::ui
