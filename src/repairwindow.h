#pragma once
// The Repair tab: six repair groups (cache manager, updates, browser, hosts, channel crash, hung
// browsers), the one-key repair that chains the cache, update and browser groups, and the
// progress bar. The cache manager runs here, in the GUI thread, since it asks questions; every
// other repair runs on its worker's thread.
#include "clickhandler.h"
#include "core/tasks.h"
#include "object.h"
#include "widgets/repairlayout.h"

#include <QString>
#include <QWidget>

class RepairWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RepairWindow(QWidget* parent = nullptr);
    ~RepairWindow() override;

    const kivo::ui::RepairControls& controls() const { return m_ui; }
    int groupCount() const { return m_groupCount; }
    int totalCount() const { return m_totalCount; }
    bool isSingleRunning() const { return m_isSingleRunning; }
    bool isOneKeyRunning() const { return m_isOneKeyRunning; }
    const QString& hungTarget() const { return m_hungTarget; }

signals:
    void clicked();
    void sig(const QString& text);
    void sigFinish();
    void sigSingleFinish();
    void sigUpdateIE(bool updated);

public slots:
    void on_cacheProcess_clicked();
    void on_cacheToFolder_clicked();
    void on_cacheBoxState_changed(int state);
    void on_updateBoxState_changed(int state);
    void on_browserBoxState_changed(int state);
    void on_hostBoxState_changed(int state);
    void on_allCheckBox_clicked();
    void on_catchBox_clicked();
    void on_updateButton_clicked();
    void on_updateToFolder_clicked();
    void on_browserButton_clicked();
    void on_hostButton_clicked();
    void on_crashButton_clicked();
    void on_hungButton_clicked();
    void on_onekeyRepair_clicked();
    void finishSingleTask();
    void finishAllTask();
    void begeinTask(int n);
    void showResult(const QString& result);
    void on_setKivoUpdateChkBox();
    void on_setRestoreBrowserChkBox();
    void on_setHostChkBox();
    void on_setKillKivoBrowserChkBox(const QString& client);

private:
    class CachePrompts;

    void emitProcessing(const QString& boxText);
    // Adds the state change of a counted group box to the group count.
    void countGroupBox(int state);
    // The running-client loop: true once the client is closed, false when the user gave up.
    bool waitForClientClosed();
    // The cache process: the running-client loop, then the operation the radios choose.
    void doCacheProcess();
    // One-key mode asks nothing inside the cache step, so a delete or a restore chosen there is
    // confirmed once at the start of the run. True when nothing needs asking or the user agreed.
    bool confirmOneKeyCacheStep();
    void startSingle(QCheckBox* itemBox, Object& worker, QThread& thread, void (Object::*slot)());
    void setCacheControlsEnabled(bool enabled);
    void setUpdateControlsEnabled(bool enabled);
    // Credits an update item the worker finished (its flag taken once) with 100 / divisor.
    void creditUpdates(Object& worker, double divisor, bool onlyChosen);
    void showProgress();

    kivo::ui::RepairControls m_ui;
    ClickHandler m_handler;

    int m_groupCount = 0;
    int m_updateCount = 0;
    int m_browserCount = 0;
    int m_totalCount = 0;
    double m_progress = 0;
    bool m_isCacheDone = false;
    bool m_isCacheNotCancelled = true;
    bool m_isCacheSucceeded = false; // the last cache process did what was asked
    // The one-key run's single question about a delete or a restore was answered "no".
    bool m_isOneKeyCacheRefused = false;
    bool m_isOneKeyRunning = false;
    bool m_isSingleRunning = false;
    QString m_hungTarget;

    // Workers, then their threads: the threads are destroyed (stopped) first.
    Object m_updateWorker;
    Object m_browserWorker;
    Object m_hostWorker;
    Object m_crashWorker;
    Object m_hungWorker;
    Object m_onekeyWorker;
    kivo::TaskThread m_updateThread;
    kivo::TaskThread m_browserThread;
    kivo::TaskThread m_hostThread;
    kivo::TaskThread m_crashThread;
    kivo::TaskThread m_hungThread;
    kivo::TaskThread m_onekeyThread;
};
