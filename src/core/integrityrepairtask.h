#pragma once
// The installation repair on a thread of its own, for the window: its lines come back on the
// owner's thread as they are said, and finished() tells whether the check, run again, still finds
// damaged or missing files. Destroying the task asks a running repair to stop and waits for it.
#include "repair/integrityrepair.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace kivo {

class IntegrityRepairTask : public QObject
{
    Q_OBJECT
public:
    explicit IntegrityRepairTask(QObject* parent = nullptr);
    ~IntegrityRepairTask() override;

    bool isRunning() const { return m_thread != nullptr; }
    // Starts a repair of `installDir` (host path) against the configuration found in `places`
    // (those of the check the user saw), from the package server's package, or from `packageFile`
    // when given. False while one runs.
    bool start(const QString& installDir, const diag::IntegrityPlaces& places,
               const QString& packageFile = {});

signals:
    void line(const QString& text);
    // status: IntegrityRepair::Status as int; stillIncomplete: the check run again still finds
    // damaged or missing files (or could not run).
    void finished(int status, bool stillIncomplete);

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace kivo
