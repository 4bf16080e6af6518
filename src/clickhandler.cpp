/*
 * Runs each user action by handing the handler's three folders to a collect, diagnose or repair
 * routine and keeping that routine's results for the GUI to read back: candidate and crash lists,
 * archive paths, the scan, screenshots and the last package. Each folder is stored ending in "/"
 * so that names can be appended directly. The output folder is the temporary folder's output
 * folder unless setOutputFolder gave one, and setOutputFolder passes the change on to the dump
 * capture and the integrity check. packageAll packs what the collections, dumps and screenshots
 * left behind. Once a package exists it clears the archive and dump paths. Each cache operation
 * builds its own CacheManager and passes no prompts in one-key mode.
 */
#include "clickhandler.h"

#include "collect/outputnames.h"
#include "collect/redactvalues.h"
#include "collect/zip.h"
#include "platform/log/qclog.h"
#include "platform/machine/machine.h"
#include "platform/machine/places.h"
#include "platform/os/clock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace {

// Turns a platform path in the local 8-bit file-name encoding into a QString; every std::string
// path from the machine, places and log layers goes through it.
QString fromHost(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

ClickHandler::ClickHandler()
    : ClickHandler(fromHost(kivo::Machine::instance().appDataDir()),
                   fromHost(kivo::Machine::instance().tempDir()),
                   fromHost(kivo::Machine::instance().systemDir()))
{
}

// m_dumps reads m_tempDir and m_appDataDir, which are declared before it, so they are already
// normalized here; with no application-data folder the dump capture gets an empty data folder and
// its packages carry no client logs.
ClickHandler::ClickHandler(const QString& appDataDir, const QString& tempDir, const QString& systemDir)
    : m_appDataDir(kivo::collect::withSlash(appDataDir)), m_tempDir(kivo::collect::withSlash(tempDir)),
      m_systemDir(kivo::collect::withSlash(systemDir)),
      m_dumps(kivo::collect::outputFolder(m_tempDir),
              m_appDataDir.isEmpty() ? QString() : m_appDataDir + QStringLiteral("velmor/kivo/"))
{
    kivo::collect::ensureOutputFolders(m_tempDir);
    // A downloaded configuration arrives in the output folder first.
    kivo::diag::IntegrityPlaces places = kivo::diag::IntegrityPlaces::defaults();
    // m_ownOutputFolder is still empty, so outputFolder() is the temporary folder's output folder;
    // without a temporary folder the download folder stays empty.
    places.downloadDir = m_tempDir.isEmpty() ? QString() : outputFolder();
    m_integrity.setPlaces(places);
}

bool ClickHandler::checkMd5(const QString& folder, const std::function<bool()>& stop)
{
    return m_integrity.checkFolder(folder, stop);
}

QString ClickHandler::outputFolder() const
{
    // An empty own folder means the default under the temporary folder, which is itself empty when
    // the temporary folder is absent.
    return m_ownOutputFolder.isEmpty() ? kivo::collect::outputFolder(m_tempDir) : m_ownOutputFolder;
}

void ClickHandler::setOutputFolder(const QString& folder)
{
    // An empty folder switches back to the default; dumps and the download folder then follow
    // outputFolder() again.
    m_ownOutputFolder = folder.isEmpty() ? QString() : kivo::collect::withSlash(folder);
    m_dumps.setOutputFolder(outputFolder());
    kivo::diag::IntegrityPlaces places = m_integrity.places();
    // A download folder left empty by the constructor (no temporary folder) stays empty; only a
    // set one follows the new output folder.
    if (!places.downloadDir.isEmpty())
        places.downloadDir = outputFolder();
    m_integrity.setPlaces(places);
}

kivo::opener::Outcome ClickHandler::openFolder(const QString& path) const
{
    return kivo::collect::showInFolder(path, m_tempDir);
}

void ClickHandler::_zipFile(QString archivePath, QStringList files)
{
    // The packer's result is dropped: callers learn nothing of a failed archive.
    kivo::collect::ZipPacker().pack(archivePath, files);
}

kivo::collect::LogCollectResult ClickHandler::collectLog()
{
    m_logCandidates.clear();
    // An empty m_ownOutputFolder lets the routine fall back to the temporary folder's output
    // folder.
    kivo::collect::LogCollectRun run =
        kivo::collect::collectLogs(m_appDataDir, m_tempDir, m_logSelection, m_ownOutputFolder);
    m_logCandidates = std::move(run.candidates);
    // Unlike collectCrash, the run's archive path replaces the last one even when it is empty.
    m_lastLogArchive = run.archivePath;
    return run.result;
}

kivo::collect::CrashCollectResult ClickHandler::collectCrash()
{
    m_crashList.clear();
    kivo::collect::CrashCollectRun run =
        kivo::collect::collectCrash(m_tempDir, m_systemDir, m_ownOutputFolder);
    m_crashList = std::move(run.crashList);
    // No archive is made when the source folder is empty: the last one stays.
    if (!run.archivePath.isEmpty())
        m_lastCrashArchive = run.archivePath;
    return run.result;
}

bool ClickHandler::findBigFile(const QString& folder, const std::function<bool()>& stop)
{
    m_bigFileScan = {};
    // The tick count measures the scan's length; the local time only labels its start as HHMMSS
    // plus milliseconds.
    const std::uint32_t start = kivo::clock().tickCount();
    const kivo::os::LocalTime t = kivo::clock().localTime();
    QC_LOG("scan big start time:%02d%02d%02d%03d", t.hour, t.minute, t.second, t.millisecond);
    m_bigFileScan = kivo::diag::scanBigFiles(folder, {}, stop);
    // Both ticks are unsigned 32-bit values, so the difference stays right across one wrap of the
    // counter.
    QC_LOG("scan big files time:%ums", kivo::clock().tickCount() - start);
    return true;
}

namespace {

// The picture as BMP bytes; empty when there is none.
QByteArray bmpBytes(const QPixmap& picture)
{
    QByteArray bytes;
    // A null picture gives empty bytes, which saveScreenshot receives as nothing to save.
    if (picture.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    // A failed save can leave partial data in the buffer, so the bytes are cleared to keep "empty
    // means none".
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "bmp"))
        bytes.clear();
    return bytes;
}

} // namespace

