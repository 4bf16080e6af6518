/*
 * Runs an installation repair on a thread owned through m_thread and relays its progress to the
 * owner's thread. The worker lambda sets up the repair, forwards each line with a queued call, and
 * posts the result last. m_thread being non-null marks a running repair. The final queued call
 * joins and clears the thread before finished(), so a handler may start again.
 */
#include "core/integrityrepairtask.h"

namespace kivo {

IntegrityRepairTask::IntegrityRepairTask(QObject* parent) : QObject(parent) {}

IntegrityRepairTask::~IntegrityRepairTask()
{
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->wait();
    }
}

bool IntegrityRepairTask::start(const QString& installDir, const diag::IntegrityPlaces& places,
                                const QString& packageFile)
{
    if (m_thread)
        return false;
    // Arguments are captured by value, so the thread keeps its own copies after start() returns.
    m_thread.reset(QThread::create([this, installDir, places, packageFile] {
        repair::IntegrityRepair repair;
        repair.setInstallDir(installDir);
        repair.setPlaces(places);
        repair.setPackageFile(packageFile);
        // The destructor's requestInterruption is seen here, letting run() stop early.
        repair.setStop([] { return QThread::currentThread()->isInterruptionRequested(); });
        repair.setLineSink([this](const QString& text) {
            QMetaObject::invokeMethod(
                this, [this, text] { emit line(text); }, Qt::QueuedConnection);
        });
        const repair::IntegrityRepair::Result r = repair.run();
        const int status = static_cast<int>(r.status);
        const bool incomplete = !r.recheckComplete;
        QMetaObject::invokeMethod(
            this,
            [this, status, incomplete] {
                // The thread may still be returning from the lambda, so it is joined before the
                // reset.
                if (m_thread) {
                    m_thread->wait();
                    m_thread.reset();
                }
                emit finished(status, incomplete);
            },
            Qt::QueuedConnection);
    }));
    m_thread->start();
    return true;
}

} // namespace kivo
