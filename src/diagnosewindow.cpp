/*
 * Runs the diagnose window. Each button either starts one task group (a worker run on its own
 * thread) or, for one-key, starts the sequence worker m_worker4, which runs every step in turn.
 * m_groups ties each worker to its thread, task, done flag, controls and end handler. finishTask
 * uses takeEnd to find the groups that have ended, re-enables their controls, runs their handlers
 * and then lets finishOneKey decide whether the sequence is over and its package is due.
 * m_runningTaskCount counts launched tasks not yet taken; while one-key runs, the progress bar is
 * its alone.
 */
#include "diagnosewindow.h"

#include "core/usersettings.h"
#include "widgets/packlistdialog.h"

#include "collect/outputnames.h"
#include "diagnose/downloadcheck.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/machine/osinfo.h"
#include "platform/machine/winpath.h"
#include "platform/net/servers.h"
#include "platform/os/clock.h"
#include "platform/os/environment.h"
#include "platform/os/fileops.h"
#include "platform/os/windowstation.h"
#include "widgets/dialogs.h"
#include "widgets/messagebox.h"
#include "widgets/runningdialog.h"
#include "widgets/showlabel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>

namespace {

// The running clients are listed again every five seconds by updateKivoNumList.
constexpr int kClientListIntervalMs = 5000;

// The client combo box as the list the discovery keeps.
class ComboEntries : public kivo::clients::EntryList
{
public:
    // Edits the combo box through the EntryList interface so that refreshEntries can work on it.
    // It holds a pointer only, and lives for a single refresh call.
    explicit ComboEntries(QComboBox* combo) : m_combo(combo) {}
    int count() const override { return m_combo->count(); }
    QString text(int index) const override { return m_combo->itemText(index); }
    void setText(int index, const QString& text) override { m_combo->setItemText(index, text); }
    void remove(int index) override { m_combo->removeItem(index); }
    void append(const QString& text) override { m_combo->addItem(text); }
    int currentIndex() const override { return m_combo->currentIndex(); }
    // An index of -1 leaves no item selected.
    void clearSelection() override { m_combo->setCurrentIndex(-1); }

private:
    QComboBox* m_combo;
};

} // namespace

DiagnoseWindow::DiagnoseWindow(QWidget* parent)
    : QWidget(parent), m_endpoint(QStringLiteral("KivoDiagnose DiagnoseWindow"))
{
    // The clients' answers must get through (a message filter exists only on some systems).
    kivo::allowWindowMessage(kivo::ws::registerWindowMessage(kivo::client::kUserInfoMessage), true);
    kivo::allowWindowMessage(kivo::ws::WM_COPYDATA, true);

    kivo::ui::buildDiagnoseLayout(this, m_ui);
    // The registry holds a Windows path; the line edit shows where it lies on this machine.
    m_ui.md5LineEdit->setText(QString::fromStdString(kivo::client::installDirPath()));

    // Connectivity and download rows: the businesses of iplist.txt, the four download items.
    loadIpList(kivo::diag::ipListPath());
    for (const kivo::diag::DownloadItem& item :
         kivo::diag::downloadItems(kivo::diag::componentDownloadUrl(kivo::diag::templateFolder()))) {
        // The item name is both the combo text and the map key, so takeDownloadItem finds the URL
        // from the chosen text.
        m_downloadMap.insert(item.name, item.url);
        m_ui.urlComboBox->addItem(item.name);
    }
    m_ui.urlComboBox->setCurrentIndex(0);
    connect(m_ui.connectCheckButton, &QPushButton::clicked, this,
            &DiagnoseWindow::on_connectCheckButton_clicked);
    connect(m_ui.downloadButton, &QPushButton::clicked, this, &DiagnoseWindow::on_downloadButton_clicked);
    connect(m_ui.connectToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_connectToFolder_clicked);
    connect(m_ui.downloadToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_downloadToFolder_clicked);

    connect(m_ui.getUserPcInfoButton, &QPushButton::clicked, this,
            &DiagnoseWindow::on_getUserPcInfoButton_clicked);
    connect(m_ui.md5ChangeButton, &QPushButton::clicked, this, &DiagnoseWindow::on_md5ChangeButton_clicked);
    connect(m_ui.md5CheckButton, &QPushButton::clicked, this, &DiagnoseWindow::on_md5CheckButton_clicked);
    connect(m_ui.md5RepairButton, &QPushButton::clicked, this, &DiagnoseWindow::on_md5RepairButton_clicked);
    connect(&m_integrityRepair, &kivo::IntegrityRepairTask::line, this, &DiagnoseWindow::sig);
    // When a repair ends, the folder controls come back, and the repair button stays on only if
    // files are still incomplete.
    connect(&m_integrityRepair, &kivo::IntegrityRepairTask::finished, this,
            [this](int, bool stillIncomplete) {
                m_ui.md5ChangeButton->setEnabled(true);
                m_ui.md5CheckButton->setEnabled(true);
                m_ui.md5LineEdit->setReadOnly(false);
                m_ui.md5RepairButton->setEnabled(stillIncomplete);
            });
    connect(m_ui.logButton, &QPushButton::clicked, this, &DiagnoseWindow::on_logButton_clicked);
    connect(m_ui.crashButton, &QPushButton::clicked, this, &DiagnoseWindow::on_crashButton_clicked);
    connect(m_ui.browserButton, &QPushButton::clicked, this, &DiagnoseWindow::on_browserButton_clicked);
    connect(m_ui.hostButton, &QPushButton::clicked, this, &DiagnoseWindow::on_hostButton_clicked);
    connect(m_ui.scanButton, &QPushButton::clicked, this, &DiagnoseWindow::on_scanButton_clicked);
    connect(m_ui.grabButton, &QPushButton::clicked, this, &DiagnoseWindow::on_grabButton_clicked);
    connect(m_ui.screenShotToFolder, &ShowLabel::clicked, this,
            &DiagnoseWindow::on_screenShotToFolder_clicked);
    connect(m_ui.onekeyButton, &QPushButton::clicked, this, &DiagnoseWindow::on_onekeyButton_clicked);
    connect(m_ui.hungButton, &QPushButton::clicked, this, &DiagnoseWindow::on_hungButton_clicked);
    connect(m_ui.hungCatchDmpButton, &QPushButton::clicked, this,
            &DiagnoseWindow::on_hungCatchDmpButton_clicked);
    connect(m_ui.userPcToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_userPcToFolder_clicked);
    connect(m_ui.userPcToFolder, &ShowLabel::rclicked, this, &DiagnoseWindow::on_userPcToFolder_rclicked);
    connect(m_ui.md5ToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_md5ToFolder_clicked);
    connect(m_ui.logToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_logToFolder_clicked);
    connect(m_ui.crashToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_crashToFolder_clicked);
    connect(m_ui.browserToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_browserToFolder_clicked);
    connect(m_ui.hostToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_hostToFolder_clicked);
    connect(m_ui.hungToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_hungToFolder_clicked);
    connect(m_ui.scanToFolder, &ShowLabel::clicked, this, &DiagnoseWindow::on_scanToFolder_clicked);

    // Each copy-data message from a client's window is handed to winEvent with the sender's window
    // for the pid lookup.
    connect(&m_endpoint, &kivo::WindowEndpoint::copyDataReceived, this,
            [this](quint32 senderWindow, qint64, const QByteArray& payload, int) {
                winEvent(senderWindow, payload);
            });

    // m_groups must exist before any click can start a group, since groupOf asserts that the
    // worker is found.
    setUpGroups();

    // Long tasks report that they are alive; the bar shows it.
    for (Object* w : {&m_worker4, &m_worker9, &m_worker11})
        connect(w, &Object::sigProgress, this, &DiagnoseWindow::showWorkerProgress);
    // Converts integrity-check bytes into permille. For example, 250 done of 1000 gives 250,
    // capped at 1000. A zero total is skipped, which avoids a division by zero.
    connect(&m_worker4, &Object::sigMd5Progress, this, [this](qint64 done, qint64 total, qint64) {
        if (total > 0)
            showWorkerProgress(static_cast<int>(std::min<qint64>(done * 1000 / total, 1000)));
    });

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &DiagnoseWindow::updateKivoNumList);
    m_timer->start(kClientListIntervalMs);
}

