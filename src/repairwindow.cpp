/*
 * Runs the Repair tab. The constructor builds the controls and connects each button and group box
 * to a slot. A single repair starts one worker on its own thread. The one-key repair confirms a
 * risky cache step, runs the cache step in the GUI thread, and then gives the update and browser
 * groups to one worker. The finishing slots take each worker's done flags with exchange(false), so
 * each finish is credited only once, then add shares to m_progress and re-enable controls.
 * m_isSingleRunning stops a one-key run from starting over a single run, and m_handler.m_isOneKey
 * keeps the cache step from asking questions.
 */
#include "repairwindow.h"

#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/os/fileops.h"
#include "platform/os/process.h"
#include "repair/closeclient.h"
#include "widgets/dialogs.h"
#include "widgets/messagebox.h"
#include "widgets/runningdialog.h"
#include "widgets/showlabel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

using kivo::ui::MessageBoxes;

namespace {

// Microsoft's Internet Explorer download page.
constexpr const char* kIeDownloadPage = "http://windows.microsoft.com/zh-cn/internet-explorer/download-ie";

} // namespace

// The cache manager's questions, as boxes and dialogs of this tab.
class RepairWindow::CachePrompts : public kivo::repair::CachePrompts
{
public:
    // Keeps the parent only so the boxes and dialogs have an owner window. The prompts object does
    // not own it.
    explicit CachePrompts(QWidget* parent) : m_parent(parent) {}
    void information(const QString& text) override
    {
        MessageBoxes::information(m_parent, QObject::tr("confirm you choose"), text);
    }
    // Agrees only when the dialog's exec result is 1. Any other result counts as a refusal. asIs
    // is passed through to the dialog unchanged.
    bool warning(const QString& text, bool asIs) override
    {
        WarningDialog dialog(text, m_parent, asIs);
        return MessageBoxes::exec(dialog) == 1;
    }

private:
    QWidget* m_parent;
};

// m_ui must be filled before any connect below, because every connection reads its sender pointer
// from it.
RepairWindow::RepairWindow(QWidget* parent) : QWidget(parent)
{
    kivo::ui::buildRepairLayout(this, m_ui);

    connect(m_ui.processButton, &QPushButton::clicked, this, &RepairWindow::on_cacheProcess_clicked);
    connect(m_ui.updateButton, &QPushButton::clicked, this, &RepairWindow::on_updateButton_clicked);
    connect(m_ui.browserButton, &QPushButton::clicked, this, &RepairWindow::on_browserButton_clicked);
    connect(m_ui.hostButton, &QPushButton::clicked, this, &RepairWindow::on_hostButton_clicked);
    connect(m_ui.crashButton, &QPushButton::clicked, this, &RepairWindow::on_crashButton_clicked);
    connect(m_ui.hungButton, &QPushButton::clicked, this, &RepairWindow::on_hungButton_clicked);
    connect(m_ui.onekeyButton, &QPushButton::clicked, this, &RepairWindow::on_onekeyRepair_clicked);
    connect(m_ui.cacheToFolder, &ShowLabel::clicked, this, &RepairWindow::on_cacheToFolder_clicked);
    connect(m_ui.updateToFolder, &ShowLabel::clicked, this, &RepairWindow::on_updateToFolder_clicked);
    connect(m_ui.allCheckBox, &QCheckBox::clicked, this, &RepairWindow::on_allCheckBox_clicked);
    // clicked is only emitted on a user click, not on setChecked. So the cache warning appears
    // only when the user ticks the box directly, and "select all" bypasses it.
    connect(m_ui.cacheBox, &QCheckBox::clicked, this, &RepairWindow::on_catchBox_clicked);
    // stateChanged fires for programmatic changes as well, so the group count also follows "select
    // all" and the warning's own untick.
    connect(m_ui.cacheBox, &QCheckBox::stateChanged, this, &RepairWindow::on_cacheBoxState_changed);
    connect(m_ui.updateBox, &QCheckBox::stateChanged, this, &RepairWindow::on_updateBoxState_changed);
    connect(m_ui.browserBox, &QCheckBox::stateChanged, this, &RepairWindow::on_browserBoxState_changed);
    connect(m_ui.hostBox, &QCheckBox::stateChanged, this, &RepairWindow::on_hostBoxState_changed);
    // The cache step emits sigSingleFinish from the GUI thread, so this same-thread connection
    // calls finishSingleTask at once, before on_cacheProcess_clicked returns.
    connect(this, &RepairWindow::sigSingleFinish, this, &RepairWindow::finishSingleTask,
            Qt::UniqueConnection);
}

