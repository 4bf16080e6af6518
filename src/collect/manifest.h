#pragma once
// The manifest of a package of everything: "manifest.json", added as the package's last entry,
// describes the run (tool version, machine, local time, each one-key step's result) and every
// entry packed before it (name, size, SHA-256); "<package>.sha256" beside the package lets anyone
// check it with `sha256sum -c`.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kivo::collect {

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kChecksumSuffix[] = ".sha256";

struct ManifestStep
{
    int index = 0;
    QString name;   // short, stable name ("integrity")
    QString result; // "ok", "finding", "failed" or "not-run"
    qint64 durationMs = 0;
    QString firstLine; // first line of the step's result text
};

// What support reads first (collect/summary.h gathers it).
struct SummaryClient
{
    unsigned pid = 0;
    unsigned accountId = 0;   // 0: the client did not say
    std::optional<bool> hung; // unset: the hung test did not run
};

struct ManifestSummary
{
    QString toolVersion;
    QString installFolder;      // "InstallDir" as the registry holds it; empty: not installed
    QStringList clientVersions; // as the installation's Launcher.xml files name them
    QList<SummaryClient> clients;
    QStringList findings; // one line each
};

// What the user chose to hold back: parts left out, and whether identifying values were replaced.
struct ManifestPrivacy
{
    bool redacted = false;
    QStringList redactedKinds; // "user", "host", "ipv4", ... as replaced at least once
    QStringList excluded;      // parts left out by choice ("dumps", ...)
    QStringList leftOut;       // files and entries not packed (by choice, or binary under redaction)
};

struct ManifestInfo
{
    ManifestSummary summary;
    QString toolVersion;
    QList<QPair<QString, QString>> machine; // facts of the system report, in its order
    QDateTime localTime;
    QList<ManifestStep> steps;
    ManifestPrivacy privacy;
};

struct ManifestEntry
{
    QString name;
    qint64 size = 0;
    QString sha256; // lower-case hexadecimal
};

// SHA-256 of a file as lower-case hexadecimal; empty when it cannot be read.
QString sha256OfFile(const QString& path);
QString sha256OfBytes(const QByteArray& bytes);

// The entries of a zip archive as stored, read back and hashed from the archive itself, so the
// manifest describes what was packed rather than what lay on disk. False when the archive cannot
// be read or an entry's data fails its CRC.
bool readArchiveEntries(const QString& archive, QList<ManifestEntry>& entries);

// The steps as the manifest lists them; the command line's JSON summary lists them the same way.
nlohmann::ordered_json stepsJson(const QList<ManifestStep>& steps);

// The manifest text (UTF-8 JSON, members in a fixed order).
QByteArray manifestJson(const ManifestInfo& info, const QList<ManifestEntry>& entries);

// Reads the archive's entries back and appends the manifest as its last entry: manifestJson's text,
// or what `render` makes of the entries when given. False when the archive could not be read or
// written; the archive is then not to be trusted.
bool appendManifest(const QString& archive, const ManifestInfo& info,
                    const std::function<QByteArray(const QList<ManifestEntry>&)>& render = {});

// Writes archive + ".sha256" as `sha256sum` prints it ("<hex>  <file name>\n"), replacing any
// earlier one whole. Returns the digest; empty when the archive could not be hashed or the file
// not be written.
QString writeChecksumFile(const QString& archive);

} // namespace kivo::collect
