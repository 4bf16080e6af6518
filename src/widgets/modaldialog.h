#pragma once
// The base of the tool's small question dialogs: it runs its own event loop, so the caller
// blocks until the dialog closes, and every way of closing it goes through closeEvent.
#include <QDialog>
#include <QEventLoop>

class QModalDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QModalDialog(QWidget* parent = nullptr);
    ~QModalDialog() override;

    // Shows the dialog window-modal and returns result(): 1 agreed, 0 cancelled or closed.
    int exec() override;
    // Any hiding (Escape, reject(), done(), hide()) ends the run too, so no path leaves the caller
    // waiting on a loop nobody can see.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

    // What a "yes" button does: close, then report agreement.
    void closeAgreed();

private:
    // The loop of the run under way, on exec()'s stack, so the dialog may be destroyed while it
    // runs (its owner went away) without pulling the loop from under exec().
    QEventLoop* m_loop = nullptr;
};
