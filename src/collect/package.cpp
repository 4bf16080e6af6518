#include "collect/package.h"

#include "collect/crash.h"
#include "collect/listing.h"
#include "collect/packfilter.h"
#include "collect/redactmapping.h"
#include "collect/zip.h"
#include "platform/os/environment.h"
#include "platform/os/fileops.h"
#include "platform/os/privatefiles.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <memory>

namespace kivo::collect {

namespace {

constexpr int kMaxScreenshotSuffix = 1000;

const QString kStampFormat = QStringLiteral("yyyyMMddhhmmss");

void removeFile(const QString& path)
{
    if (!path.isEmpty())
        deleteFolder(QFile::encodeName(path).toStdString()); // failures ignored
}

// The package's archives are new files: a name already taken fails the archive, and only a file
// this run made is ever removed again.
ZipResult zipInto(const QString& archive, const QStringList& files)
{
    ZipPacker packer;
    packer.setKeepExisting(true);
    const ZipResult result = packer.pack(archive, files);
    // A cut archive (a full disk) is nothing anyone can open: it goes, what it was to hold stays.
    if (!result.archiveCreated && result.fileMade)
        removeFile(archive);
    return result;
}

bool nameTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink(); // a dangling link is a taken name too
}

} // namespace

QString screenshotPath(const QString& outputFolder, const QDateTime& localTime, const QStringList& taken)
{
    const QString base = outputFolder + localTime.toString(kStampFormat);
    QString path = base + QStringLiteral(".bmp");
    for (int n = 2; n <= kMaxScreenshotSuffix && (taken.contains(path) || nameTaken(path)); ++n)
        path = base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".bmp");
    return path;
}

bool saveScreenshot(const QByteArray& picture, const QString& outputFolder, const QDateTime& localTime,
                    const QStringList& taken, QString& path)
{
    QStringList tried = taken;
    path = screenshotPath(outputFolder, localTime, tried);
    if (outputFolder.isEmpty() || picture.isEmpty())
        return false;
    // A name taken between the choice and the creation moves on to the next free one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (os::writeNewFile(QFile::encodeName(path).toStdString(), picture.toStdString()))
            return true;
        if (errno != EEXIST)
            return false;
        tried << path;
        path = screenshotPath(outputFolder, localTime, tried);
    }
    return false;
}

