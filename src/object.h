#pragma once
// The task engine: `Object` is the worker every task group owns (one per group, moved to the
// group's thread on its first start), `Dummy` the trigger that makes a worker slot run in the
// worker's thread, and `CommonBase` the base of checkers that run as one unit through execute().
//
// Protocol: a task slot does its work, sets its done flag, emits sigFinish() and then sig() with
// its result; both are queued to the GUI thread in that order, so the tab re-enables the group's
// controls before the final line reaches the output pane. Task slots arrive with the features
// that own them; each is a thin call into its file pair under diagnose/, collect/ or repair/.
#include "clickhandler.h"
#include "collect/hung.h"
#include "core/onekey.h"
#include "repair/updates.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <optional>

class Object : public QObject
{
    Q_OBJECT
public:
    Object();
    ~Object() override;

    // Done flags, written by the worker before sigFinish() and read by the tab after it. The tab's
    // finishTask() runs on any group's finish and looks at every group's flags, also of workers
    // whose task still runs, so the flags are atomic: a set flag also publishes what the worker
    // wrote before it (results, last archive paths).
    std::atomic<bool> m_isUserPcInfoDone{false};
    std::atomic<bool> m_isMd5CheckDone{false};
    std::atomic<bool> m_isDownloadDone{false};
    std::atomic<bool> m_isPingSingleDone{false};
    std::atomic<bool> m_isPingAllDone{false};
    std::atomic<bool> m_isLogCollectDone{false};
    std::atomic<bool> m_isCrashCollectDone{false};
    std::atomic<bool> m_isBrowserCheckDone{false};
    std::atomic<bool> m_isHostCheckDone{false};
    std::atomic<bool> m_isHungDone{false};
    std::atomic<bool> m_isCatchDmpDone{false};
    std::atomic<bool> m_isBigFileScanDone{false};
    std::atomic<bool> m_isPackageAllDone{false};

    // Result flags.
    std::atomic<bool> m_isBrowserOk{true};
    std::atomic<bool> m_isHostOk{true};
    std::atomic<bool> m_isAllFileOk{false};      // the integrity check found every file right
    std::atomic<bool> m_isFileIncomplete{false}; // the integrity check found files missing or differing

    // Task inputs with their construction defaults, written by the owning tab before a start.
    int m_dumpType = 3;
    int m_cpuThreshold = 80;
    int m_dumpMode = 1;
    bool m_isKivoRunning = true;
    bool m_isOneKeyRun = false; // the worker runs inside a one-key sequence
    QString m_md5Folder;        // the integrity check's folder ("/" separators)

    // The one-key sequence: a run flag per step, and what each step of the last run gave, written
    // before the step's sigFinish(). A stop request ends the sequence after the current step.
    std::array<bool, kivo::onekey::kStepCount> m_isRunStep{};
    std::array<kivo::onekey::StepRecord, kivo::onekey::kStepCount> m_stepRecords{};
    // The records as a package's manifest lists them.
    QList<kivo::collect::ManifestStep> manifestSteps() const;
    std::atomic<bool> m_isStopSequence{false};
    // The sequence's hung test: per process, in how many passes it was hung (and dumped); unset
    // while the test has not run in the last sequence. Read by the package's summary.
    std::optional<std::map<unsigned, int>> m_hungPasses;
    // When the last sequence began (the report's heading).
    QDateTime m_sequenceStart;
    // What the last check found (each check routine sets it before its finish signal).
    std::atomic<kivo::onekey::StepResult> m_lastResult{kivo::onekey::StepResult::NotRun};
    // Package-all shows the package in its folder; a run without a desktop turns it off.
    bool m_isShowPackage = true;
    kivo::collect::PackageRun m_lastPackageRun;