DiagnoseWindow::~DiagnoseWindow() = default;

void DiagnoseWindow::initAfterShow()
{
    // The runtime choices are refilled, and the running clients are asked for their user ids, once
    // the window is shown.
    m_ui.runtimeComboBox->clear();
    m_ui.runtimeComboBox->addItems(kivo::ui::runtimeChoices());
    m_ui.runtimeComboBox->setCurrentIndex(4);
    requestUserIds(kivo::clients::runningClientIds());
}

// ---- Starting and ending tasks ----

void DiagnoseWindow::setUpGroups()
{
    using namespace kivo::ui;
    // done names a flag by member pointer, so one group list serves every worker. sequenceStep
    // marks the steps m_worker4 also runs with the same flag, which lets takeEnd accept the
    // sequence's flag outside a run. Both hung watches share GroupHung and m_isHungDone.
    m_groups = {
        {.worker = &m_worker1,
         .thread = &m_thread1,
         .task = &Object::getUserPcInfo,
         .title = GroupSystemInfo,
         .done = &Object::m_isUserPcInfoDone,
         .sequenceStep = true,
         .controls = {m_ui.getUserPcInfoButton}},
        {.worker = &m_worker2,
         .thread = &m_thread3,
         .task = &Object::pingSingleBus,
         .title = GroupConnect,
         .done = &Object::m_isPingSingleDone,
         .sequenceStep = true,
         .controls = {m_ui.connectCheckButton}},
        {.worker = &m_worker3,
         .thread = &m_thread4,
         .task = &Object::downLoadFile,
         .title = GroupDownload,
         .done = &Object::m_isDownloadDone,
         .sequenceStep = true,
         .controls = {m_ui.downloadButton, m_ui.urlComboBox, m_ui.downloadToFolder}},
        {.worker = &m_worker5,
         .thread = &m_thread6,
         .task = &Object::logCollect,
         .title = GroupLogCollect,
         .done = &Object::m_isLogCollectDone,
         .sequenceStep = true,
         .controls = {m_ui.logButton, m_ui.kivoLogCheckBox, m_ui.updateLogCheckBox, m_ui.otherLogCheckBox},
         .ended =
             [this] {
                 // Outside a one-key run, the finished archive is shown in its folder and then
                 // cleared, so a later end does not show it again.
                 if (!m_isOneKeyRunning && !m_worker5.m_handler.lastLogArchive().isEmpty()) {
                     reportOpen(kivo::opener::showInFolder(m_worker5.m_handler.lastLogArchive()));
                     m_worker5.m_handler.clearLastLogArchive();
                 }
             }},
        {.worker = &m_worker6,
         .thread = &m_thread7,
         .task = &Object::crashCollect,
         .title = GroupCrashCollect,
         .done = &Object::m_isCrashCollectDone,
         .sequenceStep = true,
         .controls = {m_ui.crashButton},
         .ended =
             [this] {
                 if (!m_isOneKeyRunning && !m_worker6.m_handler.lastCrashArchive().isEmpty()) {
                     reportOpen(kivo::opener::showInFolder(m_worker6.m_handler.lastCrashArchive()));
                     m_worker6.m_handler.clearLastCrashArchive();
                 }
             }},
        {.worker = &m_worker7,
         .thread = &m_thread8,
         .task = &Object::browserCheck,
         .title = GroupBrowser,
         .done = &Object::m_isBrowserCheckDone,
         .sequenceStep = true,
         .controls = {m_ui.browserButton},
         .ended =
             [this] {
                 // Only single runs emit here; for the sequence, finishOneKey emits from
                 // m_worker4's results.
                 if (!m_isOneKeyRunning && !m_worker7.m_isBrowserOk)
                     emit sigBrowserNotOk();
             }},
        {.worker = &m_worker8,
         .thread = &m_thread9,
         .task = &Object::hostCheck,
         .title = GroupHost,
         .done = &Object::m_isHostCheckDone,
         .sequenceStep = true,
         .controls = {m_ui.hostButton},
         .ended =
             [this] {
                 if (!m_isOneKeyRunning && !m_worker8.m_isHostOk)
                     emit sigHostNotOk();
             }},
        {.worker = &m_worker12,
         .thread = &m_thread13,
         .task = &Object::bigFileScan,
         .title = GroupBigFileScan,
         .done = &Object::m_isBigFileScanDone,
         .sequenceStep = true,
         .controls = {m_ui.scanButton}},
        // The two hung watches start together and end one by one; their controls are the hung row's.
        {.worker = &m_worker9,
         .thread = &m_thread10,
         .task = &Object::hungProcess_timeOut,
         .title = GroupHung,
         .done = &Object::m_isHungDone,
         .ended =
             [this] {
                 // Whichever watch ends first stops the other; only the time-out watch reports a
                 // confirmed hang to the Repair tab.
                 finishHungWatch(m_worker9, m_worker10);
                 if (!m_isOneKeyRunning && m_worker9.hungConfirmed()) {
                     const QString entry = m_ui.kivoNumComboBox->currentText();
                     // The combo's current text is preferred; the watch's stored entry is used
                     // when the combo is empty.
                     emit sigKivoHung(entry.isEmpty() ? QString::fromStdString(m_worker9.m_hung.selectedEntry)
                                                      : entry);
                 }
             }},
        {.worker = &m_worker10,
         .thread = &m_thread11,
         .task = &Object::hungProcess_cpuHigh,
         .title = GroupHung,
         .done = &Object::m_isHungDone,
         .ended = [this] { finishHungWatch(m_worker10, m_worker9); }},
        {.worker = &m_worker11,
         .thread = &m_thread12,
         .task = &Object::catchDmp,
         .done = &Object::m_isCatchDmpDone,
         .controls = {m_ui.hungCatchDmpButton, m_ui.kivoNumComboBox},
         .ended =
             [this] {
                 // The package path is kept for the hung row's folder link, even during a one-key
                 // run.
                 m_lastDumpPackage = m_worker11.m_handler.lastDumpPackage();
                 if (!m_isOneKeyRunning)
                     setBarValue(100);
                 if (!m_isOneKeyRunning)
                     reportOpen(m_handler.openFolder(m_lastDumpPackage));
             }},
    };
}

