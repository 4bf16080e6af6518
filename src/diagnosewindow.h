#pragma once
// The Diagnose tab: a column of task groups, each starting its worker on the group's thread, and
// the discovery of the running clients with their user ids.
#include "clickhandler.h"
#include "core/clientlist.h"
#include "core/integrityrepairtask.h"
#include "core/opener.h"
#include "core/tasks.h"
#include "core/windowendpoint.h"
#include "diagnose/connectivity.h"
#include "logic/completecheck.h"
#include "object.h"
#include "widgets/diagnoselayout.h"

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <vector>

class QAction;
class QPushButton;
class QTimer;

class DiagnoseWindow : public QWidget
{
    Q_OBJECT
public:
    explicit DiagnoseWindow(QWidget* parent = nullptr);
    ~DiagnoseWindow() override;

    // The start-up's fill step, once the main window is shown: the run-time choices (showing
    // "60minutes"), then one client discovery that asks the clients for their user ids.
    void initAfterShow();

    // A diagnose task (a single one or the one-key run) is under way.
    bool isDiagnoseRunning() const { return m_runningTaskCount != 0 || m_isOneKeyRunning; }
    int runningTaskCount() const { return m_runningTaskCount; }
    // Step 2 of every start: one more task runs.
    void countTaskStart() { ++m_runningTaskCount; }

    const kivo::ui::DiagnoseControls& controls() const { return m_ui; }
    // The window's own handler: screenshots taken with the "Screenshot" button.
    const ClickHandler& handler() const { return m_handler; }
    // Client process id -> user id, as the clients have answered.
    const kivo::clients::ClientMap& clientMap() const { return m_kivoIdMap; }
    // The window-station handle the clients answer to (0 when the station is unavailable).
    quint32 windowHandle() const { return m_endpoint.handle(); }
    // The integrity group's worker.
    CompleteCheck& completeCheck() { return m_completeCheck; }
    // The one-key diagnose's sequence worker.
    Object& sequenceWorker() { return m_worker4; }
    // The menu of the hosts row's "Open" link while it is shown.
    QMenu* hostMenu() const { return m_hostMenu; }
    // The businesses and hosts of "iplist.txt", and the download items (name -> URL).
    const kivo::diag::IpList& ipList() const { return m_ipList; }
    // Reads the businesses from another list (the window reads the one beside the program).
    void loadIpList(const QString& path);
    const QMap<QString, QString>& downloadMap() const { return m_downloadMap; }

    // Filled by the main window on sigRequestOutput(), for the package of everything.
    QString m_paneCopy;

signals:
    void sig(const QString& text);
    void sigImg(const QString& path);
    void sigFileNotComplete();
    void sigRequestOutput();
    void sigBrowserNotOk();
    void sigHostNotOk();
    void sigKivoHung(const QString& client);

public slots:
    void on_getUserPcInfoButton_clicked();
    void on_md5ChangeButton_clicked();
    void on_md5CheckButton_clicked();
    void on_md5RepairButton_clicked();
    void on_connectCheckButton_clicked();
    void on_downloadButton_clicked();
    void on_connectToFolder_clicked();
    void on_downloadToFolder_clicked();
    void on_logButton_clicked();
    void on_crashButton_clicked();
    void on_browserButton_clicked();
    void on_hostButton_clicked();
    void on_scanButton_clicked();
    void on_grabButton_clicked();
    void on_onekeyButton_clicked();
    void on_hungCatchDmpButton_clicked();
    void on_hungButton_clicked();
    void on_userPcToFolder_rclicked();
    void on_userPcToFolder_clicked();
    void on_md5ToFolder_clicked();
    void on_logToFolder_clicked();
    void on_crashToFolder_clicked();
    void on_browserToFolder_clicked();
    void on_hostToFolder_clicked();
    void on_hungToFolder_clicked();
    void on_scanToFolder_clicked();
    void on_screenShotToFolder_clicked();
    void on_popMenuActionClick(QAction* action);
    void showResult(const QString& text);
    void begeinTask(int n);
    void finishTask();
    void updateKivoNumList();

protected:
    // The clients' WM_COPYDATA answers to "KIVO_RUN_GET_USER_INFO", from the window station.
    void winEvent(quint32 senderWindow, const QByteArray& payload);