bool ClickHandler::desktopScreenshot()
{
    QPixmap picture;
    // Some platforms (Wayland sessions, no display) cannot grab: the picture stays empty.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            picture = screen->grabWindow(0);
    }
    // saveScreenshot takes the current list to choose a name not yet used and writes the new path
    // into m_lastScreenshot.
    const bool saved = kivo::collect::saveScreenshot(
        bmpBytes(picture), outputFolder(), QDateTime::currentDateTime(), m_screenshotList, m_lastScreenshot);
    // m_lastScreenshot is appended even when saved is false.
    m_screenshotList << m_lastScreenshot;
    return saved;
}

bool ClickHandler::windowScreenshot(const QPixmap& window)
{
    // The window picture is not added to the screenshot list; each call replaces the single window
    // screenshot path.
    return kivo::collect::saveScreenshot(bmpBytes(window), outputFolder(), QDateTime::currentDateTime(),
                                         m_screenshotList, m_windowScreenshot);
}

kivo::collect::PackageRun ClickHandler::packageAll(const QString& text)
{
    kivo::collect::PackageInputs in;
    in.outputFolder = outputFolder();
    // The same client data folder the dump capture was given in the constructor.
    in.dataDir = m_appDataDir.isEmpty() ? QString() : m_appDataDir + QStringLiteral("velmor/kivo/");
    in.reportText = text;
    in.screenshots = m_screenshotList;
    in.packScreenshots = m_isPackScreenshots;
    in.windowScreenshot = m_windowScreenshot;
    in.lastCrashArchive = m_lastCrashArchive;
    in.lastLogArchive = m_lastLogArchive;
    in.clientLogs = m_logSelection.clientLogs;
    in.dumps = m_dumps.m_dumpList;
    // config.txt is the system description that the dump routines write beside the dumps in the
    // output folder.
    in.dumpConfig = in.outputFolder.isEmpty() ? QString() : in.outputFolder + QStringLiteral("config.txt");
    in.diagnosticLog = fromHost(kivo::CQcLog::instance().logPath());
    in.localTime = QDateTime::currentDateTime();
    in.manifest = m_manifest;
    in.choices = m_packChoices;
    // Redaction gathers the machine's values from the temporary folder and the account map's
    // account ids; the mapping is kept under the state folder only when one is known.
    if (m_packChoices.redact) {
        in.redaction = kivo::collect::machineRedactionValues(fromHost(kivo::Machine::instance().tempDir()),
                                                             accountMap().values());
        const std::string state = kivo::places::current().stateDir;
        if (!state.empty())
            in.mappingFolder = fromHost(state + "redactions/");
    }
    kivo::collect::PackageRun run = kivo::collect::packageAll(in);
    // An empty package path means nothing was packed, so the archives and dumps stay listed for
    // the next try.
    if (!run.packagePath.isEmpty()) {
        m_lastPackage = run.packagePath;
        // Packed and deleted: a later package must not list them again.
        m_lastCrashArchive.clear();
        m_lastLogArchive.clear();
        m_dumps.m_dumpList.clear();
    }
    return run;
}

