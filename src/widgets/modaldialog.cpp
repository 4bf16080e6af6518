#include "widgets/modaldialog.h"

#include <QCloseEvent>
#include <QPointer>

QModalDialog::QModalDialog(QWidget* parent) : QDialog(parent) {}

QModalDialog::~QModalDialog()
{
    // Destroyed during its own run: let exec() return.
    if (m_loop)
        m_loop->exit(0);
}

int QModalDialog::exec()
{
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    setResult(0);
    show();
    QPointer<QModalDialog> guard(this);
    QEventLoop loop;
    m_loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    // The owner may have destroyed the dialog while the loop ran.
    if (guard.isNull())
        return 0;
    m_loop = nullptr;
    return result();
}

void QModalDialog::closeEvent(QCloseEvent* event)
{
    if (m_loop)
        m_loop->exit(0);
    QDialog::closeEvent(event);
}

void QModalDialog::setVisible(bool visible)
{
    QDialog::setVisible(visible);
    if (!visible && m_loop)
        m_loop->exit(0);
}

void QModalDialog::closeAgreed()
{
    close();
    done(1);
}
