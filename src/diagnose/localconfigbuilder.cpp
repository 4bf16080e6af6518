/*
 * Turns installer packages into integrity configurations. The constructor walks a folder and
 * records the paths of files whose names pass isPackageName. run() then hands each path to
 * buildOne, in the walk's order. buildOne unpacks the package's embedded payload into a fresh
 * folder below m_unpackBase and reads the version from Launcher.xml. It then walks that version's
 * folder, digests every file found and atomically writes the encoded list to
 * localconfig/<version>.local below m_programFolder. Each result line goes through say(), which
 * writes to the report stream when one is set and always to the diagnostic log.
 */
#include "diagnose/localconfigbuilder.h"

#include "diagnose/integrity.h"
#include "platform/base/fsutil.h"
#include "platform/client/kivoclient.h"
#include "platform/formats/peresource.h"
#include "platform/formats/xmlreader.h"
#include "platform/log/qclog.h"
#include "platform/machine/diskoutputer.h"
#include "platform/machine/machine.h"
#include "platform/machine/places.h"
#include "platform/os/durablefile.h"
#include "platform/os/fileaccess.h"
#include "platform/os/foldertree.h"
#include "platform/os/privatefiles.h"

#include <QDir>

#include <memory>
#include <vector>

namespace kivo::diag {

namespace {

// An installer's payload: the client's whole file set, compressed.
constexpr std::size_t kMaxPayloadBytes = std::size_t(1) << 30;

// Adds exactly one '/' unless the text is empty or already ends in one, so later concatenation
// never doubles or drops a separator: "/tmp" gives "/tmp/", "/tmp/" stays, and "" stays "" rather
// than becoming the root.
QString slashed(QString dir)
{
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

} // namespace

LocalConfigBuilder::LocalConfigBuilder(const QString& folder)
{
    // Trailing slashes are stripped here so that slashed() later adds back exactly one. mkpath
    // makes the folder so that localconfig has a parent to be created in.
    m_programFolder = QString::fromStdString(kivo::places::programDir());
    while (m_programFolder.endsWith(QLatin1Char('/')))
        m_programFolder.chop(1);
    QDir().mkpath(m_programFolder);
    // An empty temporary folder is kept as empty; buildOne checks for it and stops rather than
    // unpacking relative to the working directory.
    m_unpackBase = QString::fromStdString(kivo::Machine::instance().tempDir());

    // The callback returns true to keep walking. Only names that pass isPackageName are recorded,
    // as full paths, and run() processes them in this order.
    kivo::diag::walkFolder(folder, [this](const QString& dir, const QStringList& files) {
        for (const QString& name : files) {
            if (isPackageName(name))
                m_packages << dir + QLatin1Char('/') + name;
        }
        return true;
    });
}

bool LocalConfigBuilder::isPackageName(const QString& name)
{
    // Both ends of a '-' search agree when there is at most one '-'. "client-1.2.exe" passes, and
    // so does "client.exe" (both searches return -1). "client-1-2.exe" fails, and "CLIENT.EXE"
    // fails because the suffix test is case-sensitive.
    return name.endsWith(QStringLiteral(".exe")) &&
           name.indexOf(QLatin1Char('-')) == name.lastIndexOf(QLatin1Char('-'));
}

bool LocalConfigBuilder::readVersion(const QString& launcherXml, QString& version)
{
    // Cleared first so that a false return never leaves the caller's earlier value behind.
    version.clear();
    // Read without waiting: a FIFO in the file's place reads as a missing file.
    kivo::XmlReader xml;
    std::string text;
    kivo::os::FileStamp stamp;
    // A read result other than Read, text the reader rejects, or no LauncherInfo element all give
    // false. The size cap is the reader's own maximum.
    if (kivo::os::readFileStamped(launcherXml.toStdString(), kivo::XmlReader::kMaxFileBytes, text, stamp) !=
            kivo::os::ReadResult::Read ||
        !xml.setDocument(text) || !xml.findElem("LauncherInfo"))
        return false;
    xml.intoElem();
    // Each VersionInfo found overwrites the last, so the last one wins. With none, version stays
    // empty and true is still returned, which leaves judging the empty version to the caller.
    while (xml.findElem("VersionInfo"))
        version = QString::fromStdString(xml.getAttrib("No"));
    return true;
}

void LocalConfigBuilder::say(const QString& line)
{
    const QByteArray text = line.toLocal8Bit();
    // setReportStream may set a null stream. That silences the report but not the log line below.
    if (m_report)
        std::fprintf(m_report, "kivodiagnose: %s\n", text.constData());
    QC_LOG("%s", text.constData());
}

void LocalConfigBuilder::run()
{
    // With no package there is nothing to stop on; a single line says so.
    if (m_packages.isEmpty()) {
        say(QStringLiteral("no installer package found"));
        return;
    }
    for (const QString& package : m_packages) {
        // A Stop from any package ends the whole run, while Written moves on to the next path.
        if (buildOne(package) == Outcome::Stop) {
            say(QStringLiteral("stopped; the packages after %1 are not processed").arg(package));
            return;
        }
    }
}

LocalConfigBuilder::Outcome LocalConfigBuilder::buildOne(const QString& package)
{
    // A private folder of our own, removed when done (the whole folder, whatever happens, by
    // descriptor: a payload may nest folders deeper than any path can name); none below a refused
    // temporary folder, never one relative to where we run.
    if (m_unpackBase.isEmpty()) {
        say(QStringLiteral("%1: stopped: no private temporary folder to unpack into").arg(package));
        return Outcome::Stop;
    }
    QDir().mkpath(m_unpackBase);
    // makeUniqueFolder returns an empty string when it cannot make the folder, which is checked
    // next.
    const std::string unpack =
        kivo::os::makeUniqueFolder(slashed(m_unpackBase).toStdString(), "kivodiagnose-unpack-");
    if (unpack.empty()) {
        say(QStringLiteral("%1: skipped: no folder to unpack into below %2").arg(package, m_unpackBase));
        return Outcome::Stop;
    }
    // Used as a scope guard: every return below, the Stop paths included, removes the whole unpack
    // tree. The pointer refers to the local string and the deleter only removes the tree, so
    // nothing is freed.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeUnpack(
        &unpack, [](const std::string* path) { kivo::os::removeTree(*path); });
    const QString root = QString::fromStdString(unpack);