// A linear search over the groups; every worker passed in must belong to one of them.
DiagnoseWindow::TaskGroup& DiagnoseWindow::groupOf(const Object& worker)
{
    const auto it = std::find_if(m_groups.begin(), m_groups.end(),
                                 [&](const TaskGroup& g) { return g.worker == &worker; });
    Q_ASSERT(it != m_groups.end());
    return *it;
}

void DiagnoseWindow::startGroup(Object& worker)
{
    TaskGroup& group = groupOf(worker);
    // The title line goes out before launch, so the pane names the task before any of its output.
    begeinTask(group.title);
    launchGroup(group);
}

void DiagnoseWindow::launchGroup(TaskGroup& group)
{
    // Each task starts the bar afresh (the one-key run keeps its own).
    if (!m_isOneKeyRunning)
        setBarValue(0);
    // Each launch adds one to the count, and takeEnd removes one per end taken, so the two must
    // stay paired.
    ++m_runningTaskCount;
    for (QWidget* c : std::as_const(group.controls))
        c->setEnabled(false);
    // The group's controls are already disabled before the worker starts, so a second click cannot
    // launch it twice.
    kivo::startTask(this, group.worker, group.thread, group.task);
}

// A group has ended when its worker's done flag is set or, outside a one-key run, when the
// sequence worker has the same step's flag set. Both flags are cleared and the count drops by one,
// so each end is taken once. With no task counted, nothing is taken.
bool DiagnoseWindow::takeEnd(const TaskGroup& group)
{
    std::atomic<bool>& own = group.worker->*group.done;
    // While a one-key run goes on, its steps' flags are its own: a single task that ends meanwhile
    // (the "Use Ie" link) takes only its own flag.
    std::atomic<bool>* const step =
        group.sequenceStep && !m_isOneKeyRunning ? &(m_worker4.*group.done) : nullptr;
    // The count check keeps a late or repeated end from driving m_runningTaskCount below zero.
    if (!(own || (step && *step)) || m_runningTaskCount <= 0)
        return false;
    own = false;
    if (step)
        *step = false;
    --m_runningTaskCount;
    return true;
}

void DiagnoseWindow::on_getUserPcInfoButton_clicked()
{
    startGroup(m_worker1);
}

void DiagnoseWindow::on_md5ChangeButton_clicked()
{
    QString path = QFileDialog::getExistingDirectory(nullptr, tr("Select a directory"), QStringLiteral("/"),
                                                     QFileDialog::ShowDirsOnly);
    if (path.isEmpty())
        return;
    // A trailing separator goes, unless it is all the path is.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_ui.md5LineEdit->setText(path);
    emit sig(tr("The folder you have selected is:") + QStringLiteral("\r\n") + path + QStringLiteral("\r\n") +
             tr("Press Begin button to start MD5 check..."));
}

void DiagnoseWindow::on_md5CheckButton_clicked()
{
    begeinTask(kivo::ui::GroupIntegrity);
    QString folder = m_ui.md5LineEdit->text();
    // An empty folder re-enables the two buttons and returns without counting a task; the title
    // line has already gone out.
    if (folder.isEmpty()) {
        kivo::ui::MessageBoxes::information(nullptr, QObject::tr("Warning"),
                                            QObject::tr("Input url is empty!"));
        m_ui.md5CheckButton->setEnabled(true);
        m_ui.md5ChangeButton->setEnabled(true);
        return;
    }
    // A typed Windows path ("C:\Program Files\Kivo\...") is read as the machine's own.
    folder = QString::fromStdString(kivo::winpath::toHostPath(folder.toStdString()));
    // The single check appends a '/', unlike the one-key run, which passes the folder as typed.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    ++m_runningTaskCount;
    m_ui.md5CheckButton->setEnabled(false);
    m_ui.md5ChangeButton->setEnabled(false);
    m_ui.md5RepairButton->setEnabled(false);
    m_ui.md5LineEdit->setReadOnly(true);
    // Lets the disabled buttons and read-only field repaint before the check starts on its thread.
    QCoreApplication::processEvents();
    m_completeCheck.setFolder(folder);
    kivo::startTask(this, &m_completeCheck, &m_thread2, &CompleteCheck::execute);
}

