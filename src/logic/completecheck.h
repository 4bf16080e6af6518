#pragma once
// CompleteCheck: the Diagnose tab's integrity-check worker. It checks its folder against the
// configuration of the installed version (diagnose/integrity.h) on the integrity group's thread
// and reports the invalid, unknown and lost files.
#include "clickhandler.h"
#include "object.h"

#include <QString>

#include <atomic>

class CompleteCheck : public CommonBase
{
    Q_OBJECT
public:
    CompleteCheck() = default;

    // The folder to check, with "/" separators; copied in by the tab before a start.
    void setFolder(const QString& folder) { m_folder = folder; }
    const QString& folder() const { return m_folder; }
    bool isFinished() const { return m_isFinished; }
    void setFinished(bool finished) { m_isFinished = finished; }
    // Every file was right in the last check.
    bool isAllRight() const { return m_isAllRight; }
    // Files were missing or differed in the last check (set before sigFinish()).
    bool isIncomplete() const { return m_isIncomplete; }

    // The file-system routines with the check's configuration, lists and folder-ok flag.
    ClickHandler m_handler;

public slots:
    // Checks, sets the finished flag, emits sigFinish() and then the report.
    void execute() override;

protected:
    virtual QString buildReport();

private:
    void _doCheckMd5();

    std::atomic<bool> m_isFinished{false};
    QString m_folder;
    std::atomic<bool> m_isAllRight{false};
    std::atomic<bool> m_isIncomplete{false};
};
