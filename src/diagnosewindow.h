#pragma once
// The Diagnose tab: a column of task groups, each starting its worker on the group's thread.
#include "core/tasks.h"
#include "object.h"

#include <QString>
#include <QWidget>

class DiagnoseWindow : public QWidget
{
    Q_OBJECT
public:
    explicit DiagnoseWindow(QWidget* parent = nullptr);
    ~DiagnoseWindow() override;

    // A diagnose task (a single one or the one-key run) is under way.
    bool isDiagnoseRunning() const { return m_runningTaskCount != 0 || m_isOneKeyRunning; }
    int runningTaskCount() const { return m_runningTaskCount; }
    // Step 2 of every start: one more task runs.
    void countTaskStart() { ++m_runningTaskCount; }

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
    void showResult(const QString& text);
    void finishTask();

protected:
    int m_runningTaskCount = 0;
    bool m_isOneKeyRunning = false;
};
