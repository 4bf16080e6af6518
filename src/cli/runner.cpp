/*
 * Drives the diagnosis worker, Object, for the command line. start moves the worker to m_thread
 * and queues onto it either the one-key sequence or a single check; the worker's signals come back
 * here, where they become step lines, report text and progress. When the sequence ends, packaging
 * is queued onto the worker. When packaging ends, the package is moved out of the run's private
 * folder, the exit code is derived and finished(code) is emitted once, through end(). Interrupts
 * are counted and escalate from a stop after the current step, to an immediate thread
 * interruption, to the signal's default handling. An interrupted run removes the files it made by
 * comparing the output folder with a snapshot taken before the run.
 */
#include "cli/runner.h"

#include "cli/delivery.h"

#include "collect/manifest.h"
#include "collect/summary.h"
#include "core/readynotifier.h"
#include "diagnose/connectivity.h"
#include "diagnose/downloadcheck.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/clock.h"
#include "platform/os/foldertree.h"
#include "platform/os/interrupt.h"
#include "platform/os/privatefiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace kivo::cli {

namespace {

// The minimum gap between two integrity progress lines; the final line of a check is never held
// back.
constexpr std::uint32_t kProgressIntervalMs = 1000;
// How often a quiet step is looked at; well below the heartbeat's quiet time.
constexpr int kBeatPollMs = 500;

// Each line is written in the locale's 8-bit encoding, then a newline is added and the stream is
// flushed, so progress appears at once even when the stream is a pipe.
void write(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Reports end their lines in CR LF; a terminal wants LF alone.
QString terminalText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Collects full paths, including hidden and system files and everything in subfolders. The set
// taken before the run is what lets removeRunFiles tell which files the run made.
QSet<QString> filesBelow(const QString& folder)
{
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

} // namespace

CliRunner::CliRunner(const CliOptions& options, Streams streams)
    : m_options(options), m_streams(std::move(streams))
{
    // Missing sinks fall back to standard output and standard error, which is how tests can
    // capture the lines instead.
    if (!m_streams.out)
        m_streams.out = [](const QString& line) { write(stdout, line); };
    if (!m_streams.err)
        m_streams.err = [](const QString& line) { write(stderr, line); };
    // The output folder is read here, before startOneKey may point the handler at a run folder.
    m_outputFolder = m_worker.m_handler.outputFolder();
    // Nothing is shown: there may be no desktop at all.
    m_worker.m_isShowPackage = false;
    // These auto connections are resolved when a signal is emitted. Once the worker has moved to
    // m_thread, the slots therefore run on this object's thread.
    connect(&m_worker, &Object::sigBegin, this, &CliRunner::onBegin);
    connect(&m_worker, &Object::sig, this, &CliRunner::onLine);
    connect(&m_worker, &Object::sigFinish, this, &CliRunner::onFinish);
    connect(&m_worker, &Object::sigMd5Progress, this, &CliRunner::onMd5Progress);
    m_beatTimer = new QTimer(this);
    // The timer only polls the heartbeat; whether a "still running" line is due is left to
    // pollProgress.
    m_beatTimer->setInterval(kBeatPollMs);
    connect(m_beatTimer, &QTimer::timeout, this, &CliRunner::pollProgress);
}

CliRunner::~CliRunner()
{
    // The worker's thread ends before the worker goes.
    m_thread.requestInterruption();
    // The interruption request lets a running step notice it; quit stops the thread's event loop,
    // and wait blocks until it has stopped, before m_worker is destroyed.
    m_thread.quit();
    m_thread.wait();
}

void CliRunner::watchInterrupts()
{
    m_pipe = std::make_unique<kivo::os::InterruptPipe>();
    // Without a valid ready handle no notifier is made, so Ctrl-C keeps its default effect and
    // interrupt() is reached only by a direct call.
    if (!m_pipe->readyHandle().valid()) {
        QC_LOG("Ctrl-C cannot be caught: it ends the program at once");
        return;
    }
    m_notifier = new kivo::ReadyNotifier(m_pipe->readyHandle(), this);
    connect(m_notifier, &kivo::ReadyNotifier::ready, this, [this] {
        // take() returns how many requests have arrived; each is handled as its own interrupt, so
        // two quick Ctrl-Cs escalate just as two slow ones do.
        for (int n = m_pipe->take(); n > 0; --n)
            interrupt();
    });
}

void CliRunner::start()
{
    // The snapshot is taken before the worker can write anything.
    m_filesBefore = filesBelow(m_outputFolder);
    m_worker.moveToThread(&m_thread);
    m_thread.start();
    // A single check has no step beginning: its rate counts from here.
    m_stepStart = m_lastProgress = kivo::clock().tickCount();
    m_beatTimer->start();
    // A single check gets one heartbeat label, "Check", for its whole run; one-key steps set their
    // own label in onBegin.
    if (m_options.command == Command::OneKey) {
        startOneKey();
    } else {
        m_beat.begin(tr("Check"));
        startCheck();
    }
}

void CliRunner::say(const QString& line)
{
    // Progress goes to standard error, and m_beat is told that a line was printed.
    m_streams.err(line);
    m_beat.printed();
}

void CliRunner::pollProgress()
{
    // Once the run has ended, no more "still running" lines are printed.
    if (m_ended)
        return;
    // The count uses whole seconds; for example, 12500 ms prints "12 s".
    if (const auto ms = m_beat.due())
        m_streams.err(
            tr("%1: still running, %2 s so far (Ctrl-C stops it)").arg(m_beat.label()).arg(*ms / 1000));
}

QString CliRunner::resultWord(onekey::StepResult result)
{
    switch (result) {
    case onekey::StepResult::Ok:
        return tr("ok");
    case onekey::StepResult::Finding:
        return tr("finding");
    case onekey::StepResult::Failed:
        return tr("failed");
    case onekey::StepResult::NotRun:
        break;
    }
    // NotRun and any value outside the switch both give "not run".
    return tr("not run");
}

void CliRunner::interrupt()
{
    // Requests arriving after end() are ignored.
    if (m_ended)
        return;
    ++m_interrupts;
    // Only the first request of a one-key run sets the stop flag and returns; the signal handler
    // stays in place, so a second Ctrl-C still comes here. A single check skips this stage and
    // stops at once.
    if (m_interrupts == 1 && m_options.command == Command::OneKey) {
        m_worker.m_isStopSequence = true;
        say(tr("Interrupted: stopping after the current step (Ctrl-C again stops it now)"));
        return;
    }
    // The second request, or the first for a check, interrupts the worker's thread; later requests
    // print nothing. From the second request on, the default signal action is restored.
    if (m_interrupts <= 2) {
        m_thread.requestInterruption();
        say(tr("Interrupted: stopping now"));
    }
    // Any further request ends the program the signal's own way.
    kivo::os::InterruptPipe::restoreDefault();
}

QString CliRunner::stepLabel(int step) const
{
    // The step index is zero-based, so step 0 prints as [1/N], with N the step count.
    return tr("[%1/%2] %3").arg(step + 1).arg(onekey::kStepCount).arg(QObject::tr(onekey::stepTitle(step)));
}

// ---- One-key ----

void CliRunner::startOneKey()
{
    // The inputs the Diagnose tab gives its sequence: the installation folder from the registry,
    // every business of iplist.txt, the four download items, all three log sets, mini dumps.
    Object& w = m_worker;
    w.m_md5Folder = QString::fromStdString(kivo::client::installDirPath());
    const kivo::diag::IpList ipList = kivo::diag::loadIpList(kivo::diag::ipListPath());
    w.m_hostMap = ipList.hostMap;
    w.m_businesses = ipList.businesses;
    w.m_downloadMap.clear();
    for (const kivo::diag::DownloadItem& item :
         kivo::diag::downloadItems(kivo::diag::componentDownloadUrl(kivo::diag::templateFolder())))
        w.m_downloadMap.insert(item.name, item.url);
    // All three log sets are selected, as the leading comment of this function describes.
    w.m_handler.setLogSelection({true, true, true});
    w.m_dumpType = 3;
    w.m_handler.m_isPackScreenshots = true;
    w.m_handler.m_isOneKey = true;
    w.m_handler.setPackChoices(m_options.choices);
    w.m_isOneKeyRun = true;
    // The run's work lies in a folder of its own until the package is whole; what killed runs
    // left there goes first.
    if (!m_outputFolder.isEmpty()) {
        // Leftovers of earlier killed runs are removed first; the count is logged only when it is
        // not zero.
        if (const int swept = sweepDeadRuns(m_outputFolder))
            QC_LOG("removed the work of %d runs that were killed", swept);
        // The folder is named from the process id, so processes running at the same time never
        // share one.
        const QString runFolder =
            m_outputFolder + runFolderName(QCoreApplication::applicationPid()) + QLatin1Char('/');
        const std::string why = kivo::os::ensurePrivateFolder(QFile::encodeName(runFolder).toStdString());
        // An empty reason means the private folder is ready. Otherwise m_runFolder stays empty,
        // and removeRunFolder and keepRunFolder then do nothing.
        if (why.empty()) {
            m_runFolder = runFolder;
            w.m_handler.setOutputFolder(m_runFolder);
        } else {
            QC_LOG("no folder of its own for the run (%s): it works in the output folder", why.c_str());
        }
    }
    // The --skip flags are inverted into the worker's run-this-step flags, one per step.
    for (int step = 0; step < onekey::kStepCount; ++step)
        w.m_isRunStep[static_cast<std::size_t>(step)] = !m_options.skip[static_cast<std::size_t>(step)];

    QC_LOG("Onekey diagnose from the command line...");
    // The lambda runs on the worker's thread; when the sequence returns, sequenceEnded is queued
    // back onto this object's thread.
    QMetaObject::invokeMethod(&m_worker, [this] {
        m_worker.complexDiagnoseProcess();
        QMetaObject::invokeMethod(this, &CliRunner::sequenceEnded, Qt::QueuedConnection);
    });
}

void CliRunner::onBegin(int step)
{
    // Both times are reset, so the first integrity rate of a step counts from the step's
    // beginning.
    m_stepStart = kivo::clock().tickCount();
    m_lastProgress = m_stepStart;
    m_beat.begin(stepLabel(step));
    // As the tab's pane has it, after a heading that says when the step began.
    m_report +=
        kivo::collect::sectionHeading(stepLabel(step), kivo::collect::clockLocalTime()) + QLatin1Char('\n');
    m_report += QCoreApplication::translate("DiagnoseWindow", "Processing") +
                QObject::tr(onekey::stepTitle(step)) + QLatin1Char('\n');
}

void CliRunner::onLine(const QString& text)
{
    // A single check's text goes straight to standard output; a one-key run collects it into the
    // report that is packed later.
    if (m_options.command == Command::Check) {
        m_streams.out(terminalText(text));
        return;
    }
    m_report += text + QLatin1Char('\n');
}

void CliRunner::onFinish()
{
    // After the one-key steps have all been counted, a further finish signal belongs to packaging
    // and is ignored; during a single check every finish is ignored.
    if (m_options.command != Command::OneKey || m_stepsEnded >= onekey::kStepCount)
        return; // package-all's own end
    // One end per step, in step order, whether or not the step ran.
    const int step = m_stepsEnded++;
    m_beat.end();
    const onekey::StepRecord& r = m_worker.m_stepRecords[static_cast<std::size_t>(step)];
    if (r.result == onekey::StepResult::NotRun) {
        say(tr("%1: not run").arg(stepLabel(step)));
        return;
    }
    say(tr("%1: %2 (%3, %4 ms)").arg(stepLabel(step), r.firstLine, resultWord(r.result)).arg(r.durationMs));
}

void CliRunner::onMd5Progress(qint64 done, qint64 total, qint64 bytes)
{
    const std::uint32_t now = kivo::clock().tickCount();
    // For example, 30 MiB hashed 3000 ms after the step began prints 10.0 MiB/s; at 0 ms elapsed
    // the rate prints as 0.0.
    if (done < total && now - m_lastProgress < kProgressIntervalMs)
        return;
    m_lastProgress = now;
    const std::uint32_t elapsed = now - m_stepStart;
    const double mibPerSecond =
        elapsed == 0 ? 0.0 : (static_cast<double>(bytes) / (1024.0 * 1024.0)) / (elapsed / 1000.0);
    say(tr("  integrity: %1 / %2 files, %3 MiB/s").arg(done).arg(total).arg(mibPerSecond, 0, 'f', 1));
}

void CliRunner::sequenceEnded()
{
    // Interrupted between steps: nothing is packed, the run's files are removed and the exit code
    // is 130.
    if (m_interrupts > 0) {
        say(tr("Interrupted: removing the files this run made"));
        removeRunFiles();
        end(kExitInterrupted);
        return;
    }
    say(tr("Packing..."));
    m_beat.begin(tr("Packing"));
    // The report is copied into the lambda by value, because the lambda runs on the worker's
    // thread while m_report belongs to this one.
    const QString report = m_report;
    QMetaObject::invokeMethod(&m_worker, [this, report] {
        m_worker._doPackageAll(report);
        QMetaObject::invokeMethod(this, &CliRunner::packagingEnded, Qt::QueuedConnection);
    });
}

void CliRunner::packagingEnded()
{
    m_beat.end();
    const kivo::collect::PackageRun run = m_worker.m_lastPackageRun;
    // Packaging is interrupted the same way the steps are, and its output is removed too.
    if (m_interrupts > 0) {
        say(tr("Interrupted: removing the files this run made"));
        removeRunFiles();
        end(kExitInterrupted);
        return;
    }
    QList<onekey::StepResult> results;
    for (const onekey::StepRecord& r : m_worker.m_stepRecords)
        results << r.result;
    // The code starts from the step results and can only be raised to 2 by packaging problems
    // below.
    int code = exitCodeFor(results);
    QString package;
    QString sha256 = run.sha256;
    // With no package made, the run folder is kept for inspection.
    if (run.packagePath.isEmpty()) {
        say(tr("The package could not be made"));
        keepRunFolder();
        code = kExitFailed;
    } else {
        QString error;
        package = deliverPackage(run.packagePath, error);
        if (!error.isEmpty()) {
            say(error);
            code = kExitFailed;
        }
        // A missing checksum counts as a failure even though the package itself was delivered.
        if (sha256.isEmpty()) {
            say(tr("The package's checksum file could not be written"));
            code = kExitFailed;
        }
    }
    // In JSON mode the one document goes to standard output, with keys in insertion order; invalid
    // UTF-8 is replaced rather than throwing.
    if (m_options.json) {
        using json = nlohmann::ordered_json;
        json doc = json::object();
        doc["package"] = package.toStdString();
        doc["sha256"] = sha256.toStdString();
        doc["exitCode"] = code;
        doc["steps"] = kivo::collect::stepsJson(m_worker.manifestSteps());
        m_streams.out(QString::fromStdString(doc.dump(2, ' ', false, json::error_handler_t::replace)));
    } else if (!package.isEmpty()) {
        m_streams.out(package);
    }
    if (!run.leftOut.isEmpty())
        say(tr("Left out of the package: %1").arg(run.leftOut.join(QStringLiteral(", "))));
    // A redacted package whose mapping could not be saved also fails, because its placeholders
    // could not be resolved later.
    if (!package.isEmpty() && m_options.choices.redact) {
        if (run.mappingPath.isEmpty()) {
            say(tr("The package is redacted, but the record of what its placeholders stand for could not be "
                   "saved (the diagnostic log says why)"));
            code = kExitFailed;
        } else {
            say(tr("The package is redacted; to see what its placeholders stand for: kivodiagnose-cli "
                   "unredact %1")
                    .arg(QFileInfo(package).fileName()));
        }
    }
    // Also where a person reads, when standard output goes to a file or a script.
    if (!package.isEmpty())
        say(tr("Package: %1").arg(package));
    end(code);
}

// Moves the package and its checksum file out of the run's folder into the --output folder (or the
// output folder); the path it ends up at. The run's folder goes once the package has left it.
QString CliRunner::deliverPackage(const QString& package, QString& error)
{
    // The --output folder is used when given; otherwise the default output folder.
    QString folder = m_options.output.isEmpty() ? m_outputFolder : m_options.output;
    // If the target folder cannot be made, the run folder is kept rather than removed.
    if (!QDir().mkpath(QDir(folder).absolutePath())) {
        error = tr("Cannot make the folder %1; the package stays at %2").arg(folder, package);
        keepRunFolder();
        return package;
    }
    const QFileInfo from(package);
    const QString to = QDir(folder).absoluteFilePath(from.fileName());
    // When source and target are the same file nothing moves, and the run folder is neither
    // removed nor kept.
    if (QFileInfo(to).absoluteFilePath() == from.absoluteFilePath())
        return package;
    // What a copy killed before its rename left in that folder.
    sweepStaleCopies(QDir(folder).absolutePath());
    const QString sums = package + QLatin1String(kivo::collect::kChecksumSuffix);
    const QString sumsTo = to + QLatin1String(kivo::collect::kChecksumSuffix);
    QString why;
    // The checksum file names the package alone, so it holds wherever the two go together.
    if (!placeFile(package, to, why)) {
        error = tr("Cannot move the package to %1 (%2); it stays at %3").arg(folder, why, package);
        keepRunFolder();
        return package;
    }
    if (QFileInfo::exists(sums) && !placeFile(sums, sumsTo, why))
        error = tr("Cannot move the package's checksum file to %1").arg(folder);
    removeRunFolder();
    return to;
}

void CliRunner::removeRunFolder()
{
    // A failed removal is reported, and the path is cleared either way, so the folder is never
    // tried twice.
    if (!m_runFolder.isEmpty() && !kivo::os::removeTree(QFile::encodeName(m_runFolder).toStdString()))
        say(tr("Cannot remove %1").arg(m_runFolder));
    m_runFolder.clear();
}

void CliRunner::keepRunFolder()
{
    if (m_runFolder.isEmpty())
        return;
    // Not swept by a later run: what was collected stays for a person to look at.
    QString kept = m_runFolder;
    // The trailing "/" is dropped, and the last "unfinished-run-" (15 characters) becomes
    // "kept-run-"; for example, a folder ending in unfinished-run-X becomes kept-run-X.
    kept.chop(1);
    kept.replace(kept.lastIndexOf(QLatin1String("unfinished-run-")), 15, QStringLiteral("kept-run-"));
    // A failed rename is silent; the path is cleared all the same.
    if (QDir().rename(m_runFolder, kept))
        say(tr("The collected files stay in %1").arg(kept));
    m_runFolder.clear();
}

// ---- Single checks ----

void CliRunner::startCheck()
{
    Object& w = m_worker;
    // Each check maps to one worker member function, which the queued lambda at the end calls.
    void (Object::*slot)() = nullptr;
    switch (m_options.check) {
    case Check::Integrity:
        w.m_md5Folder = QString::fromStdString(kivo::client::installDirPath());
        slot = &Object::md5Check;
        break;
    case Check::Hosts:
        slot = &Object::hostCheck;
        break;
    case Check::Browser:
        slot = &Object::browserCheck;
        break;
    case Check::BigFiles:
        slot = &Object::bigFileScan;
        break;
    case Check::Ping: {
        const kivo::diag::IpList ipList = kivo::diag::loadIpList(kivo::diag::ipListPath());
        // An unknown business ends the run with 2. end is queued, so finished is emitted from the
        // event loop after start has returned.
        if (!ipList.businesses.contains(m_options.argument)) {
            say(tr("No business \"%1\" in iplist.txt").arg(m_options.argument));
            QMetaObject::invokeMethod(
                this, [this] { end(kExitFailed); }, Qt::QueuedConnection);
            return;
        }
        w.m_hostMap = ipList.hostMap;
        w.m_business = m_options.argument;
        slot = &Object::pingSingleBus;
        break;
    }
    case Check::Download: {
        const QList<kivo::diag::DownloadItem> items =
            kivo::diag::downloadItems(kivo::diag::componentDownloadUrl(kivo::diag::templateFolder()));
        bool isNumber = false;
        // The argument can be an item's name or its 1-based number. The loop keeps the last match,
        // so for "2" an item named "2" further down wins over items[1].
        const int number = m_options.argument.toInt(&isNumber);
        const kivo::diag::DownloadItem* chosen = nullptr;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].name == m_options.argument || (isNumber && number == i + 1))
                chosen = &items[i];
        }
        if (!chosen) {
            QStringList names;
            for (qsizetype i = 0; i < items.size(); ++i)
                names << QStringLiteral("%1 %2").arg(i + 1).arg(items[i].name);
            // The known items are listed, numbered from 1, and the run exits with the usage code
            // 64.
            say(tr("Unknown download item: %1; the items are:").arg(m_options.argument));
            say(names.join(QLatin1Char('\n')));
            QMetaObject::invokeMethod(
                this, [this] { end(kExitUsage); }, Qt::QueuedConnection);
            return;
        }
        w.m_downloadMap.clear();
        // The worker's map is narrowed to the chosen item, so only that item is downloaded.
        w.m_downloadMap.insert(chosen->name, chosen->url);
        w.m_hostMap = kivo::diag::loadIpList(kivo::diag::ipListPath()).hostMap;
        slot = &Object::downLoadFile;
        break;
    }
    }
    // The check runs on the worker's thread, then checkEnded is queued back here.
    QMetaObject::invokeMethod(&m_worker, [this, slot] {
        (m_worker.*slot)();
        QMetaObject::invokeMethod(this, &CliRunner::checkEnded, Qt::QueuedConnection);
    });
}

void CliRunner::checkEnded()
{
    // An interrupted check removes the files it made and exits with 130.
    if (m_interrupts > 0) {
        removeRunFiles();
        end(kExitInterrupted);
        return;
    }
    // The single result gives 0, 1 or 2 through exitCodeFor; it is read with load() because the
    // worker's thread writes it.
    end(exitCodeFor({m_worker.m_lastResult.load()}));
}

// ---- End ----

void CliRunner::removeRunFiles()
{
    // The run folder goes first, then every file below the output folder that was not in the
    // snapshot; files that existed before the run are left alone.
    removeRunFolder();
    const QSet<QString> now = filesBelow(m_outputFolder);
    for (const QString& file : now) {
        if (!m_filesBefore.contains(file) && !QFile::remove(file))
            say(tr("Cannot remove %1").arg(file));
    }
}

void CliRunner::end(int code)
{
    // end runs only once, so finished is emitted once even when two paths both reach it.
    if (m_ended)
        return;
    m_ended = true;
    m_beat.end();
    m_beatTimer->stop();
    emit finished(code);
}

} // namespace kivo::cli
