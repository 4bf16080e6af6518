#pragma once
// kivodiagnose-cli's runs: the one-key sequence with its package, or one check, on the same
// worker the Diagnose tab uses, with progress on standard error and Ctrl-C handled between steps.
#include "cli/heartbeat.h"
#include "cli/options.h"
#include "core/tasks.h"
#include "object.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

namespace kivo {
class ReadyNotifier;
}
namespace kivo::os {
class InterruptPipe;
}

namespace kivo::cli {

class CliRunner : public QObject
{
    Q_OBJECT
public:
    // Where the lines go; by default standard output and standard error in the locale's encoding.
    struct Streams
    {
        std::function<void(const QString&)> out;
        std::function<void(const QString&)> err;
    };

    explicit CliRunner(const CliOptions& options, Streams streams = {});
    ~CliRunner() override;

    // Starts the run; the event loop then runs until finished(code).
    void start();
    // Asks the run to stop, as Ctrl-C does: the first request after the current step, the second
    // at once.
    void interrupt();
    // Ctrl-C and termination requests from now on come through interrupt().
    void watchInterrupts();
    // Prints a "still running" line when the current step has been quiet for a while (a timer
    // calls it; so may a test after moving the clock).
    void pollProgress();

    // The word a step's result line uses, in the reader's language.
    static QString resultWord(onekey::StepResult result);

signals:
    void finished(int exitCode);

private:
    void startOneKey();
    void startCheck();
    void onBegin(int step);
    void onLine(const QString& text);
    void onFinish();
    void onMd5Progress(qint64 done, qint64 total, qint64 bytes);
    void sequenceEnded();
    void packagingEnded();
    void checkEnded();
    void end(int code);
    // Removes every file of the output folder that was not there before the run.
    void removeRunFiles();
    QString deliverPackage(const QString& package, QString& error);
    // The run's own folder: removed once its package is out or the run is interrupted; kept under
    // a name no later run sweeps when the package could not be made.
    void removeRunFolder();
    void keepRunFolder();
    QString stepLabel(int step) const;
    // A progress line on standard error.
    void say(const QString& line);

    CliOptions m_options;
    Streams m_streams;
    Object m_worker;
    TaskThread m_thread;
    QString m_outputFolder;
    QSet<QString> m_filesBefore;
    QString m_runFolder; // ends in "/"; empty when the run works in the output folder
    QString m_report;    // what the tab's pane would hold: the steps' titles and texts
    int m_stepsEnded = 0;
    int m_interrupts = 0;
    bool m_ended = false;
    std::uint32_t m_stepStart = 0;
    std::uint32_t m_lastProgress = 0;
    std::unique_ptr<kivo::os::InterruptPipe> m_pipe;
    kivo::ReadyNotifier* m_notifier = nullptr;
    Heartbeat m_beat;
    QTimer* m_beatTimer = nullptr;
};

} // namespace kivo::cli
