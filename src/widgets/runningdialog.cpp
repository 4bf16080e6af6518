/*
 * Builds the warning dialog shown while the client process runs and handles its three buttons. The
 * constructor creates the label and buttons, puts the buttons in a row under the label and
 * connects each button's clicked signal to its slot. Retry calls closeAgreed() only once the
 * client is no longer found running. Force tries to end every process whose name equals the
 * client's, pauses, then calls closeAgreed() the same way. Cancle only closes the dialog.
 */
#include "widgets/runningdialog.h"

#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/process.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

// The client's process name; the forced shut-down matches it exactly, case included.
constexpr const char* kClientExe = kivo::client::kMainProcess;

// The object name set here matches the on_<name>_clicked slot that the constructor connects the
// button to.
QPushButton* makeButton(QDialog* dialog, const QString& caption, const char* name)
{
    auto* button = new QPushButton(caption, dialog);
    button->setObjectName(QLatin1String(name));
    return button;
}

} // namespace

RunningDialog::RunningDialog(QWidget* parent) : QModalDialog(parent)
{
    setWindowTitle(tr("Warning"));
    m_label = new QLabel(tr("Please shut down your program and try again!"), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_retryButton = makeButton(this, tr("Retry"), "retryButton");
    m_forceButton = makeButton(this, tr("Forced to shut down"), "forceButton");
    m_cancleButton = makeButton(this, tr("Cancle"), "cancleButton");

    auto* row = new QHBoxLayout;
    row->addWidget(m_retryButton);
    row->addWidget(m_forceButton);
    row->addWidget(m_cancleButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addLayout(row);

    connect(m_retryButton, &QPushButton::clicked, this, &RunningDialog::on_retryButton_clicked);
    connect(m_forceButton, &QPushButton::clicked, this, &RunningDialog::on_forceButton_clicked);
    connect(m_cancleButton, &QPushButton::clicked, this, &RunningDialog::on_cancleButton_clicked);
}

void RunningDialog::on_retryButton_clicked()
{
    // While the client is still found running, the click does nothing and the dialog stays open
    // for another try.
    if (kivo::client::isClientRunning())
        return;
    closeAgreed();
}

void RunningDialog::on_forceButton_clicked()
{
    const auto snapshot = kivo::proc::processSnapshot();
    // Without a process list nothing is ended and the dialog stays open, so the user can press
    // again.
    if (!snapshot)
        return;
    for (const kivo::proc::ProcessEntry& entry : *snapshot) {
        // Processes that cannot be ended are skipped; the caller asks again while the client runs.
        // Only the client listed: a process that took over its id meanwhile is not killed.
        if (entry.exeName == kClientExe && !kivo::proc::terminateProcess(kivo::proc::identityOf(entry)))
            QC_LOG("%s %d was not ended (gone, or its id reused)", entry.exeName.c_str(), entry.pid);
    }
    // A 100 ms pause between the termination requests and closing the dialog.
    QThread::msleep(100);
    closeAgreed();
}

void RunningDialog::on_cancleButton_clicked()
{
    close();
}
