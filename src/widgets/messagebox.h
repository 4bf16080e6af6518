#pragma once
// The main window's questions go through here so tests can answer them without a box on screen.
#include <QList>
#include <QMessageBox>
#include <QString>

class QModalDialog;
class QWidget;

namespace kivo::ui {

class MessageBoxes
{
public:
    struct Call
    {
        QString title;
        QString text;
    };

    // A scripted answer: a button of a box, or for one of the tool's own dialogs a click on its
    // push button of the given object name, so the dialog's own slot runs as for a user.
    struct Answer
    {
        Answer(QMessageBox::StandardButton b = QMessageBox::NoButton) : button(b) {}
        static Answer click(const QString& buttonName)
        {
            Answer a;
            a.clickButton = buttonName;
            return a;
        }
        QMessageBox::StandardButton button;
        QString clickButton;
    };

    static QMessageBox::StandardButton
    information(QWidget* parent, const QString& title, const QString& text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    warning(QWidget* parent, const QString& title, const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton
    question(QWidget* parent, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // A warning with two buttons of the caller's captions: the first is the default, and there is
    // no escape button. Ok when the first was chosen, else Cancel (NoButton when scripted so).
    static QMessageBox::StandardButton okCancelWarning(QWidget* parent, const QString& title,
                                                       const QString& text, const QString& okText,
                                                       const QString& cancelText);

    // Runs one of the tool's own modal dialogs and returns its result (1 agreed, 0 not). Scripted,
    // the dialog is not shown: the call is recorded with its window title and the text of its
    // label, and Ok or Yes count as agreement. A click answer clicks the named button and returns
    // the dialog's result; a click that leaves the dialog open (Retry while the client runs) is
    // followed by the next answer, as a user would press another button.
    static int exec(QModalDialog& dialog);

    // Scripted mode for tests: from now on no box is shown; each call is recorded and answered
    // with the next of these answers, or NoButton once they are used up.
    static void setNextAnswers(const QList<Answer>& answers);
    // The calls recorded in scripted mode, oldest first.
    static QList<Call> calls();
    // Back to real boxes; forgets answers and calls.
    static void reset();
};

} // namespace kivo::ui