void DiagnoseWindow::on_md5RepairButton_clicked()
{
    // A running client's files are not replaced: it is asked to close first, as the Repair tab does.
    while (kivo::client::isClientRunning()) {
        RunningDialog dialog(this);
        if (kivo::ui::MessageBoxes::exec(dialog) == 0)
            return;
    }
    const QString folder =
        QString::fromStdString(kivo::winpath::toHostPath(m_ui.md5LineEdit->text().toStdString()));
    begeinTask(kivo::ui::GroupIntegrity);
    // The repair uses the places found by the last integrity check. If start refuses, the buttons
    // are left as they were.
    if (!m_integrityRepair.start(folder, m_completeCheck.m_handler.integrity().places()))
        return;
    m_ui.md5CheckButton->setEnabled(false);
    m_ui.md5ChangeButton->setEnabled(false);
    m_ui.md5RepairButton->setEnabled(false);
    m_ui.md5LineEdit->setReadOnly(true);
}

// ---- Connectivity and download rows ----

void DiagnoseWindow::loadIpList(const QString& path)
{
    // The business list and host map both come from this file, and the workers get copies when
    // they are launched.
    m_ipList = kivo::diag::loadIpList(path);
    m_ui.businessComboBox->clear();
    m_ui.businessComboBox->addItems(m_ipList.businesses);
}

void DiagnoseWindow::on_connectCheckButton_clicked()
{
    begeinTask(kivo::ui::GroupConnect);
    const QString business = m_ui.businessComboBox->currentText();
    // An empty business shows a message without counting a task or disabling controls.
    if (business.isEmpty()) {
        kivo::ui::MessageBoxes::information(nullptr, QObject::tr("confirm you choose"),
                                            QObject::tr("No business has been selected!"));
        return;
    }
    // The worker gets its own copies, so later changes to the window's lists do not reach a
    // running task.
    m_worker2.m_business = business;
    m_worker2.m_hostMap = m_ipList.hostMap;
    launchGroup(groupOf(m_worker2));
}

bool DiagnoseWindow::takeDownloadItem()
{
    const QString text = m_ui.urlComboBox->currentText();
    // Once a one-key run has started, the window's handler keeps its mark and an empty text is
    // taken as it stands (its download simply fails).
    if (text.isEmpty() && !m_handler.m_isOneKey) {
        kivo::ui::MessageBoxes::warning(this, tr("warning"), tr("Please Input Download Url."));
        return false;
    }
    m_worker3.m_downloadMap.clear();
    // The URL is the map's value for the chosen name or, for typed text not in the map, the text
    // itself.
    m_worker3.m_downloadMap.insert(text, m_downloadMap.value(text, text));
    m_worker3.m_hostMap = m_ipList.hostMap;
    return true;
}

void DiagnoseWindow::on_downloadButton_clicked()
{
    begeinTask(kivo::ui::GroupDownload);
    if (!takeDownloadItem())
        return;
    launchGroup(groupOf(m_worker3));
}

void DiagnoseWindow::on_downloadToFolder_clicked()
{
    if (!takeDownloadItem())
        return;
    // Counted as a task but not launched through launchGroup, so no controls are disabled and the
    // bar is not reset.
    ++m_runningTaskCount;
    kivo::startTask(this, &m_worker3, &m_thread4, &Object::downLoadFileFromIE);
}

void DiagnoseWindow::on_connectToFolder_clicked()
{
    // In place, in the GUI thread: one small page.
    QString text = m_worker2.getUserInfo();
    if (text.isEmpty())
        text = tr("Can not get your IPS info");
    emit sig(text);
    IspDialog dialog(text, this);
    dialog.exec();
}

void DiagnoseWindow::on_logButton_clicked()
{
    begeinTask(kivo::ui::GroupLogCollect);
    kivo::collect::LogSelection selection;
    selection.clientLogs = m_ui.kivoLogCheckBox->isChecked();
    selection.updateLogs = m_ui.updateLogCheckBox->isChecked();
    selection.otherLogs = m_ui.otherLogCheckBox->isChecked();
    // At least one kind of log must be chosen; otherwise no task starts and nothing is counted.
    if (!selection.clientLogs && !selection.updateLogs && !selection.otherLogs) {
        kivo::ui::MessageBoxes::information(
            this, QObject::tr("confirm you choose"),
            QObject::tr("Please select at least one log you want to collect!"));
        return;
    }
    m_worker5.m_handler.setLogSelection(selection);
    launchGroup(groupOf(m_worker5));
}

void DiagnoseWindow::on_crashButton_clicked()
{
    startGroup(m_worker6);
}

void DiagnoseWindow::on_browserButton_clicked()
{
    startGroup(m_worker7);
}

void DiagnoseWindow::on_hostButton_clicked()
{
    startGroup(m_worker8);
}

void DiagnoseWindow::on_scanButton_clicked()
{
    startGroup(m_worker12);
}

void DiagnoseWindow::on_grabButton_clicked()
{
    // The save result picks the line, and the picture is emitted either way, whether saved or not.
    const bool saved = m_handler.desktopScreenshot();
    emit sig((saved ? tr("Screenshot successfully") : tr("Screenshot failed")) + QStringLiteral("\r\n"));
    emit sigImg(m_handler.lastScreenshot());
    if (saved)
        emit sig(tr("Saved to: %1").arg(QDir::toNativeSeparators(m_handler.lastScreenshot())));
}

// ---- One-key diagnose ----

