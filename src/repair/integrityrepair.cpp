/*
 * Repairs a client installation in place. An integrity check finds damaged and lost files. The
 * installer package is taken from a given file or downloaded for the installed version, and its
 * embedded archive is unpacked into a private temporary folder, limited to the wanted files and
 * Launcher.xml. Each unpacked file must match the configuration's digest; existing files are
 * copied to a backup folder, then replaced. The check then runs again. Every step reports through
 * say(), which fills Result::lines, logs and feeds the sink. The running client is refused both
 * before anything is read and just before anything is written.
 */
#include "repair/integrityrepair.h"

#include "diagnose/localconfigbuilder.h"
#include "platform/base/fsutil.h"
#include "platform/client/kivoclient.h"
#include "platform/formats/peresource.h"
#include "platform/log/qclog.h"
#include "platform/machine/diskoutputer.h"
#include "platform/machine/machine.h"
#include "platform/net/http.h"
#include "platform/net/servers.h"
#include "platform/os/durablefile.h"
#include "platform/os/fileops.h"
#include "platform/os/privatefiles.h"
#include "platform/os/replacefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kivo::repair {

namespace {

// A file put back where none was gets the mode an installer gives the client's files.
constexpr unsigned kNewFileMode = 0644;

// Paths handed to the std::string file functions use the local 8-bit encoding.
std::string local8(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

// An empty folder stays empty rather than becoming "/"; the checks for a missing unpack or backup
// base rely on that.
QString slashed(QString dir)
{
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// "bin\\a.dll" -> "bin/a.dll"
QString relativePath(QString name)
{
    // Doubled backslashes are collapsed first, so "bin\\\\a.dll" becomes "bin/a.dll" and not
    // "bin//a.dll".
    name.replace(QStringLiteral("\\\\"), QStringLiteral("/"));
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

// The disk writer, limited to the package's Launcher.xml and the wanted files of one version.
class WantedOutputer : public CDiskOutputer
{
public:
    WantedOutputer(const std::string& root, QSet<QString> wanted)
        : CDiskOutputer(root), m_wanted(std::move(wanted))
    {
    }
    bool accept(const std::string& name) override
    {
        // Only plain writes below the package root are accepted, and only if their case-folded
        // path was asked for. Everything else in the archive is skipped.
        const Target t = resolve(name);
        return t.kind == Target::Kind::Write && t.base == PackagePaths::Base::Root &&
               m_wanted.contains(QString::fromStdString(t.rel).toCaseFolded());
    }

private:
    QSet<QString> m_wanted; // case-folded, below the unpack root
};

// The extracted file whose name equals `rel` ignoring case; empty when there is none.
QString findIgnoringCase(const QString& root, const QString& rel)
{
    // Each part is first tried exactly, then by a case-insensitive scan of its folder. For example
    // "Bin/A.dll" finds an extracted "bin/a.dll". A part that is a link ends the search, so no
    // source is read through a link.
    QString path = root;
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        const QFileInfo exact(path + part);
        if (exact.exists() && !exact.isSymLink()) {
            path += part + QLatin1Char('/');
            continue;
        }
        const QStringList names =
            QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QString match;
        for (const QString& n : names) {
            if (n.compare(part, Qt::CaseInsensitive) == 0) {
                match = n;
                break;
            }
        }
        if (match.isEmpty() || QFileInfo(path + match).isSymLink())
            return {};
        path += match + QLatin1Char('/');
    }
    // Drops the slash added after the last part.
    path.chop(1);
    // A folder bearing the name is not a source.
    return QFileInfo(path).isFile() ? path : QString();
}

// Makes the folders of `rel` below `root`, none of them reached through a link: a link in the
// installation must not lead a write out of it. False when a level is a link or not a folder.
bool makeRealFolders(const QString& root, const QString& rel)
{
    QString path = slashed(root);
    const QStringList parts = rel.split(QLatin1Char('/'));
    // The last part is the file itself, so only the levels before it are made.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += parts[i];
        const QFileInfo info(path);
        if (info.isSymLink())
            return false;
        if (!info.exists() && !QDir().mkdir(path))
            return false;
        // Looked at again after mkdir, so a level that turned into a file or link in between is
        // still refused.
        if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
            return false;
        path += QLatin1Char('/');
    }
    return true;
}

} // namespace

// The labels are translated in the "Object" context, so the recheck report reads like the check's
// own.
IntegrityRepair::IntegrityRepair() : m_places(diag::IntegrityPlaces::defaults())
{
    // The check's own report texts, as the integrity check shows them.
    const auto object = [](const char* text) { return QCoreApplication::translate("Object", text); };
    m_labels = {object("Invalid files are as follow:"),
                object("File Name:"),
                object("OriMd5:"),
                object("CurMd5:"),
                object("The following files are not in the config file:"),
                object("The following files are lost in your kivo:"),
                object("All files in the folder which you select are right!"),
                object("Input path do not exist!")};
    const Machine machine = Machine::instance();
    m_unpackBase = QString::fromStdString(machine.tempDir());
    const std::string appData = machine.appDataDir();
    // Without an application data folder the backup base stays empty. Existing files then cannot
    // be replaced, though missing ones can still be put back.
    if (!appData.empty())
        m_backupBase = QString::fromStdString(appData) + QStringLiteral("velmor/kivo_integrity_bak/");
}

QString IntegrityRepair::packageUrl(const QString& version)
{
    // For example, version "3.2.1" asks the package server for "/Kivo-3.2.1.exe".
    return QString::fromStdString(serverUrl(Server::Package, "/Kivo-" + local8(version) + ".exe"));
}

void IntegrityRepair::say(Result& r, const QString& line)
{
    r.lines << line;
    QC_LOG("integrity repair: %s", line.toLocal8Bit().constData());
    if (m_sink)
        m_sink(line);
}

IntegrityRepair::Result IntegrityRepair::run()
{
    Result r;
    // Refused before the check, so nothing is read or written while the client runs.
    if (client::isClientRunning()) {
        r.status = Status::ClientRunning;
        say(r, tr("Kivo is running: close it, then repair again. Nothing was changed."));
        return r;
    }

    diag::IntegrityCheck check;
    check.setPlaces(m_places);
    // The stop flag is passed on, so a long check can be cut short; that case is caught just
    // below.
    if (!check.checkFolder(m_installDir, m_stop)) {
        r.status = Status::NoConfig;
        say(r, tr("The integrity configuration of the installation cannot be loaded. Nothing was changed."));
        return r;
    }
    if (stopped()) {
        r.status = Status::Stopped;
        say(r, tr("Stopped. Nothing was changed."));
        return r;
    }

    // What the check found damaged or missing, with the digest the configuration expects.
    QHash<QString, QString> expected;
    // Keyed by case-folded name, so a lost file is found whatever its case in the check's list.
    for (const diag::IntegrityEntry& e : check.config())
        expected.insert(e.name.toCaseFolded(), e.digest);
    sweepLeftovers(check, expected);
    QList<Wanted> wanted;
    for (const diag::InvalidFile& f : check.invalidFiles())
        wanted.append({f.name, relativePath(f.name), f.original, true});
    for (const QString& name : check.lostFiles()) {
        // A name that leads out of the installation folder is only reported, never written.
        if (diag::leavesFolder(name)) {
            r.files.append({name, Outcome::Outside});
            say(r, tr("Not repaired (outside the installation folder): %1").arg(name));
            continue;
        }
        // A lost name missing from the configuration gets an empty digest. Its unpacked file then
        // fails the comparison and is not written.
        wanted.append({name, relativePath(name), expected.value(name.toCaseFolded()), false});
    }
    if (wanted.isEmpty()) {
        // When every lost file was outside the folder there is nothing to write, but the result is
        // Partly, not NothingToDo.
        r.status = r.files.isEmpty() ? Status::NothingToDo : Status::Partly;
        if (r.files.isEmpty())
            say(r, tr("No damaged or missing file: nothing to repair."));
        recheck(r);
        return r;
    }

    std::string payload;
    // loadPackage has already said why.
    if (!loadPackage(r, check.version(), payload)) {
        r.status = Status::NoPackage;
        return r;
    }

    const std::string unpackParent = local8(slashed(m_unpackBase));
    fsutil::makeDirs(unpackParent);
    // No temporary folder (the private one was refused): never a folder relative to where we run.
    const QString unpackDir =
        unpackParent.empty()
            ? QString()
            : QString::fromStdString(os::makeUniqueFolder(unpackParent, "kivodiagnose-repair-"));
    if (unpackDir.isEmpty()) {
        r.status = Status::NoPackage;
        say(r, tr("No private folder can be made in %1 to unpack the package.").arg(m_unpackBase));
        return r;
    }
    const bool unpacked = unpack(r, payload, check.version(), wanted, unpackDir);
    // Releases the package bytes before the files are written.
    payload = std::string();

    int done = 0;
    qint64 bytes = 0;
    if (unpacked) {
        // Each file is checked against the configuration before it is used.
        const QString versionRoot = unpackDir + check.version() + QLatin1Char('/');
        QList<Wanted> verified;
        QStringList sources;
        for (const Wanted& w : wanted) {
            // A wanted file absent from the archive, or filtered out by it, is reported here and
            // skipped.
            const QString source = findIgnoringCase(versionRoot, w.rel);
            if (source.isEmpty()) {
                r.files.append({w.name, Outcome::NotInPackage});
                say(r, tr("Not repaired (not in the package): %1").arg(w.name));
                continue;
            }
            verified.append(w);
            sources << source;
        }
        // The digests are read by the same index as verified and sources.
        const diag::FileDigests digests = diag::digestFiles(sources);
        QList<Wanted> ready;
        QStringList readySources;
        for (qsizetype i = 0; i < verified.size(); ++i) {
            // An empty digest, from a file that could not be read, counts as a mismatch. The
            // comparison ignores case, so "AB12…" matches "ab12…".
            if (digests.digests[i].isEmpty() ||
                digests.digests[i].compare(verified[i].digest, Qt::CaseInsensitive) != 0) {
                r.files.append({verified[i].name, Outcome::Mismatch});
                say(r, tr("Not repaired (the package's file does not match the configuration): %1")
                           .arg(verified[i].name));
                continue;
            }
            ready.append(verified[i]);
            readySources << sources[i];
        }

        // The client may have started while the package was read.
        if (!ready.isEmpty() && client::isClientRunning()) {
            deleteFolder(local8(unpackDir));
            r.status = Status::ClientRunning;
            say(r, tr("Kivo is running: close it, then repair again. Nothing was changed."));
            return r;
        }
        const int total = static_cast<int>(ready.size());
        if (m_progress)
            m_progress(0, total, 0);
        // The backup folder is made only when at least one file to replace already exists.
        const bool needBackup =
            std::any_of(ready.begin(), ready.end(), [](const Wanted& w) { return w.exists; });
        const bool backupOk = !needBackup || makeBackupFolder(r);
        for (qsizetype i = 0; i < ready.size(); ++i) {
            if (stopped()) {
                // Files already put back stay; each one not yet reached is reported as failed.
                for (qsizetype j = i; j < ready.size(); ++j) {
                    r.files.append({ready[j].name, Outcome::Failed});
                    say(r, tr("Not repaired (stopped): %1").arg(ready[j].name));
                }
                break;
            }
            // An existing file is never replaced without its backup; lost files are still put
            // back.
            if (ready[i].exists && !backupOk) {
                r.files.append({ready[i].name, Outcome::Failed});
                say(r, tr("Not repaired (no backup could be kept): %1").arg(ready[i].name));
                continue;
            }
            if (putBack(r, ready[i], readySources[i])) {
                bytes += QFileInfo(readySources[i]).size();
                ++done;
            }
            if (m_progress)
                m_progress(done, total, bytes);
        }
    }
    // Every path past the unpack folder's creation removes it, except the running-client return,
    // which removes it itself.
    deleteFolder(local8(unpackDir));

    // Any other outcome, such as outside, not in the package or mismatch, makes the repair Partly.
    const bool allBack = std::all_of(r.files.begin(), r.files.end(),
                                     [](const FileResult& f) { return f.outcome == Outcome::Repaired; });
    r.status = allBack && unpacked ? Status::Repaired : Status::Partly;
    // Stopped wins only when nothing was written.
    if (done == 0 && stopped())
        r.status = Status::Stopped;
    if (!r.backupFolder.isEmpty())
        say(r, tr("The damaged files were kept in %1").arg(r.backupFolder));
    recheck(r);
    // Repaired stands only if the recheck loaded its configuration and was complete.
    if (r.status == Status::Repaired && !(r.recheckFolderOk && r.recheckComplete))
        r.status = Status::Partly;
    return r;
}

void IntegrityRepair::sweepLeftovers(const diag::IntegrityCheck& check,
                                     const QHash<QString, QString>& expected)
{
    // A repair killed while it wrote leaves its temporary "<file>.tmp<pid>_<tid>" beside a file of
    // the configuration; only those of writers that are gone are removed.
    static const QRegularExpression temporary(QStringLiteral("^(.+)\\.tmp\\d+_\\d+$"));
    // For example, "bin/a.dll.tmp12_34" leads to "bin/a.dll". Sweeping is asked only for names the
    // configuration lists.
    for (const QString& name : check.notInConfig()) {
        const QRegularExpressionMatch m = temporary.match(name);
        if (!m.hasMatch() || !expected.contains(m.captured(1).toCaseFolded()))
            continue;
        const std::size_t swept =
            os::sweepStaleTemporaries(local8(slashed(m_installDir) + relativePath(m.captured(1))));
        if (swept > 0)
            QC_LOG("integrity repair: removed %zu temporaries of an earlier repair beside %s", swept,
                   local8(m.captured(1)).c_str());
    }
}

bool IntegrityRepair::loadPackage(Result& r, const QString& version, std::string& payload)
{
    std::string package;
    // Kept only for the messages: the file path, or the URL when downloading.
    QString from = m_packageFile;
    if (!m_packageFile.isEmpty()) {
        const QFileInfo info(m_packageFile);
        // The size is checked before the resource is read, so an oversized file is refused unread.
        if (!info.isFile() || info.size() > static_cast<qint64>(kMaxInstallerBytes)) {
            say(r, tr("The package %1 cannot be used: it is missing, not a file or larger than 1 GiB.")
                       .arg(m_packageFile));
            return false;
        }
        // The installation files are the resource of type "zip" with id 101, read up to
        // kMaxInstallerBytes.
        if (!pe::findResourceInFile(local8(m_packageFile), pe::ResourceId::of("zip"), pe::ResourceId::of(101),
                                    payload, kMaxInstallerBytes)) {
            say(r, tr("The package %1 holds no installation files.").arg(m_packageFile));
            return false;
        }
    } else {
        from = packageUrl(version);
        say(r, tr("Downloading the package of version %1 from %2").arg(version, from));
        CSyncHttpSock sock;
        // A stop ends the download.
        sock.setStop([this] { return stopped(); });
        CMemBuffer buffer(kMaxInstallerBytes);
        if (!sock.downloadToMem(local8(from).c_str(), &buffer)) {
            say(r,
                tr("The package could not be downloaded from %1 (status %2).").arg(from).arg(sock.status()));
            return false;
        }
        // The bytes are moved into the resource reader and the buffer is cleared, so the download
        // is not held twice.
        std::string bytes = buffer.str();
        buffer.clear();
        if (!pe::findResource(*pe::ByteSource::fromBytes(std::move(bytes)), pe::ResourceId::of("zip"),
                              pe::ResourceId::of(101), payload, kMaxInstallerBytes)) {
            say(r, tr("The package %1 holds no installation files.").arg(from));
            return false;
        }
    }
    say(r, tr("Taking the files from %1").arg(from));
    return true;
}

bool IntegrityRepair::unpack(Result& r, const std::string& payload, const QString& version,
                             const QList<Wanted>& wanted, const QString& folder)
{
    // Launcher.xml at the root is let through so the package's version can be read below.
    QSet<QString> names{QStringLiteral("launcher.xml")};
    for (const Wanted& w : wanted)
        names.insert((version + QLatin1Char('/') + w.rel).toCaseFolded());
    WantedOutputer out(local8(folder), names);
    const ExtractError err =
        extractArchive(payload.data(), payload.size(), out, [this] { return stopped(); });
    // Only TooLarge discards what was written. After any other error the partial result still goes
    // on to the version check, and files that did not arrive become NotInPackage later.
    if (err == ExtractError::TooLarge)
        out.removeWritten();
    if (err != ExtractError::Ok) {
        QC_LOG("integrity repair: the package did not unpack completely: %s", extractErrorText(err));
        if (err == ExtractError::TooLarge) {
            say(r, tr("The package unpacks to more than its bounds allow; it is not used."));
            for (const Wanted& w : wanted)
                r.files.append({w.name, Outcome::NotInPackage});
            return false;
        }
    }
    // The package must be the installed version's: another version's files could never match.
    QString packageVersion;
    // The versions must be equal as text.
    if (!diag::LocalConfigBuilder::readVersion(folder + QStringLiteral("Launcher.xml"), packageVersion) ||
        packageVersion != version) {
        say(r, tr("The package is not of the installed version %1; it is not used.").arg(version));
        for (const Wanted& w : wanted)
            r.files.append({w.name, Outcome::NotInPackage});
        return false;
    }
    return true;
}

bool IntegrityRepair::makeBackupFolder(Result& r)
{
    // Made once per run; later calls reuse it.
    if (!r.backupFolder.isEmpty())
        return true;
    const std::string base = local8(slashed(m_backupBase));
    // An empty why means no failure so far.
    std::string why = base.empty() ? std::string("no folder for backups") : std::string();
    if (why.empty()) {
        // Makes the parent of the base, for example ".../velmor" for
        // ".../velmor/kivo_integrity_bak/". ensurePrivateFolder then handles the base itself and
        // returns a reason when it fails.
        fsutil::makeDirs(local8(QFileInfo(QString::fromStdString(base).chopped(1)).path()));
        why = os::ensurePrivateFolder(base);
    }
    const std::string folder =
        why.empty()
            ? os::makeUniqueFolder(
                  base, local8(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss-"))))
            : std::string();
    if (folder.empty()) {
        QC_LOG("integrity repair: no backup folder in %s: %s", base.c_str(), why.c_str());
        say(r, tr("No backup folder can be made in %1.").arg(m_backupBase));
        return false;
    }
    r.backupFolder = QString::fromStdString(folder);
    return true;
}

bool IntegrityRepair::putBack(Result& r, const Wanted& w, const QString& source)
{
    const QString target = slashed(m_installDir) + w.rel;
    std::string why;
    // Folders are made below the installation without passing through a link; the backup gets the
    // same treatment.
    bool ok = makeRealFolders(m_installDir, w.rel);
    if (!ok)
        why = "a folder of " + local8(target) + " is a link or cannot be made";
    if (ok && w.exists) {
        // The backup is a copy: the damaged file stays in place until the good one replaces it.
        ok = makeRealFolders(r.backupFolder, w.rel) &&
             os::copyToNewFile(local8(target), local8(r.backupFolder + w.rel), &why);
    }
    if (ok)
        ok = os::replaceFileWith(local8(source), local8(target), kNewFileMode, &why);
    if (!ok) {
        QC_LOG("integrity repair: %s not put back: %s", local8(w.name).c_str(), why.c_str());
        r.files.append({w.name, Outcome::Failed});
        say(r, tr("Not repaired (it could not be written): %1").arg(w.name));
        return false;
    }
    r.files.append({w.name, Outcome::Repaired});
    // "Repaired" for a replaced file, "Put back" for a lost one.
    say(r, w.exists ? tr("Repaired: %1").arg(w.name) : tr("Put back: %1").arg(w.name));
    return true;
}

void IntegrityRepair::recheck(Result& r)
{
    // Run without the stop flag, so the report is complete even after a stop.
    diag::IntegrityCheck check;
    check.setPlaces(m_places);
    r.recheckRan = true;
    r.recheckFolderOk = check.checkFolder(m_installDir);
    // Not complete when the folder check itself failed.
    r.recheckComplete = r.recheckFolderOk && !check.isIncomplete();
    r.recheckReport = diag::integrityReport(check, r.recheckFolderOk, m_labels);
    say(r, tr("The integrity check, run again:"));
    say(r, r.recheckReport);
}

} // namespace kivo::repair