RepairWindow::~RepairWindow() = default;

// ---- Small steps ----

void RepairWindow::emitProcessing(const QString& boxText)
{
    emit sig(tr("Processing") + boxText);
}

void RepairWindow::showProgress()
{
    // The cast truncates the double. For example, three shares of 33.33 total 99.99 and show as
    // 99.
    m_ui.progressBar->setValue(static_cast<int>(m_progress));
}

void RepairWindow::setCacheControlsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui.backupRadio, m_ui.restoreRadio, m_ui.deleteRadio,
                                                      m_ui.deleteBackupRadio, m_ui.processButton})
        w->setEnabled(enabled);
}

void RepairWindow::setUpdateControlsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_ui.updateKivoBox, m_ui.updateIeBox,
                                                      m_ui.updateFlashBox, m_ui.updateButton})
        w->setEnabled(enabled);
}

bool RepairWindow::waitForClientClosed()
{
    // The check is repeated after each dialog. Only a closed client or an exec result of 0 leaves
    // the loop.
    while (kivo::client::isClientRunning()) {
        RunningDialog dialog(this);
        if (MessageBoxes::exec(dialog) == 0)
            return false;
    }
    return true;
}

// ---- Group boxes ----

void RepairWindow::countGroupBox(int state)
{
    // Any state other than Unchecked counts as ticked. The four group boxes connected in the
    // constructor each feed this count, so the count runs from 0 to 4.
    m_groupCount += state == Qt::Unchecked ? -1 : 1;
    m_ui.onekeyButton->setEnabled(m_groupCount > 0);
    // For example, with three groups ticked the count is 3 and "all" is clear; ticking hosts makes
    // it 4 and ticks "all". setChecked does not emit clicked, so this does not re-enter
    // on_allCheckBox_clicked.
    m_ui.allCheckBox->setChecked(m_groupCount >= 4);
}

void RepairWindow::on_cacheBoxState_changed(int state)
{
    countGroupBox(state);
    // A ticked cache group also ticks the close box, so a one-key run closes clients before its
    // cache step.
    m_ui.closeKivoBox->setChecked(state != Qt::Unchecked);
}

void RepairWindow::on_updateBoxState_changed(int state)
{
    countGroupBox(state);
}

void RepairWindow::on_browserBoxState_changed(int state)
{
    countGroupBox(state);
}

void RepairWindow::on_hostBoxState_changed(int state)
{
    countGroupBox(state);
}

void RepairWindow::on_allCheckBox_clicked()
{
    const bool checked = m_ui.allCheckBox->isChecked();
    m_ui.cacheBox->setChecked(checked);
    m_ui.updateBox->setChecked(checked);
    m_ui.closeKivoBox->setChecked(checked);
    // This line is needed because each setChecked above runs countGroupBox. For example, ticking
    // "all" from zero raises the count to 2, and countGroupBox clears "all" since 2 < 4. This line
    // puts it back.
    m_ui.allCheckBox->setChecked(checked);
}

void RepairWindow::on_catchBox_clicked()
{
    // Unticking is silent. Only ticking asks for confirmation.
    if (!m_ui.cacheBox->isChecked())
        return;
    const auto answer = MessageBoxes::okCancelWarning(
        this, QObject::tr("confirm you choose"),
        tr("Do not always backup and restore files, confirm this time?"), tr("ok"), tr("cancle"));
    // Unticking here emits stateChanged, so the group count drops again.
    if (answer != QMessageBox::Ok)
        m_ui.cacheBox->setChecked(false);
}

// ---- Cache manager ----

void RepairWindow::on_cacheProcess_clicked()
{
    // The whole cache step runs synchronously in the GUI thread, so the progress bar shows 0 until
    // it returns.
    m_progress = 0;
    showProgress();
    m_isSingleRunning = true;
    doCacheProcess();
    m_isCacheDone = true;
    emit sigSingleFinish();
}