void DiagnoseWindow::on_onekeyButton_clicked()
{
    QC_LOG("Onekey diagnose button clicked...");
    // One-key refuses to start while any single task is counted, since it shares the workers,
    // threads and flags.
    if (m_runningTaskCount != 0) {
        emit sig(tr("Single run is doing, please wait for finish"));
        return;
    }
    // The window is grabbed before its controls are disabled, so the picture shows it as the user
    // left it.
    m_handler.windowScreenshot(grab());
    m_lastOneKeyScreenshot = m_handler.windowScreenshotPath();
    m_worker4.m_handler.m_isPackScreenshots = true;
    m_worker4.m_handler.m_isOneKey = true;
    m_handler.m_isOneKey = true;
    m_worker4.m_isOneKeyRun = true;
    m_isOneKeyRunning = true;

    // Every input and button goes off (links stay usable); what was on comes back at the end.
    m_oneKeyDisabled.clear();
    // Only the widgets that were enabled are remembered, so the end restores exactly those and not
    // ones that were already off.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_ui.getUserPcInfoButton, m_ui.md5ChangeButton,    m_ui.md5CheckButton,
             m_ui.businessComboBox,    m_ui.connectCheckButton, m_ui.urlComboBox,
             m_ui.downloadButton,      m_ui.kivoLogCheckBox,    m_ui.updateLogCheckBox,
             m_ui.otherLogCheckBox,    m_ui.logButton,          m_ui.crashButton,
             m_ui.browserButton,       m_ui.hostButton,         m_ui.miniRadioButton,
             m_ui.fullRadioButton,     m_ui.runtimeComboBox,    m_ui.kivoNumComboBox,
             m_ui.hungCatchDmpButton,  m_ui.hungButton,         m_ui.scanButton,
             m_ui.grabButton,          m_ui.onekeyButton,       m_ui.md5RepairButton}) {
        if (w->isEnabled())
            m_oneKeyDisabled << w;
        w->setEnabled(false);
    }
    m_ui.md5LineEdit->setReadOnly(true);
    // The step progress and the count of sequence ends restart for the new run.
    m_progress.reset();
    m_oneKeyEnds = 0;
    setBarValue(0);

    // The folder as typed (no separator appended), a Windows path read as the machine's own.
    m_worker4.m_md5Folder =
        QString::fromStdString(kivo::winpath::toHostPath(m_ui.md5LineEdit->text().toStdString()));
    m_worker4.m_handler.setLogSelection({m_ui.kivoLogCheckBox->isChecked(),
                                         m_ui.updateLogCheckBox->isChecked(),
                                         m_ui.otherLogCheckBox->isChecked()});
    m_worker4.m_hostMap = m_ipList.hostMap;
    m_worker4.m_businesses = m_ipList.businesses;
    m_worker4.m_downloadMap = m_downloadMap;
    m_worker4.m_dumpType = m_ui.fullRadioButton->isChecked() ? 4 : 3;
    // Every step is marked to run.
    m_worker4.m_isRunStep.fill(true);

    // UniqueConnection keeps repeated one-key runs from connecting sigBegin again, which would
    // print every title twice.
    connect(&m_worker4, &Object::sigBegin, this, &DiagnoseWindow::begeinTask, Qt::UniqueConnection);
    kivo::startTask(this, &m_worker4, &m_thread5, &Object::complexDiagnoseProcess);
}

void DiagnoseWindow::startPackageAll()
{
    emit sigRequestOutput(); // the main window fills the pane copy
    // The pictures go with the package and are deleted after it: the window's list starts afresh.
    m_worker4.m_handler.setScreenshotList(m_handler.screenshotList());
    m_handler.clearScreenshotList();
    m_worker4.m_handler.setWindowScreenshotPath(m_lastOneKeyScreenshot);
    // What the package will hold, before it is made; the user may hold parts back or redact it.
    kivo::collect::PackChoices choices;
    // With the list hidden by the user's setting, the default PackChoices are used.
    if (!kivo::UserSettings::packListHidden()) {
        PackListDialog list(m_worker4.m_handler.packagePlan(), this);
        kivo::ui::MessageBoxes::exec(list);
        choices = list.choices();
        if (list.dontShowAgain())
            kivo::UserSettings::setPackListHidden(true);
    }
    m_worker4.m_handler.setPackChoices(choices);
    kivo::connectWorker(this, &m_worker4);
    // The pane copy filled in reply to sigRequestOutput goes with the packaging call.
    kivo::runOnThread(&m_worker4, &m_thread5, &Object::_doPackageAll, m_paneCopy);
}

void DiagnoseWindow::finishOneKey()
{
    Object& w = m_worker4;
    // Follow-ups to the Repair tab from the sequence's results, at every end after their step.
    if (w.m_isMd5CheckDone && w.m_isFileIncomplete)
        emit sigFileNotComplete();
    if (w.m_isBrowserCheckDone && !w.m_isBrowserOk)
        emit sigBrowserNotOk();
    if (w.m_isHostCheckDone && !w.m_isHostOk)
        emit sigHostNotOk();

    // The ten step flags of the sequence worker, in step order.
    std::atomic<bool>* const steps[] = {
        &w.m_isUserPcInfoDone, &w.m_isMd5CheckDone,     &w.m_isDownloadDone,     &w.m_isPingAllDone,
        &w.m_isLogCollectDone, &w.m_isCrashCollectDone, &w.m_isBrowserCheckDone, &w.m_isHostCheckDone,
        &w.m_isHungDone,       &w.m_isBigFileScanDone};
    // The flags may run ahead of the queued ends (the worker sets the next step's flag before this
    // end is handled): the run is over at the tenth end, after the last step's text reached the pane.
    if (m_isOneKeyRunning && sender() == &w)
        ++m_oneKeyEnds;
    // The run is over only when both the counted ends and all ten flags agree. The flags are then
    // cleared, because outside a run takeEnd reads m_worker4's flags as single ends and would
    // otherwise take them again.
    if (m_isOneKeyRunning && m_oneKeyEnds >= kivo::onekey::kStepCount &&
        std::all_of(std::begin(steps), std::end(steps),
                    [](const std::atomic<bool>* f) { return f->load(); })) {
        m_isOneKeyRunning = false;
        for (std::atomic<bool>* f : steps)
            *f = false;
        // The bar holds at 99 while the package is made, and reaches 100 when it is done.
        setBarValue(99);
        startPackageAll();
    }
    // Only after the package is done do the switched-off controls come back; QPointer skips any
    // widget deleted meanwhile.
    if (w.m_isPackageAllDone) {
        for (const QPointer<QWidget>& c : std::as_const(m_oneKeyDisabled)) {
            if (c)
                c->setEnabled(true);
        }
        m_oneKeyDisabled.clear();
        m_ui.md5LineEdit->setReadOnly(false);
        setBarValue(100);
        w.m_isPackageAllDone = false;
    }
    // During the run, the bar follows the steps' accumulated progress.
    if (m_isOneKeyRunning)
        setBarValue(m_progress.value());
}