namespace {

bool isHistoryEntry(const QString& baseName)
{
    return isHistoryFile(baseName) || baseName == QLatin1String("uauth.log");
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

QStringList kindsOf(const Redactor& redactor)
{
    QStringList kinds;
    for (const std::string& kind : redactor.kinds())
        kinds << QString::fromStdString(kind);
    return kinds;
}

// Redacts every text of a JSON document in place. A number is an account id only under a key that
// says so ("accountId"): that one becomes its placeholder as a text, so the document stays valid
// JSON; sizes, durations and other numbers stay numbers.
void redactJson(nlohmann::ordered_json& value, Redactor& redactor, bool account = false)
{
    if (value.is_string()) {
        value = redactor.redact(value.get<std::string>());
    } else if (value.is_number_integer() && account) {
        const std::string digits = value.dump();
        const std::string redacted = redactor.redact(digits);
        if (redacted != digits)
            value = redacted;
    } else if (value.is_object()) {
        for (auto item : value.items())
            redactJson(item.value(), redactor, lowerCase(item.key()).find("account") != std::string::npos);
    } else if (value.is_array()) {
        for (auto& item : value)
            redactJson(item, redactor, account);
    }
}

// The manifest as packed under redaction: its own texts redacted too, listing every kind replaced,
// those in the manifest included (placeholders are stable, so a second pass changes nothing else).
QByteArray redactedManifest(Redactor& redactor, ManifestInfo info, const QList<ManifestEntry>& entries)
{
    using json = nlohmann::ordered_json;
    json doc;
    for (int pass = 0; pass < 3; ++pass) {
        info.privacy.redactedKinds = kindsOf(redactor);
        doc = json::parse(manifestJson(info, entries).toStdString(), nullptr, false);
        redactJson(doc, redactor);
        if (kindsOf(redactor) == info.privacy.redactedKinds)
            break;
    }
    return QByteArray::fromStdString(doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

} // namespace

PackageRun packageAll(const PackageInputs& in)
{
    PackageRun run;
    const QString stamp = in.localTime.toString(kStampFormat);
    const QString reportPath = in.outputFolder + stamp + QStringLiteral(".log");
    const PackChoices& choices = in.choices;
    const bool filtering = choices.redact || !choices.excludedNames().isEmpty();
    // A new file of ours: a name already taken (an older report, or a link or FIFO someone put
    // there) is neither written through nor waited on, and the package fails.
    if (in.outputFolder.isEmpty() || !os::writeNewFile(QFile::encodeName(reportPath).toStdString(),
                                                       in.reportText.toLocal8Bit().toStdString())) {
        run.failure = QStringLiteral("the report could not be written");
        return run; // nothing packed, nothing deleted
    }

    // Copies the choices ask for are made in a folder of this run's, private like the output folder.
    QString staging;
    std::unique_ptr<Redactor> redactor;
    if (filtering) {
        staging = QString::fromStdString(
            os::makeUniqueFolder(QFile::encodeName(in.outputFolder).toStdString(), "packing-"));
        if (staging.isEmpty()) {
            removeFile(reportPath);
            run.failure = QStringLiteral("no folder for the package's copies");
            return run;
        }
        if (choices.redact)
            redactor = std::make_unique<Redactor>(in.redaction);
    }
    PackFilter filter(redactor.get(), staging);
    if (choices.excludes(PackPart::History))
        filter.setDropEntry(isHistoryEntry);
    const auto cleanUp = [&] {
        if (!staging.isEmpty())
            removeFile(staging);
    };
    // A copy that could not be made fails the package: nothing goes that the user did not agree to.
    bool copiesOk = true;
    const auto take = [&](const QString& prepared) {
        if (prepared.isEmpty() && !filter.failed().isEmpty())
            copiesOk = false;
        return prepared;
    };

    QStringList package;   // what the package holds, in order
    QStringList originals; // what goes once the package is whole
    QStringList dumpList;
    for (const QString& archive : {in.lastCrashArchive, in.lastLogArchive}) {
        if (archive.isEmpty())
            continue;
        const QString packed = filtering ? take(filter.prepareArchive(archive)) : archive;
        if (!packed.isEmpty()) {
            package << packed;
            originals << archive;
        }
    }
    if (in.lastLogArchive.isEmpty() && in.clientLogs) {
        const QString log = in.dataDir + QStringLiteral("log/Kivo.lg");
        const QString packed = redactor && QFileInfo(log).isFile() ? take(filter.prepareFile(log)) : log;
        if (!packed.isEmpty())
            dumpList << packed;
    }
    const bool dumpsGo = !choices.excludes(PackPart::Dumps) && !redactor;
    // The dumps' system description goes with them, and no stale copy stays for a later package.
    const bool withConfig =
        !in.dumps.isEmpty() && !in.dumpConfig.isEmpty() && QFileInfo(in.dumpConfig).isFile();
    if (dumpsGo) {
        dumpList << in.dumps;
        if (withConfig)
            dumpList << in.dumpConfig;
    } else {
        for (const QString& dump : in.dumps)
            run.leftOut << QFileInfo(dump).fileName();
        if (withConfig)
            run.leftOut << QFileInfo(in.dumpConfig).fileName();
    }

    const bool screenshotsGo = !choices.excludes(PackPart::Screenshots) && !redactor;
    bool screenshotsSafe = true;
    if (in.packScreenshots && !in.screenshots.isEmpty()) {
        if (screenshotsGo) {
            const QString archive =
                in.outputFolder + kScreenshotArchivePrefix + stamp + QStringLiteral(".zip");
            screenshotsSafe = zipInto(archive, in.screenshots).archiveCreated;
            if (screenshotsSafe) {
                package << archive;
                originals << archive;
            }
        } else {
            for (const QString& shot : in.screenshots)
                run.leftOut << QFileInfo(shot).fileName();
        }
    }
    // Pictures that went into no archive because writing it failed, or that the user kept back,
    // are kept.
    if (screenshotsSafe && (screenshotsGo || !in.packScreenshots)) {
        for (const QString& shot : in.screenshots)
            removeFile(shot);
    }

    bool dumpsSafe = true;
    if (!dumpList.isEmpty()) {
        const QString archive = in.outputFolder + kDumpArchivePrefix + stamp + QStringLiteral(".zip");
        dumpsSafe = zipInto(archive, dumpList).archiveCreated;
        if (dumpsSafe) {
            package << archive;
            originals << archive;
        }
    }
    if (!in.diagnosticLog.isEmpty() && QFileInfo(in.diagnosticLog).isFile()) {
        QString packed = in.diagnosticLog;
        if (choices.excludes(PackPart::OldLogs)) {
            const qint64 pid = in.processId > 0 ? in.processId : os::currentProcessId();
            packed = take(filter.prepareTail(in.diagnosticLog, runStartOffset(in.diagnosticLog, pid)));
        } else if (redactor) {
            packed = take(filter.prepareFile(in.diagnosticLog));
        }
        if (!packed.isEmpty())
            package << packed;
    }
    if (dumpsSafe && dumpsGo) {
        if (withConfig)
            removeFile(in.dumpConfig);
        for (const QString& name : listFiles(in.outputFolder)) {
            if (name.endsWith(QStringLiteral(".dmp")))
                removeFile(in.outputFolder + name);
        }
    }
    package << (redactor ? take(filter.prepareFile(reportPath)) : reportPath);
    originals << reportPath;
    if (!in.windowScreenshot.isEmpty()) {
        if (screenshotsGo) {
            package << in.windowScreenshot;
            originals << in.windowScreenshot;
        } else {
            run.leftOut << QFileInfo(in.windowScreenshot).fileName();
        }
    }
    run.leftOut << filter.leftOut();
    package.removeAll(QString());

    const QString packagePath = in.outputFolder + stamp + QStringLiteral(".zip");
    run.entries = package;
    if (!copiesOk) {
        run.failure = filter.failed();
        cleanUp();
        return run; // the evidence stays as it was
    }
    ManifestInfo manifest = in.manifest;
    manifest.localTime = in.localTime;
    manifest.privacy.redacted = redactor != nullptr;
    manifest.privacy.excluded = choices.excludedNames();
    manifest.privacy.leftOut = run.leftOut;
    std::function<QByteArray(const QList<ManifestEntry>&)> render;
    if (redactor)
        render = [&](const QList<ManifestEntry>& entries) {
            return redactedManifest(*redactor, manifest, entries);
        };
    const ZipResult packed = zipInto(packagePath, package);
    if (!packed.archiveCreated || !appendManifest(packagePath, manifest, render)) {
        if (packed.archiveCreated)
            removeFile(packagePath); // a package without its manifest is not one; the evidence stays
        run.failure = QStringLiteral("the package could not be written");
        cleanUp();
        return run;
    }
    run.packagePath = packagePath;
    run.sha256 = writeChecksumFile(packagePath);
    if (redactor) {
        const std::string mapping =
            mappingPath(QFile::encodeName(in.mappingFolder).toStdString(),
                        QFile::encodeName(QFileInfo(packagePath).fileName()).toStdString());
        const std::string why =
            mapping.empty() ? std::string("no folder for the mapping") : redactor->saveMapping(mapping);
        if (why.empty())
            run.mappingPath = QFile::decodeName(QByteArray::fromStdString(mapping));
        else
            run.failure = QString::fromStdString(why);
    }
    for (const QString& file : originals)
        removeFile(file);
    cleanUp();
    return run;
}

} // namespace kivo::collect
