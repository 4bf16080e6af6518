/*
 * Carries out the diagnose, collect, update and repair work behind the tool's tabs, on whichever
 * thread calls its slots. Most single-check slots run a private helper, set their done flag, emit
 * sigFinish() and then emit their result text through sig(). The helpers also set m_lastResult to
 * Ok, Finding, Failed or NotRun. complexDiagnoseProcess() drives the same helpers through
 * kivo::onekey::runSequence and keeps a StepRecord for each step, which manifestSteps() and
 * _packageAll() later put into the package. m_handler holds the file-system state that every check
 * shares, and m_hung runs the hung watches, which call back into takeDumps() and
 * emitHungProgress().
 */
#include "object.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>

#include "collect/crash.h"
#include "collect/logs.h"
#include "collect/summary.h"
#include "core/clientlist.h"
#include "core/onekey.h"
#include "core/tasks.h"
#include "diagnose/bigfiles.h"
#include "diagnose/browserhosts.h"
#include "diagnose/connectivity.h"
#include "diagnose/downloadcheck.h"
#include "diagnose/systeminfo.h"
#include "platform/client/clientfiles.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/net/httpdownload.h"
#include "platform/os/clock.h"
#include "platform/os/fileops.h"
#include "repair/channelcrash.h"
#include "repair/hungrepair.h"
#include "repair/restore.h"

#include <QThread>

#include <algorithm>

using kivo::onekey::StepResult;

// m_updater is built from m_handler's folders in the initializer list, so m_handler must be
// declared before m_updater; otherwise its folders would be read before it exists. The hung watch
// gets no direct access to the handler: each action it may need is a lambda back into this object.
Object::Object() : m_updater(m_handler.outputFolder().toStdString(), m_handler.tempDir().toStdString())
{
    kivo::collect::DumpActions actions;
    actions.clearDumpList = [this] { m_handler.clearDumpList(); };
    actions.takeDumps = [this](const std::set<unsigned>& pids, int kind) { takeDumps(pids, kind); };
    // Packing counts as done when packDumps() returns a non-empty path.
    actions.pack = [this](const QString& tag) { return !m_handler.packDumps(tag).isEmpty(); };
    actions.removeDumps = [this](unsigned pid) { m_handler.removeDumps(QString::number(pid)); };
    m_hung.setActions(std::move(actions));
    // The watch calls this heartbeat while it runs, and emitHungProgress() turns the watch's state
    // into progress.
    m_hung.setHeartbeat([this] { emitHungProgress(); });
}

void Object::reportSaved(const QString& path)
{
    // Claimed only once checked: a package that could not be written names no file.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        emit sig(tr("Saved to: %1").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
}

QString Object::nativeOutputFolder()
{
    return QDir::toNativeSeparators(m_handler.outputFolder());
}

void Object::emitHungProgress()
{
    // Tick differences below are taken in 32 bits, so elapsed time stays right when the counter
    // wraps: a start of 0xFFFFFF00 and a now of 0x100 give 512 ms.
    const std::uint32_t now = kivo::clock().tickCount();
    const auto passes = static_cast<qint64>(m_hung.passesDone.load());
    if (m_currentStep == kivo::onekey::StepHung) {
        // The one-key test: three passes of up to one answer time each.
        const qint64 elapsed = static_cast<std::uint32_t>(
            now - m_stepRecords[static_cast<std::size_t>(kivo::onekey::StepHung)].startTick);
        const qint64 whole =
            qint64(kivo::collect::kHungPassesToConfirm) * kivo::collect::hungMessageTimeoutMs();
        // Progress is the larger of the time share and the pass share, in thousandths. A whole of
        // zero gives no time share instead of a division by zero. With three passes, 40 s of a 60
        // s whole gives 666 and one pass done gives 333, so 666 is shown.
        const qint64 byTime = whole > 0 ? elapsed * 1000 / whole : 0;
        const qint64 byPasses = passes * 1000 / kivo::collect::kHungPassesToConfirm;
        // Held at 999 so the bar never shows complete before the step ends.
        emit sigProgress(static_cast<int>(std::clamp<qint64>(std::max(byTime, byPasses), 0, 999)));
        return;
    }
    // Outside the one-key test, the watch's own start tick and time limit decide. An unlimited run
    // has no share to show, so -1 is emitted instead.
    const std::uint32_t limit = m_hung.timeLimit.load();
    if (limit == kivo::collect::kInfiniteRunTime) {
        emit sigProgress(-1);
        return;
    }
    const qint64 elapsed = static_cast<std::uint32_t>(now - m_hung.startTick.load());
    // A limit of 0 counts as already complete. With a 60000 ms limit and 15000 ms elapsed this
    // gives 250; two hung passes of three raise it to 666.
    qint64 permille = limit == 0 ? 1000 : elapsed * 1000 / limit;
    // A client found hung ends the run at its third hung pass, long before the limit.
    permille =
        std::max<qint64>(permille, qint64(m_hung.hungCount) * 1000 / kivo::collect::kHungPassesToConfirm);
    emit sigProgress(static_cast<int>(std::clamp<qint64>(permille, 0, 1000)));
}

void Object::emitCatchDumpProgress(std::uint32_t startTick)
{
    // Uses the same wrap-proof elapsed time, as thousandths of kCatchDumpPausesMs, held at 999
    // until catchDmp() ends.
    const qint64 elapsed = static_cast<std::uint32_t>(kivo::clock().tickCount() - startTick);
    emit sigProgress(
        static_cast<int>(std::min<qint64>(elapsed * 1000 / kivo::collect::kCatchDumpPausesMs, 999)));
}

Object::~Object() = default;