void RepairWindow::doCacheProcess()
{
    emitProcessing(m_ui.cacheBox->text());
    // Both flags are reset on every run so that an earlier run's outcome is never credited to this
    // one.
    m_isCacheNotCancelled = true;
    m_isCacheSucceeded = false;
    // In one-key mode the running-client wait is skipped. Clients were already closed if the close
    // box was ticked.
    if (!m_handler.m_isOneKey && !waitForClientClosed()) {
        emit sig(tr("Cancled cache process"));
        m_isCacheNotCancelled = false;
        return;
    }

    const bool quiet = m_handler.m_isOneKey;
    CachePrompts prompts(this);
    // In one-key mode no dialog is shown; the answer from confirmOneKeyCacheStep is used for
    // whichever action the radios choose.
    auto confirmed = [&](const QString& action) {
        if (quiet)
            return !m_isOneKeyCacheRefused; // asked once when the run started
        ConfirmDialog dialog(action, this);
        return MessageBoxes::exec(dialog) == 1;
    };
    QString line;
    if (m_ui.backupRadio->isChecked()) {
        QC_LOG("begin backup...");
        if (!confirmed(tr("backup"))) {
            line = tr("Cancle");
        } else {
            m_isCacheSucceeded = m_handler.backup(&prompts);
            line = m_isCacheSucceeded ? tr("Backup OK") : tr("Backup Failed");
            // This message replaces the OK/Failed line, so only the kept-backup notice is shown.
            if (m_handler.backupKeptEarlier())
                line = tr("An earlier backup exists and was kept; nothing was backed up this time");
        }
    } else if (m_ui.restoreRadio->isChecked()) {
        if (!confirmed(tr("restore"))) {
            line = tr("Cancle");
        } else {
            m_isCacheSucceeded = m_handler.restore(m_ui.typeCombo->currentIndex(), &prompts);
            line = m_isCacheSucceeded ? tr("Restore OK") : tr("Restore Failed");
            // The OK/Failed line is emitted first so that both it and the folder line reach the
            // listener.
            if (!m_handler.restoreKeptFolder().isEmpty()) {
                emit sig(line);
                line = tr("Files that could not be restored are kept in:") + m_handler.restoreKeptFolder();
            }
        }
    } else if (m_ui.deleteRadio->isChecked()) {
        if (!confirmed(tr("cleanup")))
            line = tr("Cancle");
        else
            line =
                (m_isCacheSucceeded = m_handler.cleanup(&prompts)) ? tr("Cleanup OK") : tr("Cleanup Failed");
    } else if (m_ui.deleteBackupRadio->isChecked()) {
        if (!confirmed(tr("cleanbackup")))
            line = tr("Cancle");
        else
            line = (m_isCacheSucceeded = m_handler.cleanBackup(&prompts)) ? tr("Cleanup OK")
                                                                          : tr("Cleanup Failed");
    }
    emit sig(line);
}

bool RepairWindow::confirmOneKeyCacheStep()
{
    // "Select all" ticks the cache box without its warning, and a backup covers nothing in
    // one-key mode; a delete or a restore over current files needs the user's word in this run.
    QString action;
    // Only backup falls through to true without asking, because it changes no current files.
    if (m_ui.restoreRadio->isChecked())
        action = tr("restore");
    else if (m_ui.deleteRadio->isChecked())
        action = tr("cleanup");
    else if (m_ui.deleteBackupRadio->isChecked())
        action = tr("cleanbackup");
    else
        return true;
    ConfirmDialog dialog(action, this);
    return MessageBoxes::exec(dialog) == 1;
}

void RepairWindow::on_cacheToFolder_clicked()
{
    const std::string appData = kivo::Machine::instance().appDataDir();
    // With an empty data directory nothing is opened. "velmor/" is appended directly to the
    // returned path.
    if (!appData.empty())
        kivo::openWithShell(appData + "velmor/");
}

// ---- Updates ----

