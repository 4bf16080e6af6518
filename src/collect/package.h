#pragma once
// The package of everything made at the end of a one-key diagnose, and the names of screenshots.
#include "collect/manifest.h"
#include "collect/packchoices.h"
#include "collect/redact.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kivo::collect {

inline constexpr char kScreenshotArchivePrefix[] = "KIVO_BMP_";
inline constexpr char kDumpArchivePrefix[] = "KIVO_DUMP_";

// outputFolder + local time "yyyyMMddhhmmss" + ".bmp". A name already taken (a file, or a path in
// taken) gets "_2", "_3", ... before ".bmp", so two pictures within one second are both kept.
QString screenshotPath(const QString& outputFolder, const QDateTime& localTime,
                       const QStringList& taken = {});

// Writes a picture (its encoded bytes) under screenshotPath's free name as a new file of mode
// 0600, never through a link or FIFO at the name; a name taken meanwhile moves on to the next.
// `path` receives the name chosen (also on failure); false when nothing could be written.
bool saveScreenshot(const QByteArray& picture, const QString& outputFolder, const QDateTime& localTime,
                    const QStringList& taken, QString& path);

struct PackageInputs
{
    QString outputFolder;    // ends in "/"
    QString dataDir;         // the client's data folder, ends in "/"
    QString reportText;      // the output pane's text
    QStringList screenshots; // desktop screenshots, in the order taken
    bool packScreenshots = false;
    QString windowScreenshot; // the Diagnose window at the start of the run, packed last
    QString lastCrashArchive;
    QString lastLogArchive;
    bool clientLogs = false; // the "KivoLog" box: the main log goes with the dumps when no log archive exists
    QStringList dumps;
    QString dumpConfig;    // the system description the dumps were taken with; packed and removed with them
    QString diagnosticLog; // the program's own log file; kept after packing
    QDateTime localTime;   // the stamp of every file made
    ManifestInfo manifest; // the run the manifest describes (its local time is the stamp's)
    PackChoices choices;   // parts left out, redaction
    RedactionValues redaction; // what redaction looks for
    QString mappingFolder;     // where a redacted package's mapping is kept ("/"-ended)
    qint64 processId = 0;      // whose lines of the diagnostic log are this run's; 0: this process
};

struct PackageRun
{
    QString packagePath; // empty when no package was made
    QStringList entries; // the files handed to the package, in order
    QString sha256;      // the package's digest, as its ".sha256" file states it; empty when unwritten
    QStringList leftOut; // files and entries not packed, by choice or because they cannot be redacted
    QString mappingPath; // a redacted package's mapping; empty when none was written
    QString failure;     // why the package or its mapping could not be made (English, for the log)
};

// Writes the report as stamp + ".log" (8-bit code page; a new file: a taken name fails the
// package), packs the screenshots into "KIVO_BMP_<stamp>.zip" and the dumps into
// "KIVO_DUMP_<stamp>.zip" (each a new file; a taken name fails that archive), then the package
// "<stamp>.zip" of: crash archive, log archive, screenshot archive, dump archive, diagnostic log,
// report, window screenshot (each when present), and last "manifest.json" describing the run and
// every entry before it; "<stamp>.zip.sha256" goes beside the package. Afterwards only the package,
// its checksum file and the diagnostic log remain: the packed files, the screenshots and the
// output folder's ".dmp" files are deleted, except what an archive that failed to be written
// (the package or its manifest included) would have held.
//
// With choices: a part left out is not packed and its files stay where they are; with the login
// history left out the crash and log archives are packed as copies without it; with the earlier
// runs left out only this process's part of the diagnostic log goes. Under redaction every text
// goes as a redacted copy (inner archives rewritten, names included), pictures and dumps stay out,
// the manifest is redacted and says which kinds were replaced, and the mapping is written to
// mappingFolder under the package's name. Copies are made in a private folder that goes afterwards.
PackageRun packageAll(const PackageInputs& in);

} // namespace kivo::collect
