#pragma once
// The integrity configuration generator: started with a folder argument, the program unpacks
// every client installer package found there and writes, per client version, the encoded list
// of file digests into "localconfig/<version>.local" beside the program.
//
// A package is a file whose name ends in ".exe" and holds at most one "-"; its payload is a 7z
// archive in the resource "zip"/101 with "Launcher.xml" at the top and the client's files below
// a folder named by the version. Each package is unpacked into a private temporary folder that
// is removed afterwards. One line per package goes to standard error and the diagnostic log;
// the run stops at the first package without a payload, without a readable "Launcher.xml" or
// whose configuration cannot be written.
#include <QString>
#include <QStringList>

#include <cstdio>

namespace kivo::diag {

class LocalConfigBuilder
{
public:
    explicit LocalConfigBuilder(const QString& folder);

    // Processes the packages in list order.
    void run();

    const QStringList& packages() const { return m_packages; }
    const QString& programFolder() const { return m_programFolder; }

    // Overrides for tests: the program folder (localconfig goes below it), where packages are
    // unpacked (a private folder is made inside it) and where the run's lines are written.
    void setProgramFolder(const QString& folder) { m_programFolder = folder; }
    void setUnpackBase(const QString& folder) { m_unpackBase = folder; }
    void setReportStream(std::FILE* stream) { m_report = stream; }

    // Package mode of the folder walk: ends in ".exe" (case-sensitive), no or exactly one "-".
    static bool isPackageName(const QString& name);
    // The last "VersionInfo" element's "No" of an unpacked "Launcher.xml"; false when the file
    // cannot be parsed or has no "LauncherInfo".
    static bool readVersion(const QString& launcherXml, QString& version);

private:
    enum class Outcome { Written, Stop };
    Outcome buildOne(const QString& package);
    void say(const QString& line);

    QStringList m_packages;
    QString m_programFolder;
    QString m_unpackBase;
    std::FILE* m_report = stderr;
};

} // namespace kivo::diag