void RepairWindow::on_updateButton_clicked()
{
    const bool kivoChosen = m_ui.updateKivoBox->isChecked();
    const bool ieChosen = m_ui.updateIeBox->isChecked();
    const bool flashChosen = m_ui.updateFlashBox->isChecked();
    // When nothing is chosen, only the box is shown; no flag or control changes.
    if (!kivoChosen && !ieChosen && !flashChosen) {
        MessageBoxes::information(this, QObject::tr("confirm you choose"),
                                  QObject::tr("Please select at least one item to update!"));
        return;
    }
    m_isSingleRunning = true;
    emitProcessing(m_ui.updateBox->text());
    m_progress = 0;
    showProgress();
    m_updateWorker.m_isUpdateKivo = kivoChosen;
    m_updateWorker.m_isUpdateIE = ieChosen;
    m_updateWorker.m_isUpdateFlash = flashChosen;
    // This count is the divisor for finishSingleTask. For example, Kivo and Flash give 2, so each
    // finished item adds 50.
    m_updateCount = int(kivoChosen) + int(ieChosen) + int(flashChosen);
    m_ui.updateButton->setEnabled(false);

    // The launcher cannot replace a running client; IE and Flash alone need no wait.
    while (kivo::client::isClientRunning() && !m_isOneKeyRunning && m_ui.updateKivoBox->isChecked()) {
        RunningDialog dialog(this);
        if (MessageBoxes::exec(dialog) == 0) {
            emit sig(tr("Cancled Kivo update process"));
            m_ui.updateButton->setEnabled(true);
            m_isSingleRunning = false;
            return;
        }
    }

    m_updateWorker.m_isOneKeyRun = false;
    // UniqueConnection keeps repeated clicks from stacking duplicate connections on the same
    // worker.
    connect(&m_updateWorker, &Object::sig, this, &RepairWindow::showResult, Qt::UniqueConnection);
    connect(&m_updateWorker, &Object::sigSingleFinish, this, &RepairWindow::finishSingleTask,
            Qt::UniqueConnection);
    kivo::runOnThread(&m_updateWorker, &m_updateThread, &Object::updateProgram);
}

void RepairWindow::on_updateToFolder_clicked()
{
    // Internet Explorer stands for the desktop's browser here: the opener shows the page.
    kivo::openWithShell(kIeDownloadPage);
}

// ---- Single repairs ----

void RepairWindow::startSingle(QCheckBox* itemBox, Object& worker, QThread& thread, void (Object::*slot)())
{
    // This is shared by the four single repairs. The caller sets the worker's own flag before
    // calling.
    m_isSingleRunning = true;
    emitProcessing(itemBox->text());
    m_progress = 0;
    showProgress();
    worker.m_isOneKeyRun = false;
    connect(&worker, &Object::sig, this, &RepairWindow::showResult, Qt::UniqueConnection);
    connect(&worker, &Object::sigSingleFinish, this, &RepairWindow::finishSingleTask, Qt::UniqueConnection);
    kivo::runOnThread(&worker, &thread, slot);
}

namespace {

// Returns true after telling the user, so that the caller stops. An unticked item box starts
// nothing.
bool refuseUnchecked(QWidget* parent, const QCheckBox* itemBox)
{
    if (itemBox->isChecked())
        return false;
    MessageBoxes::information(parent, QObject::tr("confirm you choose"),
                              QObject::tr("Please select at least one item to repair!"));
    return true;
}

} // namespace

void RepairWindow::on_browserButton_clicked()
{
    if (refuseUnchecked(this, m_ui.restoreBrowserBox))
        return;
    m_browserWorker.m_isRestoreBrowser = true;
    startSingle(m_ui.restoreBrowserBox, m_browserWorker, m_browserThread, &Object::repireBrowser);
}

void RepairWindow::on_hostButton_clicked()
{
    if (refuseUnchecked(this, m_ui.restoreHostBox))
        return;
    m_hostWorker.m_isRestoreHost = true;
    startSingle(m_ui.restoreHostBox, m_hostWorker, m_hostThread, &Object::repireHost);
}

void RepairWindow::on_crashButton_clicked()
{
    if (refuseUnchecked(this, m_ui.channelCrashBox))
        return;
    m_crashWorker.m_isRepairChannelCrash = true;
    startSingle(m_ui.channelCrashBox, m_crashWorker, m_crashThread, &Object::repireCrash);
}

void RepairWindow::on_hungButton_clicked()
{
    if (refuseUnchecked(this, m_ui.killBrowserBox))
        return;
    m_hungWorker.m_isKillKivoBrowser = true;
    // The worker gets the client picked by on_setKillKivoBrowserChkBox, or an empty string if none
    // was picked.
    m_hungWorker.m_hungTarget = m_hungTarget;
    startSingle(m_ui.killBrowserBox, m_hungWorker, m_hungThread, &Object::repairHung);
}

// ---- One-key repair ----