void DiagnoseWindow::showResult(const QString& text)
{
    emit sig(text);
}

void DiagnoseWindow::begeinTask(int n)
{
    QString title;
    // Only indices within the group range read a title; any other n gives an empty title after
    // "Processing".
    if (n >= kivo::ui::GroupSystemInfo && n <= kivo::ui::GroupBigFileScan)
        title = m_ui.titles[n]->text();
    emit sig(tr("Processing") + title);
    // Only the sequence's own begins touch the bar. The hung step announces its duration, and the
    // steps other than hung and integrity set the bar busy until they end.
    if (m_isOneKeyRunning && sender() == &m_worker4) {
        // The steps that report how far they are move the bar within their share; the others
        // show that they are busy until they end.
        if (n == kivo::ui::GroupHung)
            announceDuration(n);
        if (n != kivo::ui::GroupHung && n != kivo::ui::GroupIntegrity)
            setBarBusy();
    }
}

void DiagnoseWindow::finishIntegrityCheck()
{
    // Its own worker, or the one-key worker's step.
    const bool ownCheck = m_completeCheck.isFinished();
    // During a one-key run its integrity step's flag is its own, whatever single task ends.
    const bool sequenceCheck = !m_isOneKeyRunning && m_worker4.m_isMd5CheckDone;
    // The check's end is taken once, and only while a task is counted; then its flags are cleared
    // and the folder controls return.
    if ((ownCheck || sequenceCheck) && m_runningTaskCount > 0) {
        const bool incomplete =
            ownCheck ? m_completeCheck.isIncomplete() : m_worker4.m_isFileIncomplete.load();
        m_completeCheck.setFinished(false);
        m_worker4.m_isMd5CheckDone = false;
        --m_runningTaskCount;
        m_ui.md5ChangeButton->setEnabled(true);
        m_ui.md5CheckButton->setEnabled(true);
        m_ui.md5LineEdit->setReadOnly(false);
        if (incomplete)
            emit sigFileNotComplete();
        // The repair is offered for what this check found; a one-key run gives it back at its end.
        if (incomplete && m_isOneKeyRunning)
            m_oneKeyDisabled << m_ui.md5RepairButton;
        // Outside a run the repair is offered at once. During one, it is queued in
        // m_oneKeyDisabled, so the package's end switches it on.
        m_ui.md5RepairButton->setEnabled(incomplete && !m_isOneKeyRunning);
    }
    // Shown for a folder without a configuration; the flag is reset so the message appears once
    // per check.
    if (!m_completeCheck.m_handler.m_isFolderOk) {
        kivo::ui::MessageBoxes::information(
            nullptr, QObject::tr("confirm you choose"),
            QObject::tr("The folder which you select do not has a config file, please change a folder!"));
        m_completeCheck.m_handler.m_isFolderOk = true;
    }
}

void DiagnoseWindow::finishTask()
{
    // Only the sequence's own ends move the one-key bar.
    if (sender() == &m_worker4 || sender() == nullptr)
        m_progress.stepEnded();
    finishIntegrityCheck();
    // Several groups may end in one call; the two hung watches, for instance, are each taken in
    // turn.
    for (TaskGroup& group : m_groups) {
        if (!takeEnd(group))
            continue;
        // The controls a one-key run switched off stay off until its package is made.
        for (QWidget* c : std::as_const(group.controls)) {
            if (!m_oneKeyDisabled.contains(c))
                c->setEnabled(true);
        }
        if (group.ended)
            group.ended();
    }
    finishOneKey();
}

// ---- Hung detection and dump capture ----

void DiagnoseWindow::setHungControlsEnabled(bool enabled)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_ui.hungCatchDmpButton, m_ui.fullRadioButton, m_ui.miniRadioButton,
                                         m_ui.runtimeComboBox, m_ui.kivoNumComboBox})
        w->setEnabled(enabled);
}

void DiagnoseWindow::finishHungWatch(Object& ended, Object& other)
{
    // The hung row returns to its idle state, whichever watch ended.
    m_ui.hungButton->setText(tr("detect"));
    m_ui.hungButton->setEnabled(true);
    setHungControlsEnabled(true);
    // The other watch ends after its current pass, silently; this one is not restarted by a
    // late "break".
    other.m_hung.stop = true;
    // A zero limit marks this watch as over, so a later "break" has nothing to end.
    ended.m_hung.timeLimit = 0;
    if (!m_isOneKeyRunning)
        setBarValue(100);
    // Only a confirmed hang has a package; its folder opens outside a one-key run.
    if (ended.hungConfirmed()) {
        m_lastDumpPackage = ended.m_handler.lastDumpPackage();
        if (!m_isOneKeyRunning)
            reportOpen(m_handler.openFolder(m_lastDumpPackage));
    }
}

