/*
 * Describes what a package will hold before it is made, for the pack list the user sees. classify
 * gives each file name a kind marked for translation and, where one applies, the PackPart a choice
 * can leave out. planFiles and planSources build ordered lists in which an archive's line is
 * followed by its members' lines. planLines turns such a list into display lines marked with the
 * user's choices. partName gives the words the exclude list accepts and excludedNames reports.
 */
#include "collect/packchoices.h"

#include "collect/crash.h"
#include "collect/logs.h"
#include "collect/manifest.h"
#include "collect/outputnames.h"
#include "collect/package.h"
#include "collect/packfilter.h"
#include "collect/zipfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace kivo::collect {

namespace {

// Uses the "PackList" context, the same one the QT_TRANSLATE_NOOP marks use, so kinds kept
// untranslated in entries are looked up only when shown.
QString translated(const char* text)
{
    return QCoreApplication::translate("PackList", text);
}

bool hasSuffix(const QString& name, const char* suffix)
{
    return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Appends one entry per archive member, classified as inside and sized uncompressed. An archive
// that cannot be opened adds nothing. A member whose info cannot be read ends the listing, and the
// entries already added stay.
void readEntries(const QString& archive, QList<PlannedEntry>& plan)
{
    unzFile uf = openZipForReading(archive);
    if (!uf)
        return;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info info{};
        char name[1024];
        if (unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        PlannedEntry entry = classify(QString::fromUtf8(name), true);
        entry.size = static_cast<qint64>(info.uncompressed_size);
        plan.append(entry);
    }
    unzClose(uf);
}

} // namespace

// An enum value outside the switch falls through to the empty name below.
const char* partName(PackPart part)
{
    switch (part) {
    case PackPart::Dumps:
        return "dumps";
    case PackPart::Screenshots:
        return "screenshots";
    case PackPart::History:
        return "history";
    case PackPart::OldLogs:
        return "oldlogs";
    }
    return "";
}

// Titles come back untranslated; the caller translates them in the "PackList" context.
const char* partTitle(PackPart part)
{
    switch (part) {
    case PackPart::Dumps:
        return QT_TRANSLATE_NOOP("PackList", "Memory dumps (may hold passwords and messages)");
    case PackPart::Screenshots:
        return QT_TRANSLATE_NOOP("PackList", "Screenshots of the desktop");
    case PackPart::History:
        return QT_TRANSLATE_NOOP("PackList", "Login history and authentication log");
    case PackPart::OldLogs:
        return QT_TRANSLATE_NOOP("PackList", "This tool's log of earlier runs");
    }
    return "";
}

// Names follow kPackParts' order, not the order the parts were chosen in.
QStringList PackChoices::excludedNames() const
{
    QStringList names;
    for (PackPart part : kPackParts) {
        if (excludes(part))
            names << QString::fromLatin1(partName(part));
    }
    return names;
}

// Words are comma-separated, trimmed and matched case-sensitively. For "dumps, Video", dumps is
// excluded, then "Video" matches nothing: bad receives "Video" and the result is false, but dumps
// stays excluded.
bool PackChoices::parseExclude(const QString& list, QString& bad)
{
    for (const QString& word : list.split(QLatin1Char(','))) {
        const QString name = word.trimmed();
        bool known = false;
        for (PackPart part : kPackParts) {
            if (name == QLatin1String(partName(part))) {
                setExcluded(part, true);
                known = true;
            }
        }
        if (!known) {
            bad = name;
            return false;
        }
    }
    return true;
}

// The first matching rule wins, so order matters. "uauth.log" lands under History before the
// generic ".log" rule. "Kivo.lg" falls through to "log of the client".
PlannedEntry classify(const QString& path, bool inside)
{
    const QString name = QFileInfo(path).fileName();
    PlannedEntry e;
    e.name = name;
    e.inside = inside;
    // A crash report is recognised first only inside an archive. At top level the archive prefixes
    // are tested before it.
    if (inside && isCrashReport(name)) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "crash report of the client");
    } else if (isHistoryFile(name)) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "login history (account ids)");
        e.part = PackPart::History;
    } else if (name == QLatin1String("uauth.log")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "authentication log");
        e.part = PackPart::History;
    } else if (hasSuffix(name, ".dmp")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "memory dump of a client");
        e.part = PackPart::Dumps;
    } else if (name == QLatin1String("config.txt")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "system description of the dumps");
        e.part = PackPart::Dumps;
    } else if (hasSuffix(name, ".bmp") || hasSuffix(name, ".png")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "screenshot");
        e.part = PackPart::Screenshots;
    } else if (name.startsWith(QLatin1String(kScreenshotArchivePrefix))) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "archive of screenshots");
        e.part = PackPart::Screenshots;
    } else if (name.startsWith(QLatin1String(kDumpArchivePrefix))) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "archive of memory dumps and the client's log");
    } else if (name.startsWith(QLatin1String(kCrashArchivePrefix))) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "archive of crash reports and login history");
    } else if (name.startsWith(QLatin1String(kLogArchivePrefix))) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "archive of the client's logs");
    } else if (isCrashReport(name)) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "crash report of the client");
    } else if (hasSuffix(name, ".dll")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "system library");
    } else if (hasSuffix(name, ".qc.log")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "this tool's log, earlier runs included");
        e.part = PackPart::OldLogs;
    } else if (name == QLatin1String(kManifestName)) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "manifest: the run's results and every entry's digest");
    } else if (name.size() == 18 && hasSuffix(name, ".log") && name.left(14).toULongLong() > 0) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "report: the text of the output pane");
    } else if (hasSuffix(name, ".lg") || hasSuffix(name, ".log") || hasSuffix(name, ".txt")) {
        e.kind = QT_TRANSLATE_NOOP("PackList", "log of the client");
    } else {
        e.kind = QT_TRANSLATE_NOOP("PackList", "file of the client");
    }
    return e;
}