// The result texts sit in the generic QObject context of the catalogue.
namespace {

// A hosts file full of redirections still fits the pane.
constexpr std::size_t kMaxShownHostsLines = 20;

StepResult resultOf(kivo::collect::LogCollectResult result)
{
    // Only a failed archive fails the step; every other log result counts as Ok.
    return result == kivo::collect::LogCollectResult::ArchiveFailed ? StepResult::Failed : StepResult::Ok;
}

// Crash reports found are a finding; history files alone are not.
StepResult resultOf(kivo::collect::CrashCollectResult result, const QStringList& packed)
{
    if (result == kivo::collect::CrashCollectResult::ArchiveFailed)
        return StepResult::Failed;
    for (const QString& path : packed) {
        // lastIndexOf() gives -1 for a path with no '/', so mid(0) tests the whole path as the
        // file name.
        if (kivo::collect::isCrashReport(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
            return StepResult::Finding;
    }
    return StepResult::Ok;
}

} // namespace

void Object::logCollect()
{
    // The collection runs on the calling thread, and its result picks both the step result and the
    // text shown.
    const auto result = m_handler.collectLog();
    m_lastResult = resultOf(result);
    // Taken before the end: the tab clears the path once it has shown the archive. An archive
    // without a log in it is not worth naming.
    const QString archive =
        result == kivo::collect::LogCollectResult::LogCollectOk ? m_handler.lastLogArchive() : QString();
    // The done flag is set before sigFinish(), so a receiver that checks it on that signal sees
    // the step as finished. The result text and the saved path follow.
    m_isLogCollectDone = true;
    emit sigFinish();
    emit sig(QObject::tr(kivo::collect::resultText(result)));
    reportSaved(archive);
}

void Object::crashCollect()
{
    const QString before = m_handler.lastCrashArchive();
    const auto result = m_handler.collectCrash();
    m_lastResult = resultOf(result, m_handler.crashList());
    // Only an archive this run made (an empty source folder makes none and keeps the last).
    const QString archive = m_handler.lastCrashArchive() != before ? m_handler.lastCrashArchive() : QString();
    m_isCrashCollectDone = true;
    emit sigFinish();
    emit sig(QObject::tr(kivo::collect::resultText(result)));
    reportSaved(archive);
}

void Object::setClientMap(const QMap<unsigned, unsigned>& map)
{
    m_handler.setAccountMap(map);
}

QMap<unsigned, unsigned> Object::clientMap() const
{
    return m_handler.accountMap();
}

QString Object::_getUserPcInfo()
{
    // The step is set to Ok whatever the report holds.
    m_lastResult = StepResult::Ok;
    return kivo::diag::formatSystemReport(kivo::diag::collectSystemInfo(true));
}

void Object::getUserPcInfo()
{
    const QString report = _getUserPcInfo();
    m_isUserPcInfoDone = true;
    emit sigFinish();
    emit sig(report);
}

void Object::writeUserPcInfoToFile()
{
    // outputFolder() is joined to the file name with no separator added, so it is taken to end in
    // one. An empty folder gives an empty path, which is passed to replaceFile() as it is.
    const QString text = kivo::diag::formatConfigFile(kivo::diag::collectSystemInfo(false));
    // Each dump step describes the machine as it is now: a copy an earlier run left is replaced.
    const QString path = m_handler.outputFolder().isEmpty()
                             ? QString()
                             : m_handler.outputFolder() + QStringLiteral("config.txt");
    // Only a Failed write is logged; any other WriteResult passes silently.
    if (kivo::diag::replaceFile(path, text) == kivo::diag::WriteResult::Failed)
        QC_LOG("Open pc info file failed");
}

bool Object::_doBrowserCheck()
{
    // A missing handler is what the check looks for: a finding like a missing program.
    m_lastResult = StepResult::Finding;
    // NoKey and NoValue end the check early, with the Finding set above and a log line that names
    // the registry call that did not succeed.
    const kivo::diag::BrowserLookup lookup = kivo::diag::lookUpDefaultBrowser();
    if (lookup.status == kivo::diag::BrowserLookup::Status::NoKey) {
        QC_LOG("RegOpenKey failed");
        return false;
    }
    if (lookup.status == kivo::diag::BrowserLookup::Status::NoValue) {
        QC_LOG("RegQueryValueExW failed");
        return false;
    }
    // The result turns to Ok only when the handler's program is found.
    const bool ok = kivo::diag::browserProgramExists(lookup);
    if (ok)
        m_lastResult = StepResult::Ok;
    return ok;
}

bool Object::_doHostCheck()
{
    // Unreadable is logged. Below, Default maps to Ok, Suspicious to Finding and any other result
    // to Failed, and only Default counts as a sound hosts file.
    const auto result = kivo::diag::checkHostsFile(kivo::Machine::instance().hostsFile());
    if (result == kivo::diag::HostsResult::Unreadable)
        QC_LOG("open host file failed");
    m_lastResult = result == kivo::diag::HostsResult::Default      ? StepResult::Ok
                   : result == kivo::diag::HostsResult::Suspicious ? StepResult::Finding
                                                                   : StepResult::Failed;
    return result == kivo::diag::HostsResult::Default;
}

void Object::browserCheck()
{
    m_isBrowserOk = _doBrowserCheck();
    m_isBrowserCheckDone = true;
    emit sigFinish();
    emit sig(m_isBrowserOk ? QObject::tr("Your browser is ok") : QObject::tr("Your browser has error"));
}

void Object::hostCheck()
{
    m_isHostOk = _doHostCheck();
    m_isHostCheckDone = true;
    emit sigFinish();
    emit sig(hostsResultText(m_isHostOk));
}

QString Object::hostsResultText(bool ok) const
{
    if (ok)
        return tr("Your hosts is OK");
    QString text = tr("Your hosts is not default setting");
    // The hosts file is read again here rather than taken from the check. At most
    // kMaxShownHostsLines suspicious lines are listed under its path, joined with CRLF and decoded
    // as UTF-8.
    const std::string hosts = kivo::Machine::instance().hostsFile();
    const std::vector<std::string> lines = kivo::diag::suspiciousHostsLines(hosts, kMaxShownHostsLines);
    if (lines.empty())
        return text; // unreadable: the log says why
    text += QStringLiteral("\r\n") + tr("Lines of %1 that redirect the maker's servers:")
                                         .arg(QFile::decodeName(QByteArray::fromStdString(hosts)));
    for (const std::string& line : lines)
        text += QStringLiteral("\r\n") + QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    return text;
}

void Object::bigFileScan()
{
    m_handler.findBigFile(QFile::decodeName(QByteArray::fromStdString(kivo::client::dataDir())),
                          [] { return kivo::taskInterrupted(); });
    // Any big file found in the client data directory makes the step a Finding.
    m_lastResult = m_handler.bigFileScan().bigFiles.isEmpty() ? StepResult::Ok : StepResult::Finding;
    m_isBigFileScanDone = true;
    emit sigFinish();
    emit sig(kivo::diag::bigFileReport(m_handler.bigFileScan()));
}

QList<kivo::collect::ManifestStep> Object::manifestSteps() const
{
    QList<kivo::collect::ManifestStep> steps;
    // Makes one entry per step index from 0 to kStepCount - 1, whether or not the step ran. A step
    // that did not run adds whatever its record holds, and complexDiagnoseProcess() resets every
    // record at each start.
    for (int step = 0; step < kivo::onekey::kStepCount; ++step) {
        const kivo::onekey::StepRecord& r = m_stepRecords[static_cast<std::size_t>(step)];
        steps.append({step, QString::fromLatin1(kivo::onekey::stepName(step)),
                      QString::fromLatin1(kivo::onekey::resultName(r.result)), r.durationMs, r.firstLine});
    }
    return steps;
}

kivo::collect::PackageRun Object::_packageAll(const QString& text)
{
    kivo::collect::ManifestInfo info;
    info.toolVersion = QStringLiteral(KIVO_VERSION);
    // collectSystemInfo(true) is called afresh, so the manifest describes the machine at packaging
    // time, not at the system-info step.
    const kivo::diag::SystemInfo pc = kivo::diag::collectSystemInfo(true);
    info.machine = {{QStringLiteral("os"), pc.osName},
                    {QStringLiteral("ie"), pc.ieVersion},
                    {QStringLiteral("browser"), pc.defaultBrowser},
                    {QStringLiteral("cpu"), pc.cpu},
                    {QStringLiteral("display"), pc.displayAdapter},
                    {QStringLiteral("memoryGb"), QString::number(pc.memoryGb, 'f', 1)}};
    info.steps = manifestSteps();
    kivo::collect::SummaryInputs summary;
    summary.toolVersion = info.toolVersion;
    summary.steps = info.steps;
    summary.accounts = clientMap();
    summary.hungPasses = m_hungPasses;
    summary.hungPassesToConfirm = kivo::collect::kHungPassesToConfirm;
    info.summary = kivo::collect::gatherSummary(summary);
    // The manifest is set on the handler before packageAll() is called.
    m_handler.setManifestInfo(info);
    // The report may hold earlier runs of the window too: it says when this sequence began.
    QString report = text;
    if (m_sequenceStart.isValid())
        report.prepend(kivo::collect::sectionHeading(
                           QCoreApplication::translate("DiagnoseWindow", "One key diag"), m_sequenceStart) +
                       QStringLiteral("\r\n"));
    kivo::collect::PackageRun run = m_handler.packageAll(report);
    // The screenshot list is emptied after every package attempt, whether the package was written
    // or not.
    m_handler.clearScreenshotList();
    return run;
}

void Object::_doPackageAll(const QString& text)
{
    // The run is kept in m_lastPackageRun beyond this call.
    m_lastPackageRun = _packageAll(text);
    const kivo::collect::PackageRun& run = m_lastPackageRun;
    // A failure text goes only to the log. The user is told instead about left-out files and about
    // whether a package path came back.
    if (!run.failure.isEmpty())
        QC_LOG("package: %s", run.failure.toUtf8().constData());
    if (!run.leftOut.isEmpty())
        emit sig(tr("Left out of the package: %1").arg(run.leftOut.join(QStringLiteral(", "))));
    if (!run.packagePath.isEmpty())
        reportSaved(m_handler.lastPackage());
    else
        emit sig(
            tr("The package could not be written; the collected files stay in %1").arg(nativeOutputFolder()));
    // The placeholder notice is given only for a written, redacted package; an empty mappingPath
    // means the lookup list was not saved.
    if (!run.packagePath.isEmpty() && m_handler.packChoices().redact) {
        if (!run.mappingPath.isEmpty())
            emit sig(tr("Names and addresses in the package are replaced by placeholders; what each stands "
                        "for stays on this computer in %1")
                         .arg(QDir::toNativeSeparators(run.mappingPath)));
        else
            emit sig(tr("The list of what the placeholders stand for could not be saved (the diagnostic log "
                        "says why); they cannot be looked up later"));
    }
    // Opening the package is tried whether or not it was written, and a failed open emits its
    // message.
    if (m_isShowPackage) {
        const kivo::opener::Outcome shown = m_handler.showPackage();
        if (!shown.ok)
            emit sig(shown.message);
    }
    // Here the done flag and sigFinish() come after every message, so the finish also marks the
    // end of the package output.
    m_isPackageAllDone = true;
    emit sigFinish();
}

void Object::_doCheckMd5()
{
    // Each check starts with the flag set, so a later report never repeats an earlier failure.
    m_handler.m_isFolderOk = true;
    // Counting costs a look at each file's size: only when someone listens (the command line).
    if (isSignalConnected(QMetaMethod::fromSignal(&Object::sigMd5Progress)))
        m_handler.integrity().setProgress([this](qsizetype done, qsizetype total, qint64 bytes) {
            // Runs on the checking thread with files done, file total and bytes. When no one
            // listens, the callback is replaced by an empty one, so no earlier one is kept.
            emit sigMd5Progress(done, total, bytes);
        });
    else
        m_handler.integrity().setProgress({});
    // A false return from checkMd5() clears the folder flag; the interrupt test lets a stopped
    // task end the check.
    if (!m_handler.checkMd5(m_md5Folder, [] { return kivo::taskInterrupted(); }))
        m_handler.m_isFolderOk = false;
    // Read after the check, so the flag describes this folder and not the one checked before.
    m_isFileIncomplete = m_handler.integrity().isIncomplete();
    QC_LOG("m_handler.m_isFolderOk = %d", m_handler.m_isFolderOk ? 1 : 0);
}

QString Object::_md5Report()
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
    m_isAllFileOk = allRight;
    // The step is Failed when the folder could not be checked, Ok when integrityReport() found
    // everything right, and a Finding otherwise.
    m_lastResult = !m_handler.m_isFolderOk ? StepResult::Failed
                   : allRight              ? StepResult::Ok
                                           : StepResult::Finding;
    return report;
}

void Object::md5Check()
{
    _doCheckMd5();
    m_isMd5CheckDone = true;
    emit sigFinish();
    // Cleared between sigFinish() and the report; _md5Report() sets it again from the new result.
    m_isAllFileOk = false;
    emit sig(_md5Report());
}

// ---- Connectivity ----

void Object::_doPingAllIp()
{
    // Both result lists are emptied first, so a run that stops early leaves no earlier results
    // next to the new ones.
    m_ipList.clear();
    m_pingCountList.clear();
    kivo::icmp::Pinger pinger;
    QC_LOG("ICMP echo: %s", pinger.note().c_str());
    kivo::diag::PingOptions options;
    // The stop test is polled while pinging, and logFailure sends each failure text to the
    // diagnostic log.
    options.stop = kivo::taskInterrupted;
    options.logFailure = [](const char* text) { QC_LOG_TEXT(text); };
    const kivo::diag::PingResults results = kivo::diag::pingHosts(m_hostList, pinger, options);
    m_ipList = results.addresses;
    // Fewer counts than hosts means pinging stopped before the end. For example, 5 hosts with 3
    // counts is Failed, while 5 counts with one below kEchoRequests is a Finding.
    m_pingCountList = results.counts;
    // No host to ping, no way to ping, or stopped: the check could not do its work. A host that
    // does not resolve or misses a reply is a finding.
    if (m_hostList.isEmpty() || pinger.way() == kivo::icmp::Way::None ||
        m_pingCountList.size() < m_hostList.size())
        m_lastResult = StepResult::Failed;
    else if (std::any_of(m_pingCountList.cbegin(), m_pingCountList.cend(),
                         [](int n) { return n < kivo::diag::kEchoRequests; }))
        m_lastResult = StepResult::Finding;
    else
        m_lastResult = StepResult::Ok;
}

void Object::pingSingleBus()
{
    // The heading is emitted before the lookup, so it shows even when the business has no hosts.
    // An empty list still goes through _doPingAllIp(), which then records Failed.
    emit sig(QStringLiteral("Ping ") + m_business + tr("relative domain"));
    m_hostList = kivo::diag::hostsOfBusiness(m_hostMap, m_business);
    if (m_hostList.isEmpty())
        emit sig(tr("No business \"%1\" in iplist.txt").arg(m_business));
    _doPingAllIp();
    m_isPingSingleDone = true;
    emit sigFinish();
    emit sig(kivo::diag::formatPingReport(m_hostList, {m_ipList, m_pingCountList}));
}

void Object::pingAllIp()
{
    // Pings m_hostList as it stands; this slot does not rebuild it.
    _doPingAllIp();
    m_isPingAllDone = true;
    emit sigFinish();
    emit sig(kivo::diag::formatPingReport(m_hostList, {m_ipList, m_pingCountList}));
}

QString Object::getUserInfo()
{
    // The lookup works in the output folder and can be stopped by the same task interrupt.
    return kivo::diag::lookUpUserInfo(m_handler.outputFolder(), kivo::taskInterrupted);
}

// ---- Download check ----

void Object::downLoadFile()
{
    _doDownLoadFile();
    m_isDownloadDone = true;
    emit sigFinish();
}

void Object::_doDownLoadFile()
{
    const QStringList hosts = kivo::diag::hostsOfBusiness(m_hostMap, tr("common download"));
    kivo::HttpDownloader downloader(QFile::encodeName(m_handler.outputFolder()).toStdString());
    downloader.setStop(kivo::taskInterrupted);
    // tried and failed count the outcomes the callback receives, one for each download attempted.
    int tried = 0;
    int failed = 0;
    kivo::diag::runDownloadCheck(
        m_downloadMap, hosts, downloader,
        [&](const kivo::diag::DownloadOutcome& outcome) {
            ++tried;
            if (!outcome.ok)
                ++failed;
            const QString result = outcome.ok
                                       ? tr("Download successful!") + tr("  Size: %1").arg(outcome.size) +
                                             QStringLiteral(", Md5: ") + outcome.md5
                                       : tr("Download failed!");
            // Each outcome line goes both to the step record (only the first one is kept) and to
            // the screen.
            noteStepLine(outcome.label + QStringLiteral("  ") + result);
            emit sig(outcome.label + QStringLiteral("  ") + result);
        },
        kivo::taskInterrupted);
    // Trying nothing, or being stopped, makes the check Failed; otherwise any failed download is a
    // Finding. With three entries and one failure, the step is a Finding.
    m_lastResult = tried == 0 || kivo::taskInterrupted() ? StepResult::Failed
                   : failed > 0                          ? StepResult::Finding
                                                         : StepResult::Ok;
}

void Object::downLoadFileFromIE()
{
    // Only the first download entry is opened. With no entries nothing is opened, yet the done
    // flag and sigFinish() still follow.
    if (!m_downloadMap.isEmpty()) {
        const kivo::opener::Outcome opened = kivo::diag::openInInternetExplorer(m_downloadMap.first());
        // A failed open that has no message stays silent.
        if (!opened.ok && !opened.message.isEmpty())
            emit sig(opened.message);
    }
    m_isDownloadDone = true;
    emit sigFinish();
}

// ---- One-key diagnose ----

std::atomic<bool>& Object::oneKeyDoneFlag(int step)
{
    using namespace kivo::onekey;
    // Maps a step index to the done flag that its single-check slot also sets. StepBigFileScan,
    // and any index not listed, falls to m_isBigFileScanDone.
    switch (step) {
    case StepSystemInfo:
        return m_isUserPcInfoDone;
    case StepIntegrity:
        return m_isMd5CheckDone;
    case StepConnect:
        return m_isPingAllDone;
    case StepDownload:
        return m_isDownloadDone;
    case StepLogCollect:
        return m_isLogCollectDone;
    case StepCrashCollect:
        return m_isCrashCollectDone;
    case StepBrowser:
        return m_isBrowserCheckDone;
    case StepHost:
        return m_isHostCheckDone;
    case StepHung:
        return m_isHungDone;
    default:
        return m_isBigFileScanDone;
    }
}

void Object::noteStepLine(const QString& line)
{
    // Outside a one-key step there is no record to write to.
    if (m_currentStep < 0)
        return;
    kivo::onekey::StepRecord& r = m_stepRecords[static_cast<std::size_t>(m_currentStep)];
    // Only the first line offered during a step is kept; later lines do not replace it.
    if (r.firstLine.isEmpty())
        r.firstLine = kivo::onekey::firstLineOf(line);
}

void Object::complexDiagnoseProcess()
{
    // Each sequence starts from scratch: its start time, the hung pass counts for each process and
    // every step record are reset, and no step is current.
    m_sequenceStart = kivo::collect::clockLocalTime();
    m_hungPasses.reset();
    m_stepRecords.fill({});
    m_currentStep = -1;
    kivo::onekey::StepHooks hooks;
    // begin marks the step as current and stamps its start tick, which both emitHungProgress() and
    // the duration in done read.
    hooks.begin = [this](int step) {
        m_currentStep = step;
        m_stepRecords[static_cast<std::size_t>(step)].startTick = kivo::clock().tickCount();
        emit sigBegin(step);
    };
    hooks.work = [this](int step) {
        // Each step starts as Ok, and its helper lowers the result to Finding, Failed or NotRun.
        m_lastResult = StepResult::Ok;
        return _doOneKeyStep(step);
    };
    hooks.result = [this](const QString& text) {
        // The result text overwrites any first line that noteStepLine() kept during the work.
        if (m_currentStep >= 0)
            m_stepRecords[static_cast<std::size_t>(m_currentStep)].firstLine =
                kivo::onekey::firstLineOf(text);
        emit sig(text);
    };
    hooks.done = [this](int step) {
        kivo::onekey::StepRecord& r = m_stepRecords[static_cast<std::size_t>(step)];
        // Result and duration are recorded only if the step is still the current one; the 32-bit
        // tick difference stays right across a counter wrap.
        if (m_currentStep == step) {
            r.result = m_lastResult;
            r.durationMs = kivo::clock().tickCount() - r.startTick; // wrap-around kept
        }
        m_currentStep = -1;
        // The shared done flag is set before sigFinish(), as in the single-check slots.
        oneKeyDoneFlag(step) = true;
        emit sigFinish();
    };
    // The sequence stops on a task interrupt or when m_isStopSequence is set.
    hooks.stop = [this] { return kivo::taskInterrupted() || m_isStopSequence; };
    kivo::onekey::runSequence(m_isRunStep, hooks);
}

QString Object::_doOneKeyStep(int step)
{
    using namespace kivo::onekey;
    switch (step) {
    case StepSystemInfo:
        return _getUserPcInfo();
    // Checks m_md5Folder as it stands, then builds the report, which also sets the step result.
    case StepIntegrity:
        _doCheckMd5();
        return _md5Report();
    case StepConnect: {
        // The user info is emitted at once, ahead of the ping report.
        emit sig(getUserInfo());
        // Every host of the chosen businesses (all of them), once each, in host order.
        m_hostList.clear();
        for (auto it = m_hostMap.cbegin(); it != m_hostMap.cend(); ++it) {
            if (m_businesses.contains(it.value()))
                m_hostList << it.key();
        }
        _doPingAllIp();
        return kivo::diag::formatPingReport(m_hostList, {m_ipList, m_pingCountList});
    }
    case StepDownload:
        // Without download entries the step is NotRun. Its text is empty either way, because the
        // download lines were emitted one by one.
        if (!m_downloadMap.isEmpty())
            _doDownLoadFile(); // its lines are its own
        else
            m_lastResult = StepResult::NotRun;
        return {};
    case StepLogCollect: {
        const auto result = m_handler.collectLog();
        m_lastResult = resultOf(result);
        return QObject::tr(kivo::collect::resultText(result));
    }
    case StepCrashCollect: {
        const auto result = m_handler.collectCrash();
        m_lastResult = resultOf(result, m_handler.crashList());
        return QObject::tr(kivo::collect::resultText(result));
    }
    case StepBrowser:
        m_isBrowserOk = _doBrowserCheck();
        return m_isBrowserOk ? QObject::tr("Your browser is ok") : QObject::tr("Your browser has error");
    case StepHost:
        m_isHostOk = _doHostCheck();
        return hostsResultText(m_isHostOk);
    case StepHung:
        // Emplacing the pass map makes takeDumps() count each process's hung passes for this test;
        // a new map replaces the counts of the last sequence.
        m_hungPasses.emplace();
        // With no client running, no test is run and the step stays Ok.
        if (kivo::clients::runningClientIds().empty())
            return tr("Your Kivo is not running");
        // No selected entry on the sequence worker: every client with a main window is tested,
        // and only three hung passes of three make the client hung.
        if (doHungTestSingle() >= kivo::collect::kHungPassesToConfirm) {
            m_lastResult = StepResult::Finding;
            return tr("Your Kivo is hung");
        }
        return tr("Your Kivo isn't hung");
    case StepBigFileScan:
        m_handler.findBigFile(QFile::decodeName(QByteArray::fromStdString(kivo::client::dataDir())),
                              [] { return kivo::taskInterrupted(); });
        m_lastResult = m_handler.bigFileScan().bigFiles.isEmpty() ? StepResult::Ok : StepResult::Finding;
        return kivo::diag::bigFileReport(m_handler.bigFileScan());
    default:
        // An unknown step index gives no text and leaves the result Ok.
        return {};
    }
}

// ---- Hung detection and dump capture ----

bool Object::hungConfirmed() const
{
    // Either enough hung passes or enough high-load passes confirm the hang.
    return m_hung.hungCount >= kivo::collect::kHungPassesToConfirm ||
           m_hung.highLoadCount >= kivo::collect::kHighLoadPassesToConfirm;
}

void Object::takeDumps(const std::set<unsigned>& pids, int kind)
{
    // A dump step follows each hung pass of the sequence's test: it counts the passes per process.
    if (m_hungPasses) {
        for (unsigned pid : pids)
            ++(*m_hungPasses)[pid];
    }
    // The handler gets the pids and the dump kind, config.txt is rewritten to describe the machine
    // as it is now, and only then are the dumps taken.
    m_handler.setDumpSet(pids);
    m_handler.setDumpType(kind);
    writeUserPcInfoToFile();
    m_handler.catchDmp();
}

void Object::hungProcess_timeOut()
{
    // The dump kind chosen in the tab is copied to the watch before each run.
    m_hung.dumpKind = m_dumpType;
    const auto result = m_hung.runTimeOut();
    m_isKivoRunning = m_hung.clientRunning;
    // A package is reported only when the hang was confirmed. It is read before the finish, so it
    // belongs to this run.
    const QString package = hungConfirmed() ? m_handler.lastDumpPackage() : QString();
    m_isHungDone = true;
    emit sigFinish();
    // A watch stopped because the other one ended stays silent: the user sees one result line.
    if (m_hung.claimResult()) {
        emit sig(tr(kivo::collect::resultText(result)));
        reportSaved(package);
        reportDumpPackageFailed();
    }
}

void Object::reportDumpPackageFailed()
{
    if (m_hung.packFailed)
        emit sig(tr("The dump package could not be written; the dumps and config.txt stay in %1")
                     .arg(nativeOutputFolder()));
}

void Object::hungProcess_cpuHigh()
{
    m_hung.dumpKind = m_dumpType;
    const auto result = m_hung.runCpu();
    // Keeps the threshold the watch ended with, for the tab.
    m_cpuThreshold = static_cast<int>(m_hung.cpuThreshold);
    m_isKivoRunning = m_hung.clientRunning;
    const QString package = hungConfirmed() ? m_handler.lastDumpPackage() : QString();
    m_isHungDone = true;
    emit sigFinish();
    if (m_hung.claimResult()) {
        emit sig(tr(kivo::collect::resultText(result)));
        reportSaved(package);
        reportDumpPackageFailed();
    }
}

int Object::doHungTestSingle()
{
    m_hung.dumpKind = m_dumpType;
    return m_hung.hungTestSingle();
}

void Object::catchDmp()
{
    // The capture is paced by polled pauses. The poll emits a heartbeat every kHeartbeatMs and
    // ends the run when the thread is asked to stop, which is a different stop test from the
    // taskInterrupted() used elsewhere.
    const std::uint32_t start = kivo::clock().tickCount();
    std::uint32_t lastBeat = start;
    // Progress starts at 0, so the bar resets before the first heartbeat.
    emit sigProgress(0);
    const bool packed = kivo::collect::runCatchDump(
        m_handler.dumps(), m_hung.hungSet, m_dumpType, m_dumpMode == 0, [this] { writeUserPcInfoToFile(); },
        [&] {
            // Polled through every pause: the heartbeat rides on it.
            const std::uint32_t now = kivo::clock().tickCount();
            if (static_cast<std::uint32_t>(now - lastBeat) >= kivo::collect::HungWatch::kHeartbeatMs) {
                lastBeat = now;
                emitCatchDumpProgress(start);
            }
            return QThread::currentThread()->isInterruptionRequested();
        });
    const QString package = m_handler.lastDumpPackage();
    m_isCatchDmpDone = true;
    emit sigFinish();
    // A false result means the dump package was not written; the finish flag and signal have
    // already gone out.
    if (!packed) {
        emit sig(tr("catch dmp failed: the dump package could not be written; the dumps and config.txt stay "
                    "in %1")
                     .arg(nativeOutputFolder()));
        return;
    }
    emit sig(tr("catch dmp finish"));
    reportSaved(package);
}

namespace {

bool stopRequested()
{
    // A plain function, so the updater can take it as its stop test.
    return kivo::taskInterrupted();
}

} // namespace

void Object::updateKivo()
{
    m_updater.updateKivo(stopRequested);
}

void Object::updateIE()
{
    m_updater.updateIE(stopRequested);
    // Kept so the IE outcome can be read after the slot ends.
    m_isIEUpdateOk = m_updater.ieUpdateOk();
}

void Object::updateFlash()
{
    m_updater.updateFlash(stopRequested);
}

QString Object::installerRefusal() const
{
    const QString name = QString::fromStdString(m_updater.refusedInstaller());
    switch (m_updater.refusal()) {
    case kivo::repair::InstallerRefusal::UnknownDigest:
        return tr("%1 was not started: no SHA-256 is known for this installer").arg(name);
    case kivo::repair::InstallerRefusal::DigestMismatch:
        return tr("%1 was not started: its SHA-256 is not the known one, the file was removed").arg(name);
    case kivo::repair::InstallerRefusal::None:
        break;
    }
    // An empty text means no installer was refused.
    return {};
}

void Object::updateProgram()
{
    // In the one-key repair each finish is a sigFinish(); a single repair uses sigSingleFinish().
    // One finish follows each stage that runs and one more ends the slot, so updating Kivo and IE
    // gives three.
    const auto finish = [this] {
        if (m_isOneKeyRun)
            emit sigFinish();
        else
            emit sigSingleFinish();
    };
    if (m_isUpdateKivo) {
        updateKivo();
        emit sig(m_updater.kivoUpdateFinished() ? tr("Update Kivo Finish") : tr("Update Kivo not Finish"));
        // After a Kivo update, the installation is checked again.
        emit sig(integrityVerdict());
        m_isKivoUpdated = true;
        finish();
    }
    if (m_isUpdateIE) {
        updateIE();
        if (const QString why = installerRefusal(); !why.isEmpty())
            emit sig(why);
        emit sig(m_updater.ieUpdateOk() ? tr("Update IE successful") : tr("Update IE failed"));
        m_isIEUpdated = true;
        finish();
    }
    if (m_isUpdateFlash) {
        updateFlash();
        if (const QString why = installerRefusal(); !why.isEmpty())
            emit sig(why);
        emit sig(m_updater.flashUpdateFinished() ? tr("Update Flash Finish") : tr("Update Flash not Finish"));
        m_isFlashUpdated = true;
        finish();
    }
    m_isUpdateStageDone = true;
    finish();
}

QString Object::integrityVerdict()
{
    // Points m_md5Folder at the install folder, and it stays there for later integrity checks.
    m_md5Folder = QString::fromStdString(kivo::client::installDirPath());
    _doCheckMd5();
    bool allRight = false;
    // The report text is discarded and the labels are empty; only the all-right flag is used.
    kivo::diag::integrityReport(m_handler.integrity(), m_handler.m_isFolderOk, {}, &allRight);
    if (!m_handler.m_isFolderOk)
        return tr("Checked again: the installation's files could not be checked");
    return allRight ? tr("Checked again: all files of the installation are right")
                    : tr("Checked again: files of the installation are missing or differ");
}

bool Object::restoreChannel()
{
    return kivo::repair::restoreChannel();
}

namespace {

QString channelFailureText(const kivo::repair::ChannelFailure& why)
{
    using Kind = kivo::repair::ChannelFailure::Kind;
    switch (why.kind) {
    case Kind::None:
        break;
    case Kind::NoSystemFolder:
        return Object::tr("quartz.dll is missing, and the system folder could not be found");
    case Kind::NoVersion:
        return Object::tr("quartz.dll is missing, and the Windows version could not be read");
    case Kind::NoCopyForBuild:
        return Object::tr("quartz.dll is missing, and this program carries no copy for Windows build %1")
            .arg(why.detail);
    case Kind::CopyFailed:
        return Object::tr("quartz.dll could not be copied to %1").arg(why.detail);
    case Kind::RegistrationFailed:
        return Object::tr("quartz.dll could not be registered: regsvr32 ended with code %1").arg(why.detail);
    }
    // Kind::None, and any kind not listed, gives an empty text, which callers treat as nothing to
    // add.
    return {};
}

} // namespace

void Object::repireCrash()
{
    // When not selected, it returns with no message, done flag or finish signal.
    if (!m_isRepairChannelCrash)
        return;
    kivo::repair::ChannelFailure why;
    // restoreChannel() fills why, which is read only when the repair did not succeed.
    m_isCrashRepaired = kivo::repair::restoreChannel(&why);
    emit sig(m_isCrashRepaired ? tr("Enter channel crash is repired")
                               : tr("Enter channel crash is not repired"));
    if (const QString reason = channelFailureText(why); !m_isCrashRepaired && !reason.isEmpty())
        emit sig(reason);
    m_isCrashRepairDone = true;
    if (m_isOneKeyRun)
        emit sigFinish();
    else
        emit sigSingleFinish();
}

// ---- Repairs ----

void Object::restoreBrowser()
{
    // The reason is cleared first, so a message left from an earlier repair is never shown for
    // this one.
    m_repairReason.clear();
    // A browser that already works needs nothing and counts as restored.
    if (_doBrowserCheck()) {
        m_isBrowserOk = true;
        return;
    }
    if (!kivo::repair::writeBrowserCommand()) {
        QC_LOG("Restore browser: the http open command could not be written");
        m_isBrowserOk = false;
        m_repairReason = tr("The browser setting could not be written");
        return;
    }
    // Written is not repaired: the same check as the Diagnose tab's decides.
    m_isBrowserOk = _doBrowserCheck();
    if (!m_isBrowserOk)
        m_repairReason = tr("Internet Explorer, which the browser setting now names, is not installed");
}

void Object::repireBrowser()
{
    if (!m_isRestoreBrowser)
        return;
    restoreBrowser();
    emit sig(m_isBrowserOk ? tr("Restore Browser succeed") : tr("Restore Browser failed"));
    if (!m_isBrowserOk && !m_repairReason.isEmpty())
        emit sig(m_repairReason);
    // The check runs a third time here and, like every _doBrowserCheck(), sets m_lastResult.
    emit sig(_doBrowserCheck() ? tr("Checked again: your browser is ok")
                               : tr("Checked again: your browser still has an error"));
    m_isBrowserRepairDone = true;
    if (m_isOneKeyRun)
        emit sigFinish();
    else
        emit sigSingleFinish();
}

bool Object::restoreHost()
{
    // Cleared first so only this restore's reason can be shown.
    m_repairReason.clear();
    const std::string hosts = kivo::Machine::instance().hostsFile();
    switch (kivo::repair::restoreHostsFile(hosts)) {
    case kivo::repair::HostsRestore::Restored:
        return true;
    case kivo::repair::HostsRestore::Unreadable:
        QC_LOG("open host file failed");
        m_repairReason = tr("The hosts file could not be read");
        return false;
    case kivo::repair::HostsRestore::WriteFailed:
        QC_LOG("write host file failed");
        m_repairReason = tr("The hosts file could not be written");
        return false;
    }
    // A result not handled above counts as not restored.
    return false;
}

void Object::repireHost()
{
    if (!m_isRestoreHost)
        return;
    m_isHostOk = restoreHost();
    emit sig(m_isHostOk ? tr("Restore Host succeed") : tr("Restore Host failed"));
    if (!m_isHostOk && !m_repairReason.isEmpty())
        emit sig(m_repairReason);
    // The re-check also sets m_lastResult to the new state of the hosts file.
    emit sig(_doHostCheck() ? tr("Checked again: your hosts is OK")
                            : tr("Checked again: your hosts is still not default setting"));
    m_isHostRepairDone = true;
    if (m_isOneKeyRun)
        emit sigFinish();
    else
        emit sigSingleFinish();
}

void Object::repairHung()
{
    // Put out of the way whether or not the browsers are to be killed; its result changes nothing.
    kivo::disableNotifyDll();
    // When not selected, it returns after putting the notify library aside, with no messages or
    // finish signal.
    if (!m_isKillKivoBrowser)
        return;
    const std::string target = m_hungTarget.toStdString();
    const std::vector<int> ended = kivo::repair::endKivoBrowsers(target);
    // Repaired only when something was ended and the client answers again (or is gone).
    const kivo::repair::HungRecheck verdict = kivo::repair::recheckHung(target);
    // Ending nothing never counts as repaired; once something was ended, any verdict but StillHung
    // does.
    m_isHungRepaired = !ended.empty() && verdict != kivo::repair::HungRecheck::StillHung;
    emit sig(m_isHungRepaired ? tr("KivoBrowser hung repired") : tr("KivoBrowser hung is not repired"));
    QStringList pids;
    for (int pid : ended)
        pids << QString::number(pid);
    emit sig(ended.empty() ? tr("No embedded browser process was found")
                           : tr("Ended embedded browser processes: %1").arg(pids.join(QStringLiteral(", "))));
    emit sig(verdict == kivo::repair::HungRecheck::StillHung ? tr("Checked again: your Kivo is still hung")
             : verdict == kivo::repair::HungRecheck::Answers ? tr("Checked again: your Kivo isn't hung")
                                                             : tr("Checked again: your Kivo is not running"));
    m_isHungRepairDone = true;
    if (m_isOneKeyRun)
        emit sigFinish();
    else
        emit sigSingleFinish();
}

bool Object::killKivoBrowser(const QString& entry)
{
    return kivo::repair::killKivoBrowser(entry.toStdString());
}

void Object::killAllKivoBrowser()
{
    kivo::repair::killAllKivoBrowser();
}

void Object::killCurrentHungKivoBrowser(quint32 pid)
{
    kivo::repair::killCurrentHungKivoBrowser(pid);
}

void Object::complexRepairProcess()
{
    // exchange(false) reads and clears the choice in one step, so each selection runs once.
    if (m_isUpdateGroup.exchange(false)) {
        // The numbers 2 and 3 passed to sigBegin() are the stage indices for this group and the
        // next.
        emit sigBegin(2);
        updateProgram();
    }
    // The stage's done flag and sigFinish() follow whether or not the update group ran. When it
    // was selected, updateProgram() has already set the flag and sent its own finishes.
    m_isUpdateStageDone = true;
    emit sigFinish();

    if (m_isBrowserGroup.exchange(false)) {
        emit sigBegin(3);
        repireBrowser();
    }
    m_isBrowserStageDone = true;
    emit sigFinish();
}