    // ---- Repairs ----
    // Chosen by the Repair tab before a start: the one-key run's groups and the items.
    std::atomic<bool> m_isUpdateGroup{false};
    std::atomic<bool> m_isBrowserGroup{false};
    std::atomic<bool> m_isRestoreBrowser{false};
    std::atomic<bool> m_isRestoreHost{false};
    std::atomic<bool> m_isKillKivoBrowser{false};
    QString m_hungTarget; // the Diagnose tab's client entry of the hung client, or empty
    // Results and completion, read by the Repair tab's finish slots.
    std::atomic<bool> m_isHungRepaired{false};
    std::atomic<bool> m_isBrowserRepairDone{false};
    std::atomic<bool> m_isHostRepairDone{false};
    std::atomic<bool> m_isHungRepairDone{false};
    std::atomic<bool> m_isBrowserStageDone{false};
    // Why the last browser or hosts repair of this worker failed, where known; empty otherwise.
    QString m_repairReason;

    // The file-system routines of the collection tasks, with their inputs, lists and last archives.
    ClickHandler m_handler;

    // Connectivity and download checks: copies of the tab's host map (host -> business), the
    // chosen business, the hosts to ping with their last results, and the items to download
    // (name -> URL), written by the tab before a start.
    QMap<QString, QString> m_hostMap;
    QString m_business;
    QStringList m_hostList;
    QStringList m_ipList;
    QList<int> m_pingCountList;
    QMap<QString, QString> m_downloadMap;
    QStringList m_businesses; // the one-key ping's businesses
    // ---- Updates and the channel-crash repair ----
    // Items chosen by the Repair tab before a start.
    std::atomic<bool> m_isUpdateKivo{false};
    std::atomic<bool> m_isUpdateIE{false};
    std::atomic<bool> m_isUpdateFlash{false};
    std::atomic<bool> m_isRepairChannelCrash{false};
    // Step ends and results, written before the finish signal and read by the Repair tab.
    std::atomic<bool> m_isKivoUpdated{false};
    std::atomic<bool> m_isIEUpdated{false};
    std::atomic<bool> m_isFlashUpdated{false};
    std::atomic<bool> m_isUpdateStageDone{false};
    std::atomic<bool> m_isIEUpdateOk{false}; // an IE installation was seen to succeed
    std::atomic<bool> m_isCrashRepaired{false};
    std::atomic<bool> m_isCrashRepairDone{false};
    // The update steps with their results, which last as long as the worker.
    kivo::repair::Updater m_updater;
    // Hung detection and dump capture: the watch's inputs (selected entry, time limit, start tick,
    // stop flag), its sets and counts. The hung set also names the targets of "catch dmp".
    kivo::collect::HungWatch m_hung;
    // A hung-detection run ended by confirming its finding (state 3: hung, or load high).
    bool hungConfirmed() const;

signals:
    void sig(const QString& text);
    void sigFinish();
    void sigSingleFinish();
    void sigBegin(int step);
    // The integrity check's progress while it hashes: files done of total, bytes hashed.
    void sigMd5Progress(qint64 filesDone, qint64 filesTotal, qint64 bytesDone);
    // A long task is alive: how far it is in thousandths of its time limit, or -1 when its
    // length is not known (an "infinite" hung detection). Hung detection, "catch dmp" and the
    // one-key run's hung step send it at least every second while they wait.
    void sigProgress(int permille);

public:
    // The Diagnose tab's client map (client process id -> user id, 0 = unknown), kept by the dump
    // routines as their account map. The tab copies it in whenever a client answers, also while a
    // hung or dump task reads it: the handler keeps it under a lock.
    void setClientMap(const QMap<unsigned, unsigned>& map);
    QMap<unsigned, unsigned> clientMap() const;