void RepairWindow::on_onekeyRepair_clicked()
{
    // A one-key run is refused while any single repair is running.
    if (m_isSingleRunning) {
        emit sig(tr("Single run is doing, please wait for finish"));
        return;
    }
    // The question is asked once, before any state changes. A refusal still counts the cache step
    // in m_totalCount, but it earns no share in finishAllTask because m_isCacheSucceeded stays
    // false.
    m_isOneKeyCacheRefused = m_ui.cacheBox->isChecked() && !confirmOneKeyCacheStep();
    m_progress = 0;
    m_onekeyWorker.m_isOneKeyRun = true;
    m_handler.m_isOneKey = true;
    m_isOneKeyRunning = true;
    // The total counts items: 1 for cache, 1 for each chosen update item, and 1 for browser
    // restore. For example, cache plus Kivo and IE plus browser restore gives 4, which is a step
    // of 25.
    m_totalCount = 0;
    showProgress();

    if (m_ui.closeKivoBox->isChecked())
        kivo::repair::closeClients();

    if (m_ui.cacheBox->isChecked())
        ++m_totalCount;
    // The hosts group is counted in m_groupCount but takes no part in the one-key run.
    if (m_ui.updateBox->isChecked()) {
        m_onekeyWorker.m_isUpdateGroup = true;
        m_onekeyWorker.m_isUpdateKivo = m_ui.updateKivoBox->isChecked();
        m_onekeyWorker.m_isUpdateIE = m_ui.updateIeBox->isChecked();
        m_onekeyWorker.m_isUpdateFlash = m_ui.updateFlashBox->isChecked();
        const int n = int(m_ui.updateKivoBox->isChecked()) + int(m_ui.updateIeBox->isChecked()) +
                      int(m_ui.updateFlashBox->isChecked());
        m_totalCount += n;
        m_updateCount = n;
    }
    if (m_ui.browserBox->isChecked()) {
        m_onekeyWorker.m_isBrowserGroup = true;
        m_onekeyWorker.m_isRestoreBrowser = m_ui.restoreBrowserBox->isChecked();
        m_browserCount = m_ui.restoreBrowserBox->isChecked() ? 1 : 0;
        m_totalCount += m_browserCount;
    }
    // For example, a ticked update group with no item boxes ticked gives 0. The mode flags set
    // above are then undone.
    if (m_totalCount == 0) {
        MessageBoxes::information(this, QObject::tr("confirm you choose"),
                                  QObject::tr("Please select at least one item to process!"));
        m_isOneKeyRunning = false;
        m_handler.m_isOneKey = false;
        m_onekeyWorker.m_isUpdateGroup = false;
        m_onekeyWorker.m_isBrowserGroup = false;
        return;
    }

    // These controls stay disabled until finishAllTask sees the update stage done.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_ui.backupRadio, m_ui.restoreRadio, m_ui.deleteRadio, m_ui.deleteBackupRadio,
             m_ui.updateKivoBox, m_ui.updateIeBox, m_ui.updateFlashBox, m_ui.onekeyButton, m_ui.processButton,
             m_ui.updateButton})
        w->setEnabled(false);

    // The cache step finishes before the worker starts. Its share is credited in finishAllTask
    // through m_isCacheDone.
    if (m_ui.cacheBox->isChecked()) {
        doCacheProcess();
        m_isCacheDone = true;
        emit sigFinish(); // the credit comes with the worker's first finish
    }

    connect(&m_onekeyWorker, &Object::sig, this, &RepairWindow::showResult, Qt::UniqueConnection);
    connect(&m_onekeyWorker, &Object::sigFinish, this, &RepairWindow::finishAllTask, Qt::UniqueConnection);
    connect(&m_onekeyWorker, &Object::sigBegin, this, &RepairWindow::begeinTask, Qt::UniqueConnection);
    kivo::runOnThread(&m_onekeyWorker, &m_onekeyThread, &Object::complexRepairProcess);
}

// ---- Finishing ----