void DiagnoseWindow::on_hungButton_clicked()
{
    QC_LOG("Detect hung button clicked...");
    // The button's text switches between detect and break, and anything but detect means a watch
    // is running.
    if (m_ui.hungButton->text() != tr("detect")) {
        // "break": the time-out watch ends after its pass as if its time were up; its end stops
        // the CPU watch.
        m_ui.hungButton->setEnabled(false);
        setHungControlsEnabled(true);
        m_ui.kivoNumComboBox->setEnabled(false);
        // Zeroing the time-out watch's limit ends it after its pass, and its end stops the CPU
        // watch through finishHungWatch.
        m_worker9.m_hung.timeLimit = 0;
        return;
    }
    // Without a snapshot a client may well run: the watches find out.
    const auto snapshot = kivo::proc::processSnapshot();
    // A snapshot with no client running ends the request. Without a snapshot, the watches are
    // started anyway.
    if (snapshot && kivo::clients::runningClientIds(snapshot).empty()) {
        emit sig(tr("Your Kivo is not running"));
        return;
    }
    const QString entry = m_ui.kivoNumComboBox->currentText();
    if (entry.isEmpty()) {
        kivo::ui::MessageBoxes::warning(this, tr("warning"), tr("Please select a Kivo."));
        return;
    }
    if (snapshot)
        requestUserIds(kivo::clients::runningClientIds(snapshot));
    // The limit is read from the runtime combo's index, and both watches get the same limit and
    // start tick.
    const std::uint32_t limit = kivo::collect::runTimeLimitMs(m_ui.runtimeComboBox->currentIndex());
    const std::uint32_t start = kivo::clock().tickCount();
    const int kind =
        m_ui.fullRadioButton->isChecked() ? kivo::collect::kFullDumpType : kivo::collect::kMiniDumpType;
    // Both watches point at this one flag, reset for each new detection.
    m_hungResultClaimed = false;
    for (Object* w : {&m_worker9, &m_worker10}) {
        w->m_hung.resultClaim = &m_hungResultClaimed;
        w->m_hung.stop = false;
        w->m_hung.timeLimit = limit;
        w->m_hung.selectedEntry = entry.toStdString();
        w->m_hung.startTick = start;
        w->m_dumpType = kind;
    }
    QC_LOG("Detect hung runtime= %ld", static_cast<long>(static_cast<std::int32_t>(limit)));
    begeinTask(kivo::ui::GroupHung);
    announceDuration(kivo::ui::GroupHung);
    m_ui.hungButton->setText(tr("break"));
    setHungControlsEnabled(false);
    // Their rows have no controls of their own: the hung row's stay as set above.
    launchGroup(groupOf(m_worker9));
    launchGroup(groupOf(m_worker10));
    // An endless watch has no fraction to show, so the bar runs busy.
    if (limit == kivo::collect::kInfiniteRunTime)
        setBarBusy();
}

void DiagnoseWindow::on_hungCatchDmpButton_clicked()
{
    QC_LOG("Catch dump button clicked...");
    const auto snapshot = kivo::proc::processSnapshot();
    if (snapshot && kivo::clients::runningClientIds(snapshot).empty()) {
        emit sig(tr("Your Kivo is not running"));
        return;
    }
    // The index is checked, not the text, so an item must actually be selected.
    if (m_ui.kivoNumComboBox->currentIndex() < 0) {
        kivo::ui::MessageBoxes::warning(this, tr("warning"), tr("Please select a Kivo."));
        return;
    }
    const QString entry = m_ui.kivoNumComboBox->currentText();
    m_worker11.m_hung.selectedEntry = entry.toStdString();
    emit sig(tr("Processing") + m_ui.hungCatchDmpButton->text());
    emit sig(tr("Takes %1 dumps over about %2 seconds.")
                 .arg(kivo::collect::kCatchDumpCount)
                 .arg(kivo::collect::kCatchDumpPausesMs / 1000));
    // The pid is the leading number of the entry text; it is both asked for its user id and set as
    // the only process to dump.
    const unsigned pid = kivo::client::parseLeadingId(entry.toStdString());
    if (m_endpoint.isValid())
        kivo::clients::requestUserIds({pid}, m_kivoIdMap, m_endpoint.handle());
    m_worker11.m_hung.hungSet = {pid};
    const bool full = m_ui.fullRadioButton->isChecked();
    m_worker11.m_dumpType = full ? kivo::collect::kFullDumpType : kivo::collect::kMiniDumpType;
    m_worker11.m_dumpMode = full ? 0 : 1;
    // Launching disables the dump button and client combo until the worker's end re-enables them.
    launchGroup(groupOf(m_worker11));
}

// ---- Links ----

void DiagnoseWindow::on_userPcToFolder_clicked()
{
    // Runs here, in the GUI thread: the report reads files only and keeps no state.
    QApplication::clipboard()->setText(m_worker1._getUserPcInfo());
    emit sig(tr("Copy to clipbrd successfully"));
}

void DiagnoseWindow::on_userPcToFolder_rclicked()
{
    // A right click shows the program's own file in its folder.
    reportOpen(kivo::opener::showInFolder(QString::fromStdString(kivo::os::executablePath())));
}

void DiagnoseWindow::openFolderAction(const QString& path)
{
    // The window's handler shows the path in its folder, or the work folder for an empty path.
    QString p = path;
    // Doubled backslashes collapse to one: a text holding C:\\Data becomes C:\Data before the
    // Windows path is converted.
    p.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    // An empty path is passed on as empty, for the handler's work folder.
    reportOpen(m_handler.openFolder(
        p.isEmpty() ? p : QString::fromStdString(kivo::winpath::toHostPath(p.toStdString()))));
}

void DiagnoseWindow::on_md5ToFolder_clicked()
{
    openFolderAction(m_ui.md5LineEdit->text());
}

void DiagnoseWindow::on_logToFolder_clicked()
{
    // The window's own log path stays empty: the output folder, where the archives are.
    openFolderAction(QString());
}

void DiagnoseWindow::on_crashToFolder_clicked()
{
    openFolderAction(QString());
}

void DiagnoseWindow::on_hungToFolder_clicked()
{
    // The last dump package, or the output folder before there is one.
    reportOpen(m_handler.openFolder(m_lastDumpPackage));
}

void DiagnoseWindow::on_browserToFolder_clicked()
{
    // The browser row's link opens the home page address on the server with the path "/".
    openAndReport(QString::fromStdString(kivo::serverUrl(kivo::Server::HomePage, "/")));
}

void DiagnoseWindow::on_scanToFolder_clicked()
{
    const std::string appData = kivo::Machine::instance().appDataDir();
    // Without an application data folder, the link does nothing.
    if (!appData.empty())
        openAndReport(QString::fromStdString(appData + "velmor/"));
}

