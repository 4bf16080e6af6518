#pragma once
// The package of everything made at the end of a one-key diagnose, and the names of screenshots.
#include "collect/manifest.h"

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
};

struct PackageRun
{
    QString packagePath; // empty when no package was made
    QStringList entries; // the files handed to the package, in order
    QString sha256;      // the package's digest, as its ".sha256" file states it; empty when unwritten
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
PackageRun packageAll(const PackageInputs& in);

} // namespace kivo::collect
