/*
 * Runs a folder integrity check and turns its outcome into a report. execute() checks m_folder
 * through m_handler, publishes the finished and incomplete flags, signals the end, then emits the
 * text that buildReport() builds, which also sets the all-right flag.
 */
#include "logic/completecheck.h"

#include "core/tasks.h"
#include "platform/log/qclog.h"

void CompleteCheck::_doCheckMd5()
{
    if (!m_handler.checkMd5(m_folder, [] { return kivo::taskInterrupted(); }))
        m_handler.m_isFolderOk = false;
    m_isIncomplete = m_handler.integrity().isIncomplete();
    QC_LOG("m_handler.m_isFolderOk = %d", m_handler.m_isFolderOk ? 1 : 0);
}

void CompleteCheck::execute()
{
    _doCheckMd5();
    m_isFinished = true;
    emit sigFinish();
    // Cleared between sigFinish() and the report, so no earlier run's verdict shows; buildReport()
    // sets it again from this check.
    m_isAllRight = false;
    emit sig(buildReport());
}

QString CompleteCheck::buildReport()
{
    const kivo::diag::IntegrityLabels labels{tr("Invalid files are as follow:"),
                                             tr("File Name:"),
                                             tr("OriMd5:"),
                                             tr("CurMd5:"),
                                             tr("The following files are not in the config file:"),
                                             tr("The following files are lost in your kivo:"),
                                             tr("All files in the folder which you select are right!"),
                                             tr("Input path do not exist!")};
    bool allRight = false;
    const QString report =
        kivo::diag::integrityReport(m_handler.integrity(), m_handler.m_isFolderOk, labels, &allRight);
    m_isAllRight = allRight;
    return report;
}
