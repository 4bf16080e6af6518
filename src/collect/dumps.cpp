/*
 * Writes minidumps of the processes in the dump set and gathers them into dump packages. Each
 * catchDmp round stamps one time for all names. It matches each pid against a process snapshot,
 * refuses a pid whose listed process has changed, and picks the account from the shared map. Each
 * dump is written under a stamped name, then renamed with its finishing time. packDumps adds the
 * client logs and config.txt, zips the list, and deletes config.txt only once the zip succeeds.
 * runCatchDump repeats the rounds, packs them, and then removes the loose dumps.
 */
#include "collect/dumps.h"

#include "collect/zip.h"
#include "platform/client/kivoclient.h"
#include "platform/log/qclog.h"
#include "platform/os/clock.h"
#include "platform/os/fileops.h"
#include "platform/os/minidump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// The dump routine's log lines carry the name support knows it by.
#define CATCH_DMP_LOG(...) ::kivo::CQcLogSite{__FILE__, "ClickHandler::catchDmp", __LINE__}.log(__VA_ARGS__)

namespace kivo::collect {

namespace {

QString twoDigits(int v)
{
    // Pads to two digits: 7 becomes "07".
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString hhmmss(const os::LocalTime& t)
{
    return twoDigits(t.hour) + twoDigits(t.minute) + twoDigits(t.second);
}

DumpWriter machineWriter()
{
    // The default writer logs why a dump failed, so catchDmp's own failure line need not know the
    // cause.
    return [](const std::string& file, const proc::ProcessIdentity& who, int typeIndex) {
        std::string why;
        const bool ok = writeMiniDump(file, who, typeIndex, &why);
        if (!ok)
            CATCH_DMP_LOG("No dump of %d (%s): %s", who.pid, who.exeName.c_str(), why.c_str());
        return ok;
    };
}

const proc::ProcessEntry* findEntry(const std::vector<proc::ProcessEntry>& list, unsigned pid)
{
    const auto it = std::find_if(list.begin(), list.end(), [pid](const proc::ProcessEntry& p) {
        return p.pid == static_cast<int>(pid);
    });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

QString dumpStamp()
{
    const os::LocalTime t = clock().localTime();
    // For example, 2014-05-21 09:30:05.123 gives "20140521093005123"; the year is padded to four
    // digits and milliseconds to three.
    return QStringLiteral("%1").arg(t.year, 4, 10, QLatin1Char('0')) + twoDigits(t.month) + twoDigits(t.day) +
           hhmmss(t) + QStringLiteral("%1").arg(t.millisecond, 3, 10, QLatin1Char('0'));
}

QString dumpFileName(const QString& baseName, unsigned pid, unsigned accountId, const QString& stamp)
{
    // stamp.left(8) is the date and stamp.mid(8) the time with milliseconds, giving e.g.
    // Kivo_4242_123456_20140521_093005123.dmp.
    return baseName + QLatin1Char('_') + QString::number(pid) + QLatin1Char('_') +
           QString::number(accountId) + QLatin1Char('_') + stamp.left(8) + QLatin1Char('_') + stamp.mid(8) +
           QStringLiteral(".dmp");
}

QString finishedDumpName(const QString& fileName, const QString& time)
{
    QString name = fileName;
    // The last ".dmp" is the one replaced; a name without it comes back unchanged.
    const int dot = name.lastIndexOf(QStringLiteral(".dmp"));
    return dot < 0 ? name : name.insert(dot, QLatin1Char('_') + time);
}

QString dumpPackageName(const QString& tag, const QString& stamp)
{
    return QStringLiteral("KIVO_DUMP_") + tag + QLatin1Char('_') + stamp.left(8) + QLatin1Char('_') +
           stamp.mid(8) + QStringLiteral(".zip");
}

bool isDumpOf(const QString& fileName, const QString& idText)
{
    // For example, "Kivo_4242_0_20140521_093005123_093007.dmp" matches idText "4242" but not
    // "424", because an "_" must follow the id.
    const int cut = fileName.indexOf(QLatin1Char('_'));
    if (cut < 0 || !fileName.endsWith(QStringLiteral(".dmp")))
        return false;
    return fileName.mid(cut + 1).startsWith(idText + QLatin1Char('_'));
}

DumpCapture::DumpCapture(QString outputFolder, QString dataDir)
    : m_outputFolder(std::move(outputFolder)), m_dataDir(std::move(dataDir)), m_writer(machineWriter())
{
}

void DumpCapture::setAccountMap(const QMap<unsigned, unsigned>& map)
{
    std::lock_guard lock(m_accountMutex);
    m_accounts = map;
}

QMap<unsigned, unsigned> DumpCapture::accountMap() const
{
    std::lock_guard lock(m_accountMutex);
    return m_accounts;
}

int DumpCapture::catchDmp()
{
    // An empty set returns before a process snapshot is taken.
    if (m_dumpSet.empty())
        return 0;
    return catchDmp(proc::processSnapshot());
}

int DumpCapture::catchDmp(const std::optional<std::vector<proc::ProcessEntry>>& snapshot)
{
    const QString stamp = dumpStamp();
    const QMap<unsigned, unsigned> accounts = accountMap();
    const std::vector<proc::ProcessEntry> none;
    // A missing snapshot makes every pid unlisted: it is dumped with only its id, an empty image
    // name and account 0.
    const std::vector<proc::ProcessEntry>& list = snapshot ? *snapshot : none;
    int written = 0;
    for (unsigned pid : m_dumpSet) {
        const proc::ProcessEntry* entry = findEntry(list, pid);
        const proc::ProcessIdentity who =
            entry ? proc::identityOf(*entry) : proc::ProcessIdentity{static_cast<int>(pid), 0, {}};
        if (entry) {
            // The first listing of a pid since the set was chosen is kept; a later listing with
            // another start time or image means the id now names a different process.
            const auto [first, isNew] = m_listed.emplace(pid, who);
            const proc::ProcessIdentity& was = first->second;
            if (!isNew && (was.startTime != who.startTime || was.exeName != who.exeName)) {
                CATCH_DMP_LOG("Process %u is no longer the %s listed (its id was reused); not dumped", pid,
                              was.exeName.c_str());
                continue;
            }
        }
        const QString image = entry ? QString::fromStdString(entry->exeName) : QString();
        // Strips the extension: "Kivo.exe" gives "Kivo".
        const QString base =
            image.contains(QLatin1Char('.')) ? image.left(image.lastIndexOf(QLatin1Char('.'))) : image;
        // A browser's dump carries its client's account; a browser no longer listed keeps its own
        // id as the key (which then has no account).
        unsigned key = pid;
        // A browser's dump takes its parent's id as the account key, so it shows the client's
        // account.
        if (entry &&
            client::isProcessNamed((base + QStringLiteral(".exe")).toStdString(), client::kBrowserProcess))
            key = static_cast<unsigned>(entry->parentPid);
        // accounts.value falls back to 0 for an id with no account.
        const QString name = m_outputFolder + dumpFileName(base, pid, accounts.value(key, 0), stamp);
        const QByteArray name8 = QFile::encodeName(name);
        // Without a temporary folder there is no output folder: nothing is written elsewhere.
        if (m_outputFolder.isEmpty() || !m_writer || !m_writer(name8.toStdString(), who, m_dumpType)) {
            CATCH_DMP_LOG("WriteDmp Failed, dmpFileName= %s", name8.constData());
            continue;
        }
        const QString final = finishedDumpName(name, hhmmss(clock().localTime()));
        // A final name already listed (same process, same second) is neither renamed nor counted
        // again.
        if (!m_dumpList.contains(final)) {
            // A failed rename still lists the final path: the package then reports the file it
            // could not find, as it does for any missing file.
            QFile::rename(name, final);
            m_dumpList.append(final);
            CATCH_DMP_LOG("WriteDmpOK, dmpFileName= %s", name8.constData());
            ++written;
        }
    }
    return written;
}

QString DumpCapture::packDumps(const QString& tag)
{
    // Without an output folder nothing is packed and the last package is left as it was.
    if (m_outputFolder.isEmpty())
        return {};
    const QString stamp = dumpStamp();
    if (!m_dataDir.isEmpty()) {
        m_dumpList.append(m_dataDir + QStringLiteral("log/Kivo.lg"));
        m_dumpList.append(m_dataDir + QStringLiteral("log/kivobrowser.lg"));
    }
    const QString config = m_outputFolder + QStringLiteral("config.txt");
    m_dumpList.append(config);
    m_lastDumpPackage = m_outputFolder + dumpPackageName(tag, stamp);
    const ZipResult packed = ZipPacker().pack(m_lastDumpPackage, m_dumpList);
    // packed.fileMade tells a partial archive apart from none at all, so only a file that exists
    // is deleted.
    if (!packed.archiveCreated) {
        // A cut archive is no package; what it was to carry stays for the next try.
        if (packed.fileMade)
            deleteFolder(QFile::encodeName(m_lastDumpPackage).toStdString());
        CATCH_DMP_LOG("dump package not written: %s", QFile::encodeName(m_lastDumpPackage).constData());
        m_lastDumpPackage.clear();
        return {};
    }
    // config.txt is removed only after a successful package; on failure it stays with the dumps.
    deleteFolder(QFile::encodeName(config).toStdString());
    return m_lastDumpPackage;
}

int DumpCapture::removeDumps(const QString& idText)
{
    int removed = 0;
    if (m_outputFolder.isEmpty())
        return 0;
    // Hidden files are included so that no matching dump is missed.
    const QStringList names = QDir(m_outputFolder).entryList(QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString& name : names) {
        if (isDumpOf(name, idText) && QFile::remove(m_outputFolder + name))
            ++removed;
    }
    return removed;
}

bool runCatchDump(DumpCapture& capture, const std::set<unsigned>& targets, int kind, bool fullPattern,
                  const std::function<void()>& writeConfig, const std::function<bool()>& stop)
{
    // Clearing m_listed lets the first round record the targets anew.
    capture.m_dumpList.clear();
    capture.m_listed.clear();
    for (int i = 0; i < kCatchDumpCount; ++i) {
        if (stop && stop())
            break;
        capture.m_dumpSet = targets;
        // With fullPattern, rounds 0 and 4 take the full dump type and rounds 1 to 3 the mini one.
        capture.m_dumpType = fullPattern ? (i == 0 || i == 4 ? kFullDumpType : kMiniDumpType) : kind;
        if (writeConfig)
            writeConfig();
        capture.catchDmp();
        // Even rounds pause 5 s and odd ones 2 s: 5+2+5+2+5 = 19000 ms over the five rounds.
        clock().sleepFor(i % 2 == 0 ? 5000 : 2000, stop); // kCatchDumpPausesMs in all
    }
    if (capture.packDumps(QString::fromLatin1(kCatchTag)).isEmpty())
        return false; // the dumps are the only copy
    // Dumps are removed only after the package holds them.
    for (unsigned pid : targets)
        capture.removeDumps(QString::number(pid));
    return true;
}

} // namespace kivo::collect
