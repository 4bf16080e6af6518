/*
 * Runs the installation repair from the command line on the calling thread. It finds the client's
 * install folder and fails with exit 2 when there is none. It then configures IntegrityRepair with
 * the package file, a stop check tied to the caller's interrupt poll, a line sink to the output
 * stream and a throttled progress callback to the error stream. It runs the repair synchronously
 * and maps the result onto the CLI exit codes.
 */
#include "cli/repaircommand.h"

#include "platform/client/kivoclient.h"
#include "platform/os/clock.h"
#include "repair/integrityrepair.h"

namespace kivo::cli {

namespace {

constexpr std::uint32_t kProgressIntervalMs = 1000;

// Reports end their lines in CR LF; a terminal wants LF alone.
QString terminalText(QString text)
{
    // Line ends are first normalised to LF, then trailing breaks are dropped so a report ends on
    // its last line of text.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

int RepairCommand::run(const CliOptions& options, const Line& out, const Line& err,
                       const std::function<bool()>& interrupted)
{
    using Repair = kivo::repair::IntegrityRepair;
    const QString installDir = QString::fromStdString(kivo::client::installDirPath());
    if (installDir.isEmpty()) {
        err(tr("Kivo is not installed here: nothing to repair"));
        return kExitFailed;
    }
    Repair repair;
    repair.setInstallDir(installDir);
    repair.setPackageFile(options.package);
    bool stopped = false;
    // The flag latches: once interrupted() has returned true, every later poll returns true as
    // well, and the flag is kept for the exit code. A null interrupted callback means the repair
    // is never stopped from here.
    repair.setStop([&] { return stopped = stopped || (interrupted && interrupted()); });
    repair.setLineSink([&](const QString& line) { out(terminalText(line)); });
    Clock& clock = kivo::clock();
    const std::uint32_t start = clock.tickCount();
    std::uint32_t last = start;
    repair.setProgress([&](int done, int total, qint64 bytes) {
        const std::uint32_t now = clock.tickCount();
        // Progress is printed at most once per second, except that the final call, where done
        // equals total, always prints. The unsigned subtraction stays correct across a
        // tick-counter wrap.
        if (done != total && now - last < kProgressIntervalMs)
            return;
        last = now;
        // Elapsed time is clamped to at least 1 ms so the rate never divides by zero; for example,
        // 10 MiB after 2000 ms gives 5.0 MiB/s.
        const double seconds = std::max<std::uint32_t>(now - start, 1) / 1000.0;
        err(tr("  repair: %1 / %2 files, %3 MiB/s")
                .arg(done)
                .arg(total)
                .arg(static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds, 0, 'f', 1));
    });

    const Repair::Result result = repair.run();
    // An interruption wins over whatever status the repair reports, so a stopped run exits with
    // 130 even if its status says Repaired.
    if (stopped)
        return kExitInterrupted;
    switch (result.status) {
    case Repair::Status::Repaired:
    case Repair::Status::NothingToDo:
        // Repaired and NothingToDo give 0 only when the check run afterwards completed; otherwise
        // they give 1.
        return result.recheckComplete ? kExitOk : kExitFinding;
    case Repair::Status::Partly:
        return kExitFinding;
    case Repair::Status::Stopped:
        return kExitInterrupted;
    case Repair::Status::ClientRunning:
    case Repair::Status::NoConfig:
    case Repair::Status::NoPackage:
        break;
    }
    // ClientRunning, NoConfig, NoPackage and any status not listed in the switch all end here with
    // 2.
    return kExitFailed;
}

} // namespace kivo::cli