QList<kivo::collect::PlannedEntry> ClickHandler::packagePlan() const
{
    QStringList files;
    // The client's main log is listed on its own only while no log archive exists to carry it.
    if (m_lastLogArchive.isEmpty() && m_logSelection.clientLogs && !m_appDataDir.isEmpty())
        files << m_appDataDir + QStringLiteral("velmor/kivo/log/Kivo.lg");
    files << m_dumps.m_dumpList;
    const QString folder = outputFolder();
    // config.txt goes with dumps, so it is planned only when there are dumps to pack.
    if (!m_dumps.m_dumpList.isEmpty() && !folder.isEmpty())
        files << folder + QStringLiteral("config.txt");
    if (m_isPackScreenshots)
        files << m_screenshotList;
    files << fromHost(kivo::CQcLog::instance().logPath());
    if (!m_windowScreenshot.isEmpty())
        files << m_windowScreenshot;
    QList<kivo::collect::PlannedEntry> plan =
        kivo::collect::planFiles({m_lastCrashArchive, m_lastLogArchive}, files);
    // The report and the manifest are written while packing.
    kivo::collect::PlannedEntry report = kivo::collect::classify(QStringLiteral("20000101000000.log"));
    report.name = QCoreApplication::translate("PackList", "<time>.log");
    plan << report << kivo::collect::classify(QString::fromLatin1(kivo::collect::kManifestName));
    return plan;
}

kivo::repair::CacheManager ClickHandler::cacheManager() const
{
    // A new manager is built for every call, from the application-data folder in the local
    // file-name encoding.
    return kivo::repair::CacheManager(QFile::encodeName(m_appDataDir).toStdString());
}

bool ClickHandler::backup(kivo::repair::CachePrompts* prompts)
{
    kivo::repair::CacheManager manager = cacheManager();
    // keptEarlierBackup is read from this call's manager, so it describes only this backup.
    const bool ok = manager.backup(m_isOneKey ? nullptr : prompts);
    m_backupKeptEarlier = manager.keptEarlierBackup();
    return ok;
}

bool ClickHandler::restore(int type, kivo::repair::CachePrompts* prompts)
{
    kivo::repair::CacheManager manager = cacheManager();
    const bool ok = manager.restore(type, m_isOneKey ? nullptr : prompts);
    // An empty kept folder from the manager clears any earlier value.
    m_restoreKeptFolder = fromHost(manager.keptFolder());
    return ok;
}

bool ClickHandler::cleanup(kivo::repair::CachePrompts* prompts)
{
    return cacheManager().cleanup(m_isOneKey ? nullptr : prompts);
}

bool ClickHandler::cleanBackup(kivo::repair::CachePrompts* prompts)
{
    return cacheManager().cleanBackup(m_isOneKey ? nullptr : prompts);
}