void RepairWindow::creditUpdates(Object& worker, double divisor, bool onlyChosen)
{
    // A divisor of 0 gives a step of 0 instead of dividing by zero. For example, a divisor of 3
    // gives 33.33 per item.
    const double step = divisor > 0 ? 100.0 / divisor : 0;
    const auto take = [onlyChosen](std::atomic<bool>& done, const std::atomic<bool>& chosen) {
        // Because of short-circuit evaluation, an item that was not chosen keeps its done flag
        // untouched when onlyChosen is set.
        return (!onlyChosen || chosen) && done.exchange(false);
    };
    if (take(worker.m_isKivoUpdated, worker.m_isUpdateKivo))
        m_progress += step;
    if (take(worker.m_isIEUpdated, worker.m_isUpdateIE)) {
        m_progress += step;
        if (worker.m_isIEUpdateOk) {
            emit sig(tr("IE update successful, plz restart your pc now"));
            emit sigUpdateIE(true);
        }
    }
    if (take(worker.m_isFlashUpdated, worker.m_isUpdateFlash))
        m_progress += step;
}

void RepairWindow::finishSingleTask()
{
    // A single cache run earns 100 whether it succeeded or failed. Only a cancelled wait for the
    // client earns nothing.
    if (m_isCacheDone) {
        setCacheControlsEnabled(true);
        m_isCacheDone = false;
        if (m_isCacheNotCancelled)
            m_progress += 100;
        m_isSingleRunning = false;
    }
    creditUpdates(m_updateWorker, m_updateCount, false);
    // Taken once, so the next update run does not find this run's stage already done.
    if (m_updateWorker.m_isUpdateStageDone.exchange(false)) {
        setUpdateControlsEnabled(true);
        // The bar is forced to 100 at the end of the stage, whatever the item credits added up to.
        m_progress = 100;
        m_isSingleRunning = false;
    }
    // Single repairs add no progress. Their done flags only clear the running flag.
    for (std::atomic<bool>* done : {&m_browserWorker.m_isBrowserRepairDone, &m_hostWorker.m_isHostRepairDone,
                                    &m_crashWorker.m_isCrashRepairDone, &m_hungWorker.m_isHungRepairDone}) {
        if (done->exchange(false))
            m_isSingleRunning = false;
    }
    showProgress();
}

void RepairWindow::finishAllTask()
{
    // This guard avoids dividing by zero when the slot runs outside a counted one-key run.
    if (m_totalCount <= 0)
        return;
    const double step = 100.0 / m_totalCount;
    if (m_isCacheDone) {
        setCacheControlsEnabled(true);
        if (m_isCacheSucceeded) // a failed or refused cache step earns no share
            m_progress += step;
        m_isCacheDone = false;
    }
    creditUpdates(m_onekeyWorker, m_totalCount, true);
    // The browser share is credited only when restore was chosen, and the flag is taken only then.
    if (m_onekeyWorker.m_isRestoreBrowser && m_onekeyWorker.m_isBrowserRepairDone.exchange(false))
        m_progress += step;
    // Taken once, so a later run does not find the last run's stage already done.
    if (m_onekeyWorker.m_isUpdateStageDone.exchange(false)) {
        // The end of the update stage marks the end of the one-key run, so every control disabled
        // at its start is re-enabled here.
        setCacheControlsEnabled(true);
        setUpdateControlsEnabled(true);
        m_ui.onekeyButton->setEnabled(true);
        m_isOneKeyRunning = false;
        m_handler.m_isOneKey = false;
    }
    showProgress();
}

void RepairWindow::begeinTask(int n)
{
    QString text;
    // The values 1, 2 and 3 map to the cache, update and browser groups. Any other n emits
    // "Processing" with empty text.
    if (n == 1)
        text = m_ui.cacheBox->text();
    else if (n == 2)
        text = m_ui.updateBox->text();
    else if (n == 3)
        text = m_ui.browserBox->text();
    emitProcessing(text);
}

void RepairWindow::showResult(const QString& result)
{
    // Relays a worker's text on this window's own sig.
    emit sig(result);
}

// ---- Pre-selection from the Diagnose tab ----

void RepairWindow::on_setKivoUpdateChkBox()
{
    m_ui.updateKivoBox->setChecked(true);
}

void RepairWindow::on_setRestoreBrowserChkBox()
{
    m_ui.restoreBrowserBox->setChecked(true);
}

void RepairWindow::on_setHostChkBox()
{
    m_ui.restoreHostBox->setChecked(true);
}

void RepairWindow::on_setKillKivoBrowserChkBox(const QString& client)
{
    m_ui.killBrowserBox->setChecked(true);
    // The target is stored for the next hung repair. on_hungButton_clicked copies it to the
    // worker.
    m_hungTarget = client;
}