    int m_runningTaskCount = 0;
    bool m_isOneKeyRunning = false;

private:
    // A task group as starting it and finishTask() see it: the worker and its thread, the flag its
    // end is known by, the controls that are off while it runs, and what its end does besides
    // giving them back. A new group is a new row in m_groups.
    struct TaskGroup
    {
        Object* worker = nullptr;
        QThread* thread = nullptr;
        void (Object::*task)() = nullptr; // what its button starts
        int title = -1;                   // its caption in the "Processing" line (kivo::ui group)
        std::atomic<bool> Object::*done = nullptr;
        bool sequenceStep = false; // the one-key worker sets the same flag at its step's end
        QList<QWidget*> controls;
        std::function<void()> ended; // after the controls are back
    };
    void setUpGroups();
    TaskGroup& groupOf(const Object& worker);
    // Processing line, then launchGroup().
    void startGroup(Object& worker);
    // One more task, the controls off, the task posted to the group's thread.
    void launchGroup(TaskGroup& group);
    // The group's end, when its flag (or the one-key worker's) is up: flags down, one task less.
    bool takeEnd(const TaskGroup& group);
    void finishIntegrityCheck();
    // Discovery step 2 with the given running clients.
    void refreshClientCombo(const std::vector<unsigned>& running);
    // Discovery step 3: forget exited clients, ask the others for unknown user ids.
    void requestUserIds(const std::vector<unsigned>& running);
    // Opens a path as the window's open-folder action does: the output folder when empty, else
    // the folder holding it.
    void openFolderAction(const QString& path);
    // The download row's item for the URL box's text: a known name gives its URL, any other text
    // stands for itself. False (after the warning) for an empty text.
    bool takeDownloadItem();
    // Hung detection: the end of one watch (stops the other, gives the controls back).
    void finishHungWatch(Object& ended, Object& other);
    void setHungControlsEnabled(bool enabled);
    // Opening things for the user: a failure becomes a line in the pane (the log has it already).
    void reportOpen(const kivo::opener::Outcome& outcome);
    void openAndReport(const QString& target);
    // The progress bar: a value (0-100), or busy for work of unknown length.
    void setBarValue(int value);
    void setBarBusy();
    // A long task's heartbeat (sigProgress): inside the one-key run, the current step's share of
    // the bar; for hung detection and "catch dmp", the whole bar.
    void showWorkerProgress(int permille);
    // A second line under "Processing": how long the task may take and how it is ended early.
    void announceDuration(int group);

    kivo::ui::DiagnoseControls m_ui;
    ClickHandler m_handler;
    kivo::clients::ClientMap m_kivoIdMap;
    // One-key diagnose: the progress, the window picture, the controls the run turned off.
    void finishOneKey();
    void startPackageAll();
    kivo::onekey::Progress m_progress;
    int m_oneKeyEnds = 0; // the sequence's step ends handled so far
    QString m_lastOneKeyScreenshot;
    QList<QPointer<QWidget>> m_oneKeyDisabled;
    QTimer* m_timer = nullptr;
    QPointer<QMenu> m_hostMenu;
    kivo::WindowEndpoint m_endpoint;
    kivo::diag::IpList m_ipList;
    QMap<QString, QString> m_downloadMap;
    QString m_lastDumpPackage;                    // the hung row's link shows it
    std::atomic<bool> m_hungResultClaimed{false}; // one result line per hung detection

    // Workers, then their threads: the threads are destroyed (stopped) first.
    Object m_worker1;  // System info
    Object m_worker2;  // Connect check
    Object m_worker3;  // Download check
    Object m_worker4;  // One key diag
    Object m_worker5;  // LogCollect
    Object m_worker6;  // CrashCollect
    Object m_worker7;  // Default browser
    Object m_worker8;  // Default host
    Object m_worker9;  // Hung detect (time-out)
    Object m_worker10; // Hung detect (CPU)
    Object m_worker11; // catch dmp
    Object m_worker12; // BigFileScan

    // Integrity check, on thread 2.
    CompleteCheck m_completeCheck;
    // The repair of what the integrity check found, on a thread of its own.
    kivo::IntegrityRepairTask m_integrityRepair;
    // The groups, in the order finishTask() hands out their ends.
    std::vector<TaskGroup> m_groups;

    kivo::TaskThread m_thread1;
    kivo::TaskThread m_thread2; // Integrity check
    kivo::TaskThread m_thread3;
    kivo::TaskThread m_thread4;
    kivo::TaskThread m_thread5;
    kivo::TaskThread m_thread6;
    kivo::TaskThread m_thread7;
    kivo::TaskThread m_thread8;
    kivo::TaskThread m_thread9;
    kivo::TaskThread m_thread10;
    kivo::TaskThread m_thread11;
    kivo::TaskThread m_thread12;
    kivo::TaskThread m_thread13;
};