    // The browser and hosts checks without their signals (also used by the one-key run and the
    // repairs); each logs the cause of a failure.
    bool _doBrowserCheck();
    bool _doHostCheck();
    // The integrity check on m_md5Folder, and its report (context Object).
    void _doCheckMd5();
    QString _md5Report();

public slots:
    // System information: the six-line report, sent to the pane, and "config.txt".
    QString _getUserPcInfo();
    void getUserPcInfo();
    void writeUserPcInfoToFile();
    void logCollect();
    void crashCollect();
    void browserCheck();
    void hostCheck();
    void bigFileScan();
    // The package of everything, at the end of a one-key run; no result line.
    void _doPackageAll(const QString& text);
    // The packing itself, with the manifest of the last one-key run.
    kivo::collect::PackageRun _packageAll(const QString& text);
    void md5Check();
    // Connectivity: the chosen business's hosts, or the host list already held.
    void pingSingleBus();
    void pingAllIp();
    // The public-address page's text between its centre tags; null when it could not be read.
    QString getUserInfo();
    // Download check of the held items; "Use Ie" opens the first item's URL in the browser.
    void downLoadFile();
    void downLoadFileFromIE();
    // The one-key diagnose: every check in order, one sigBegin(step) and one sigFinish() per step.
    void complexDiagnoseProcess();

    // Updates: the chosen items in order (client, IE, Flash), one line and one finish signal each,
    // then a last finish signal for the stage.
    void updateProgram();
    void updateKivo();
    void updateIE();
    void updateFlash();
    // Channel crash: restores quartz.dll when chosen and reports.
    void repireCrash();
    bool restoreChannel();
    // Repairs: each reports one line, then sigSingleFinish() (sigFinish() in a one-key run).
    void repireBrowser();
    void restoreBrowser();
    void repireHost();
    bool restoreHost();
    void repairHung();
    bool killKivoBrowser(const QString& entry);
    void killAllKivoBrowser();
    void killCurrentHungKivoBrowser(quint32 pid);
    // The one-key repair's worker steps after the cache step: updates, then the browser.
    void complexRepairProcess();

    // Hung detection: the time-out watch and the CPU watch, each on its own worker and thread.
    void hungProcess_timeOut();
    void hungProcess_cpuHigh();
    // The one-key form: three time-out passes, a dump step after each hung one; the hung passes.
    int doHungTestSingle();
    // Five dumps of the hung set's processes, packed as "CATCH".
    void catchDmp();

private:
    // Pings every host of m_hostList into m_ipList and m_pingCountList.
    void _doPingAllIp();
    // Downloads every item of m_downloadMap, one line each.
    void _doDownLoadFile();
    // The line saying what the integrity check of the installation finds now, after an update.
    QString integrityVerdict();
    // Why the last update step did not start its installer; empty when it was not refused.
    QString installerRefusal() const;
    // One step of the one-key run; returns its final text (empty when it has none).
    QString _doOneKeyStep(int step);
    std::atomic<bool>& oneKeyDoneFlag(int step);
    // A line a step emits itself; the first one names the step when it has no final text.
    void noteStepLine(const QString& line);
    int m_currentStep = -1;
    // The line that names a file a collection made, once it is there to be found.
    void reportSaved(const QString& path);
    // The pane line of a hung watch whose dump package could not be written.
    void reportDumpPackageFailed();
    QString nativeOutputFolder();
    // The hung watch's heartbeat, as sigProgress().
    void emitHungProgress();
    // How far "catch dmp" is since its start tick (throttled by the caller).
    void emitCatchDumpProgress(std::uint32_t startTick);
    // The hosts check's result line, followed by the lines that made it fail.
    QString hostsResultText(bool ok) const;
    // The dump step's dumps: the system description first, then every listed process.
    void takeDumps(const std::set<unsigned>& pids, int kind);
};

class Dummy : public QObject
{
    Q_OBJECT
public:
    Dummy() = default;

signals:
    void sig();
    void sigString(const QString& text);

public slots:
    void emitsig() { emit sig(); }
    void emitsigString(const QString& text) { emit sigString(text); }
};

class CommonBase : public QObject
{
    Q_OBJECT
public:
    CommonBase() = default;

signals:
    void sig(const QString& text);
    void sigFinish();
    void sigSingleFinish();
    void sigBegin(int step);

public slots:
    virtual void execute() = 0;
};