    std::string payload;
    // The resource is read in full, capped at kMaxPayloadBytes (1 GiB). Any false return skips the
    // package and stops the run.
    if (!kivo::pe::findResourceInFile(package.toStdString(), kivo::pe::ResourceId::of("zip"),
                                      kivo::pe::ResourceId::of(101), payload, kMaxPayloadBytes)) {
        say(QStringLiteral("%1: skipped: no \"zip\"/101 resource").arg(package));
        return Outcome::Stop;
    }
    // An incomplete extraction shows as a missing Launcher.xml or as fewer files.
    std::string why;
    // The entries meant for the machine's temporary folder and the client's data go to the private
    // folder too: generating a configuration touches nothing of the machine's.
    const ExtractRoots privateRoots{(root + QStringLiteral("TEMP/")).toStdString(),
                                    (root + QStringLiteral("QXR/")).toStdString()};
    if (!extractPackage(payload.data(), payload.size(), root.toStdString(), privateRoots, {}, {}, &why))
        say(QStringLiteral("%1: the payload did not unpack completely: %2")
                .arg(package, QString::fromStdString(why)));
    // Assigning a fresh empty string drops the payload buffer, up to 1 GiB, before the walk and
    // digests instead of keeping it until return.
    payload = std::string();

    QString version;
    if (!readVersion(root + QStringLiteral("Launcher.xml"), version)) {
        say(QStringLiteral("%1: skipped: no readable Launcher.xml in the payload").arg(package));
        return Outcome::Stop;
    }
    if (!kivo::diag::isSafeVersion(version)) {
        say(QStringLiteral("%1: skipped: unusable version \"%2\"").arg(package, version));
        return Outcome::Stop;
    }

    const QString versionRoot = root + version;
    std::vector<kivo::diag::IntegrityEntry> entries;
    QStringList paths;
    kivo::diag::walkFolder(versionRoot, [&](const QString& dir, const QStringList& files) {
        // rel is the folder's path below versionRoot without the joining '/'. For versionRoot
        // "<root>1.2" and dir "<root>1.2/bin", rel is "bin", and the file "a.dll" is named
        // "bin/a.dll". Files directly in versionRoot get no prefix.
        const QString rel = dir.size() > versionRoot.size() ? dir.mid(versionRoot.size() + 1) : QString();
        for (const QString& name : files) {
            // entries and paths grow in step, so index i in one matches index i in the other and
            // in the digest list below.
            entries.push_back(
                {kivo::diag::configName(rel.isEmpty() ? name : rel + QLatin1Char('/') + name), {}});
            paths << dir + QLatin1Char('/') + name;
        }
        return true;
    });
    // A file nested deeper than the walk goes is not in the configuration: say so.
    const long long unpacked = kivo::os::countFilesBelow(versionRoot.toStdString());
    // The files the walk skipped are the surplus of the full count over the walked paths; for
    // example, 120 unpacked and 118 walked reports 2.
    if (unpacked > static_cast<long long>(paths.size()))
        say(QStringLiteral("%1: %2 unpacked files lie deeper than the walk reaches; they are not in the "
                           "configuration")
                .arg(package)
                .arg(unpacked - static_cast<long long>(paths.size())));
    const kivo::diag::FileDigests digests = kivo::diag::digestFiles(paths);
    bool unreadable = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Relies on digests holding one entry per path, in the same order. An empty digest marks
        // an unreadable file, which is still written into the configuration.
        entries[i].digest = digests.digests[static_cast<qsizetype>(i)];
        unreadable = unreadable || entries[i].digest.isEmpty();
    }
    if (unreadable)
        say(QStringLiteral("%1: some unpacked files could not be read; their digests are empty")
                .arg(package));

    const QString configDir = slashed(m_programFolder) + QStringLiteral("localconfig/");
    const QString target = configDir + version + QStringLiteral(".local");
    // Either failure, making the folder or the atomic write, takes the same path. canWriteIn then
    // only picks the wording of the line.
    if (!QDir().mkpath(configDir) ||
        !kivo::fsutil::writeFileAtomically(target.toStdString(), kivo::diag::encodeConfig(entries))) {
        // A system install's folder is read-only: the maker runs the generator from a copy.
        const bool readOnly = !kivo::os::canWriteIn(slashed(m_programFolder).toStdString());
        say(readOnly ? QStringLiteral("%1: stopped: cannot write %2: the program folder %3 is read-only; run "
                                      "the generator from a copy of the program in a folder you can write")
                           .arg(package, target, m_programFolder)
                     : QStringLiteral("%1: stopped: cannot write %2").arg(package, target));
        return Outcome::Stop;
    }
    // The count is of walked files, so it excludes any reported above as lying too deep.
    say(QStringLiteral("%1: wrote %2 (version %3, %4 files)")
            .arg(package, target, version)
            .arg(entries.size()));
    return Outcome::Written;
}

} // namespace kivo::diag