void DiagnoseWindow::on_screenShotToFolder_clicked()
{
    if (!m_handler.lastScreenshot().isEmpty())
        openAndReport(m_handler.lastScreenshot());
}

void DiagnoseWindow::on_hostToFolder_clicked()
{
    // Any previous menu is closed, and since it deletes itself on close, no two menus are left
    // open.
    if (m_hostMenu)
        m_hostMenu->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Open File"))->setObjectName(QStringLiteral("openFileAction"));
    menu->addAction(tr("Open Containing Folder"))
        ->setObjectName(QStringLiteral("openContainingFolderAction"));
    connect(menu, &QMenu::triggered, this, &DiagnoseWindow::on_popMenuActionClick);
    m_hostMenu = menu;
    // Pops up at the cursor; the chosen action arrives in on_popMenuActionClick.
    menu->popup(QCursor::pos());
}

void DiagnoseWindow::on_popMenuActionClick(QAction* action)
{
    const QString hosts = QString::fromStdString(kivo::Machine::instance().hostsFile());
    // The action is recognised by its translated text, so these strings must match the menu's own.
    if (action->text() == tr("Open File"))
        openAndReport(hosts); // the desktop's text editor stands in for Notepad
    else if (action->text() == tr("Open Containing Folder"))
        openAndReport(hosts.left(hosts.lastIndexOf(QLatin1Char('/')) + 1));
}

// ---- Opening, progress ----

void DiagnoseWindow::reportOpen(const kivo::opener::Outcome& outcome)
{
    // Only failures carrying a message reach the pane, and successes stay silent.
    if (!outcome.ok && !outcome.message.isEmpty())
        emit sig(outcome.message);
}

void DiagnoseWindow::openAndReport(const QString& target)
{
    if (!target.isEmpty())
        reportOpen(kivo::opener::open(target));
}

void DiagnoseWindow::setBarValue(int value)
{
    // Restores the 0 to 100 range after setBarBusy set it to 0 to 0.
    if (m_ui.progressBar->maximum() != 100)
        m_ui.progressBar->setRange(0, 100);
    m_ui.progressBar->setValue(value);
}

void DiagnoseWindow::setBarBusy()
{
    m_ui.progressBar->setRange(0, 0);
}

void DiagnoseWindow::showWorkerProgress(int permille)
{
    // The sequence worker's progress is shown only during its run.
    if (sender() == &m_worker4) {
        if (!m_isOneKeyRunning)
            return;
        // Within the current step's share, never past the next step's start.
        const double share = 100.0 / 11;
        if (permille < 0) {
            setBarBusy();
            return;
        }
        setBarValue(static_cast<int>(m_progress.total() + share * std::min(permille, 999) / 1000));
        return;
    }
    // During one-key runs other workers' progress is dropped; outside them, permille maps to
    // percent, for example 735 to 73.
    if (m_isOneKeyRunning)
        return; // the bar is the one-key run's
    if (permille < 0)
        setBarBusy();
    else
        setBarValue(std::min(permille, 1000) / 10);
}

void DiagnoseWindow::announceDuration(int group)
{
    if (group == kivo::ui::GroupHung && m_isOneKeyRunning) {
        // During one-key, the hung step's longest time is the confirming passes times the message
        // time-out, in whole seconds.
        const unsigned seconds =
            kivo::collect::kHungPassesToConfirm * kivo::collect::hungMessageTimeoutMs() / 1000;
        emit sig(tr("This step takes up to %1 seconds.").arg(seconds));
        return;
    }
    if (group == kivo::ui::GroupHung) {
        // The time-out watch's limit is in milliseconds: 1800000 reads "up to 30 minutes".
        const std::uint32_t limit = m_worker9.m_hung.timeLimit.load();
        if (limit == kivo::collect::kInfiniteRunTime)
            emit sig(
                tr("Runs until the client is found hung or exits; press \"%1\" to end it.").arg(tr("break")));
        else
            emit sig(tr("Runs for up to %1 minutes, less if the client is found hung; press \"%2\" to end it "
                        "sooner.")
                         .arg(limit / 60000)
                         .arg(tr("break")));
        return;
    }
}

// ---- Client discovery ----

void DiagnoseWindow::updateKivoNumList()
{
    // One list feeds both the combo box and the user id request, so the two match.
    const std::vector<unsigned> running = kivo::clients::runningClientIds();
    refreshClientCombo(running);
    requestUserIds(running);
}

void DiagnoseWindow::refreshClientCombo(const std::vector<unsigned>& running)
{
    ComboEntries entries(m_ui.kivoNumComboBox);
    kivo::clients::refreshEntries(entries, running, m_kivoIdMap);
}

void DiagnoseWindow::requestUserIds(const std::vector<unsigned>& running)
{
    // Exited clients are dropped from the map before the running ones are asked again.
    kivo::clients::dropExited(m_kivoIdMap, running);
    if (m_endpoint.isValid())
        kivo::clients::requestUserIds(running, m_kivoIdMap, m_endpoint.handle());
}

void DiagnoseWindow::winEvent(quint32 senderWindow, const QByteArray& payload)
{
    // Anything that does not parse as a user info reply is ignored.
    const std::optional<unsigned> userId = kivo::clients::parseUserInfoReply(payload);
    if (!userId)
        return;
    // The reply is stored under the sender's pid, so the window must still exist to be matched.
    const int pid = kivo::ws::windowProcessId(senderWindow);
    if (pid <= 0)
        return; // the answering window is gone: nothing to store it under
    const auto known = m_kivoIdMap.constFind(static_cast<unsigned>(pid));
    // changed is true for a new pid or a different user id, and only then is the combo rebuilt.
    const bool changed = known == m_kivoIdMap.constEnd() || known.value() != *userId;
    m_kivoIdMap.insert(static_cast<unsigned>(pid), *userId);
    // The hung and dump workers read their copies under their own lock, also while they run.
    m_worker9.setClientMap(m_kivoIdMap);
    m_worker10.setClientMap(m_kivoIdMap);
    m_worker11.setClientMap(m_kivoIdMap);
    if (changed)
        refreshClientCombo(kivo::clients::runningClientIds());
}