// Each existing archive is listed with its own size, then its members. Plain files follow. Empty
// paths and paths that are not files are skipped.
QList<PlannedEntry> planFiles(const QStringList& archives, const QStringList& files)
{
    QList<PlannedEntry> plan;
    for (const QString& archive : archives) {
        const QFileInfo info(archive);
        if (archive.isEmpty() || !info.isFile())
            continue;
        PlannedEntry e = classify(archive);
        e.size = info.size();
        plan.append(e);
        readEntries(archive, plan);
    }
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (file.isEmpty() || !info.isFile())
            continue;
        PlannedEntry e = classify(file);
        e.size = info.size();
        plan.append(e);
    }
    return plan;
}

QList<PlannedEntry> planSources(const QString& tempDir, const QString& systemDir, const QString& appDataDir,
                                bool clientLogs, bool updateLogs, bool otherLogs,
                                const QString& diagnosticLog)
{
    QList<PlannedEntry> plan;
    const auto archive = [&](const char* prefix, const QStringList& files) {
        if (files.isEmpty())
            return;
        // The stamp is not known yet, so "<time>" stands in the archive's name.
        PlannedEntry top = classify(QString::fromLatin1(prefix) + QStringLiteral("<time>.zip"));
        plan.append(top);
        for (const QString& file : files) {
            PlannedEntry e = classify(file, true);
            e.size = QFileInfo(file).size();
            plan.append(e);
        }
    };
    archive(kCrashArchivePrefix, crashSources(tempDir, systemDir));
    const LogFolders folders = logFolders(appDataDir);
    archive(kLogArchivePrefix,
            selectLogs(listLogCandidates(folders), {clientLogs, updateLogs, otherLogs}, folders));
    // What a client found hung adds; nothing of it exists yet.
    for (const auto& [prefix, name] :
         {std::pair{kScreenshotArchivePrefix, "<time>.bmp"}, std::pair{kDumpArchivePrefix, "<pid>.dmp"}}) {
        PlannedEntry top = classify(QString::fromLatin1(prefix) + QStringLiteral("<time>.zip"));
        // Overrides the prefix's kind so that the line says when the archive appears.
        top.kind = QT_TRANSLATE_NOOP("PackList", "only when a client is found hung");
        plan.append(top);
        PlannedEntry e = classify(QString::fromLatin1(name), true);
        plan.append(e);
    }
    // The diagnostic log is listed only when it exists as a file.
    plan.append(planFiles({}, {diagnosticLog}));
    plan.append(classify(translated(QT_TRANSLATE_NOOP("PackList", "<time>.log"))));
    // The translated placeholder name need not fit classify's 18-character report rule, so the
    // kind is set here.
    plan.back().kind = QT_TRANSLATE_NOOP("PackList", "report: the text of the output pane");
    // Listed last, as the package appends it last.
    plan.append(classify(QString::fromLatin1(kManifestName)));
    return plan;
}

QStringList planLines(const QList<PlannedEntry>& plan, const PackChoices& choices)
{
    QStringList lines;
    const QLocale locale;
    for (const PlannedEntry& e : plan) {
        // Members are indented four spaces and top-level entries two.
        QString line = e.inside ? QStringLiteral("    ") : QStringLiteral("  ");
        line += e.name;
        line += QStringLiteral("  ") +
                (e.size < 0 ? translated(QT_TRANSLATE_NOOP("PackList", "size known when packed"))
                            : locale.formattedDataSize(e.size));
        line += QStringLiteral("  ") + translated(e.kind);
        // A left-out part takes precedence over the redaction mark. Zip files are exempt from the
        // mark; their members get lines of their own.
        if (e.part && choices.excludes(*e.part))
            line += QStringLiteral("  ") + translated(QT_TRANSLATE_NOOP("PackList", "(left out)"));
        else if (choices.redact && PackFilter::isBinaryName(e.name) &&
                 !e.name.endsWith(QLatin1String(".zip")))
            line += QStringLiteral("  ") +
                    translated(QT_TRANSLATE_NOOP("PackList", "(left out: cannot be redacted)"));
        lines << line;
    }
    return lines;
}

} // namespace kivo::collect
