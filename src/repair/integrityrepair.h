#pragma once
// Repairing the installation: the files the integrity check finds damaged (their digest differs)
// or missing are put back from the installer package of the installed version, and nothing else
// is touched. The package is a file the user names or the one the package server offers for the
// version (Server::Package, "/Kivo-<version>.exe"); it is unpacked, bounded like the generator's,
// into a private folder removed afterwards, and only the wanted entries are written. Each file
// taken from it must have the configuration's digest, else it is refused. A damaged file is first
// copied into the run's backup folder; the good one replaces it through a synced temporary beside
// it (os/replacefile.h). The run refuses while the client runs and ends with the check run again.
#include "diagnose/integrity.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kivo::repair {

// The largest package read from disk or from the server, and the largest payload in it: the
// same bound the configuration generator puts on an installer's payload.
inline constexpr std::size_t kMaxInstallerBytes = std::size_t(1) << 30;

class IntegrityRepair
{
    Q_DECLARE_TR_FUNCTIONS(IntegrityRepair)

public:
    enum class Outcome {
        Repaired,     // put back and checked
        Mismatch,     // the package's file does not have the configuration's digest
        NotInPackage, // the package has no such file
        Failed,       // it could not be backed up or put in place; the old file stays
        Outside,      // the configuration names it outside the installation folder
    };
    struct FileResult
    {
        QString name; // as the configuration (or the folder) names it, "bin\\a.dll"
        Outcome outcome = Outcome::Failed;
    };
    enum class Status {
        Repaired,      // every wanted file is back and the check passes (files not in the
                       // configuration may remain)
        Partly,        // some files could not be put back
        NothingToDo,   // the check found nothing damaged or missing
        ClientRunning, // refused: the client runs
        NoConfig,      // the check could not load its configuration
        NoPackage,     // no usable package: not found, not readable, or of another version
        Stopped,       // asked to stop before anything was replaced
    };
    struct Result
    {
        Status status = Status::NoConfig;
        QList<FileResult> files;
        QString backupFolder; // where the damaged originals were kept; empty when none
        // The check run again at the end.
        bool recheckRan = false;
        bool recheckFolderOk = false;
        bool recheckComplete = false; // nothing damaged or missing any more
        QString recheckReport;
        QStringList lines; // everything said, in order
    };

    // Files done of the files to put back, and the bytes written so far.
    using Progress = std::function<void(int done, int total, qint64 bytes)>;

    IntegrityRepair();

    void setInstallDir(const QString& folder) { m_installDir = folder; }
    // A package file to take the files from; empty: the package server's package of the version.
    void setPackageFile(const QString& path) { m_packageFile = path; }
    void setPlaces(const diag::IntegrityPlaces& places) { m_places = places; }
    // Where the private unpack folder is made (the machine's temporary folder by default) and
    // where the backup folders of the runs go (the application data's "velmor/kivo_integrity_bak/").
    void setUnpackBase(const QString& folder) { m_unpackBase = folder; }
    void setBackupBase(const QString& folder) { m_backupBase = folder; }
    // The labels of the check's report at the end (the texts the integrity check shows).
    void setReportLabels(const diag::IntegrityLabels& labels) { m_labels = labels; }
    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // Each line as it is said (also collected in Result::lines).
    void setLineSink(std::function<void(const QString&)> sink) { m_sink = std::move(sink); }
    // Polled between steps and files; once true, no further file is replaced.
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }

    Result run();

    // The package server's address for a version.
    static QString packageUrl(const QString& version);

private:
    struct Wanted
    {
        QString name;   // configuration name
        QString rel;    // "/" separated, below the installation folder
        QString digest; // expected
        bool exists = false;
    };

    void say(Result& r, const QString& line);
    void sweepLeftovers(const diag::IntegrityCheck& check, const QHash<QString, QString>& expected);
    bool stopped() const { return m_stop && m_stop(); }
    bool loadPackage(Result& r, const QString& version, std::string& payload);
    bool unpack(Result& r, const std::string& payload, const QString& version, const QList<Wanted>& wanted,
                const QString& folder);
    bool makeBackupFolder(Result& r);
    bool putBack(Result& r, const Wanted& w, const QString& source);
    void recheck(Result& r);

    QString m_installDir;
    QString m_packageFile;
    QString m_unpackBase;
    QString m_backupBase;
    diag::IntegrityPlaces m_places;
    diag::IntegrityLabels m_labels;
    Progress m_progress;
    std::function<void(const QString&)> m_sink;
    std::function<bool()> m_stop;
};

} // namespace kivo::repair
