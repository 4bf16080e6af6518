#pragma once
// What the user lets go into a package of everything, and the list that shows what it will hold
// (each archive and file, its size and what kind of content it carries) before anything is packed.
// By default every part goes and nothing is redacted, so the package is the one the tool has always
// made; the parts below may be left out, and redaction replaces what identifies the user.
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kivo::collect {

enum class PackPart { Dumps, Screenshots, History, OldLogs };
inline constexpr std::array<PackPart, 4> kPackParts = {PackPart::Dumps, PackPart::Screenshots,
                                                       PackPart::History, PackPart::OldLogs};
// "dumps", "screenshots", "history", "oldlogs": the command line's and the manifest's names.
const char* partName(PackPart part);
// The English source text of a part's check box, translated in the "PackList" context.
const char* partTitle(PackPart part);

struct PackChoices
{
    std::array<bool, 4> excluded{}; // by PackPart
    bool redact = false;

    bool excludes(PackPart part) const { return excluded[static_cast<std::size_t>(part)]; }
    void setExcluded(PackPart part, bool out) { excluded[static_cast<std::size_t>(part)] = out; }
    // The left-out parts' names, in kPackParts order.
    QStringList excludedNames() const;
    // Takes "dumps,screenshots,..." (any order, spaces allowed); false with the unknown name in `bad`.
    bool parseExclude(const QString& list, QString& bad);
};

// One line of the list: a file of the package, or an entry of one of its archives.
struct PlannedEntry
{
    QString name;                 // the file's or entry's name
    qint64 size = -1;             // bytes; -1 when not known before the run
    const char* kind = "";        // English source text of its content, "PackList" context
    std::optional<PackPart> part; // the optional part it belongs to
    bool inside = false;          // an entry of the archive listed above it
};

// The kind and part of a file by its name; `inside` for an entry of an archive.
PlannedEntry classify(const QString& name, bool inside = false);

// The list for files about to be packed: each archive in `archives` with its entries read back,
// then each file of `files`; what does not exist is skipped.
QList<PlannedEntry> planFiles(const QStringList& archives, const QStringList& files);

// The list before a one-key run, from the files the collections would pack now: the crash archive's
// and the log archive's sources, the dumps and screenshots a hung client would give (sizes not
// known), the diagnostic log, the report and the manifest.
QList<PlannedEntry> planSources(const QString& tempDir, const QString& systemDir, const QString& appDataDir,
                                bool clientLogs, bool updateLogs, bool otherLogs,
                                const QString& diagnosticLog);

// The list as lines for a terminal: "  name  size  kind", entries of archives indented, a part left
// out by `choices` marked. Translated through QCoreApplication in the "PackList" context.
QStringList planLines(const QList<PlannedEntry>& plan, const PackChoices& choices);

} // namespace kivo::collect
