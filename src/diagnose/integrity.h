#pragma once
// The integrity check: a client folder, file by file, against the list of expected MD5 digests
// of the client's version (the integrity configuration), and the configuration file format that
// the generator writes.
//
// Configuration file: the maker's codec (key "zqv", block 64) over one flat JSON object whose
// members are relative names ("bin\\a.dll": folders joined by two backslashes) with their MD5
// digests as hexadecimal text. Names and digests compare ignoring case.
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivo::diag {

// Bounds on a configuration from outside: a real installation lists a few thousand files. The
// member count is bounded before the document is parsed, since parsing an ordered object takes
// time growing with the square of its members.
inline constexpr std::size_t kMaxConfigBytes = std::size_t(16) << 20;
inline constexpr int kMaxConfigEntries = 50000;

struct IntegrityEntry
{
    QString name;   // relative name as stored, "bin\\a.dll"
    QString digest; // hexadecimal MD5
};

// Configuration bytes -> entries, in document order. False for text that does not decode, is not
// a valid document, is larger than kMaxConfigBytes or lists more than kMaxConfigEntries members.
bool decodeConfig(const std::string& bytes, std::vector<IntegrityEntry>& entries);
// Entries -> configuration bytes, as the generator writes them.
std::string encodeConfig(const std::vector<IntegrityEntry>& entries);

// "bin/a.dll" -> "bin\\a.dll" (every "/" becomes two backslashes).
QString configName(const QString& relativePath);
// Whether a configuration name names something outside the checked folder: absolute (a leading
// separator or a drive) or with a ".." component, once its backslashes are read as separators.
bool leavesFolder(const QString& name);
// A version text usable as a file name and URL component: letters, digits, ".", "-", "_", and
// not "." or "..".
bool isSafeVersion(const QString& version);

// Walks a folder as the check and the generator do: sub-folders first (by name, each walked in
// turn), then the folder's files (by name) handed over at once. Hidden and system entries are
// not listed; symbolic links to folders are not followed. `visit` gets the folder (with "/"
// separators, no trailing "/") and its file names; it answers false to end the walk.
void walkFolder(const QString& folder, const std::function<bool(const QString&, const QStringList&)>& visit);

// MD5 digests of files, hashed on every core. Each lands in its path's slot (empty when the file
// cannot be read); hashed[i] is false for files not reached before `stop` answered true.
struct FileDigests
{
    QStringList digests;
    std::vector<bool> hashed;
};
// Files done of the total, and the bytes of the files done; reported on the calling thread.
using DigestProgress = std::function<void(qsizetype done, qsizetype total, qint64 bytes)>;
FileDigests digestFiles(const QStringList& paths, const std::function<bool()>& stop = {},
                        const DigestProgress& progress = {});

// The places the check finds and keeps configurations in.
struct IntegrityPlaces
{
    QStringList readDirs; // "localconfig" folders looked in, in order (each ends in "/")
    QString keepDir;      // where a downloaded configuration is kept
    QString downloadDir;  // where the download is written first
    QString serverHost;   // host[:port] of the configuration server

    // The program's "localconfig" beside the executable; a read-only program folder also reads the
    // package's shipped one and keeps downloads in the user's cache folder (platform/machine/places.h).
    static IntegrityPlaces defaults();
};

struct InvalidFile
{
    QString name;
    QString original; // from the configuration
    QString current;  // computed now; empty when the file cannot be read
};

class IntegrityCheck
{
public:
    IntegrityCheck();

    void setPlaces(const IntegrityPlaces& places) { m_places = places; }
    // Told how the hashing goes while a check runs (on the checking thread).
    void setProgress(DigestProgress progress) { m_progress = std::move(progress); }
    const IntegrityPlaces& places() const { return m_places; }

    // The folder check. False only when the configuration cannot be loaded; the result lists are
    // emptied first in every case, so a failed check never shows an earlier folder's findings.
    // `stop` is polled between files; a stopped check keeps what it found so far.
    bool checkFolder(const QString& root, const std::function<bool()>& stop = {});

    // Loads the configuration for a checked folder: Launcher.xml one folder up names the
    // version; the configuration comes from a "localconfig" folder, else from the server (a
    // download that `stop` or its deadline on the clock, kConfigDeadlineMs, cuts short).
    bool loadConfig(const QString& root, const std::function<bool()>& stop = {});

    // A configuration is a small file: its download gets a minute, not an installer's hour.
    static constexpr std::uint32_t kConfigDeadlineMs = 60000;

    const QString& version() const { return m_version; }
    const std::vector<IntegrityEntry>& config() const { return m_config; }
    const QList<InvalidFile>& invalidFiles() const { return m_invalid; }
    const QStringList& notInConfig() const { return m_notInConfig; }
    const QStringList& lostFiles() const { return m_lost; }
    const QStringList& foundFiles() const { return m_found; }
    // Files missing or differing: the installation is not complete.
    bool isIncomplete() const { return !m_invalid.isEmpty() || !m_lost.isEmpty(); }

    // Whole relative names the check never reports (files directly in the checked folder).
    static bool isIgnored(const QString& name);

private:
    bool fetchConfig(const QString& fileName, QString& path, const std::function<bool()>& stop);

    IntegrityPlaces m_places;
    DigestProgress m_progress;
    QString m_version;
    std::vector<IntegrityEntry> m_config;
    QList<InvalidFile> m_invalid;
    QStringList m_notInConfig;
    QStringList m_lost;
    QStringList m_found;
};

// The labels of the report, translated by the class that shows it.
struct IntegrityLabels
{
    QString invalidHead;     // "Invalid files are as follow:"
    QString fileName;        // "File Name:"
    QString oriMd5;          // "OriMd5:"
    QString curMd5;          // "CurMd5:"
    QString notInConfigHead; // "The following files are not in the config file:"
    QString lostHead;        // "The following files are lost in your kivo:"
    QString allRight;        // "All files in the folder which you select are right!"
    QString noConfig;        // "Input path do not exist!"
};

// The report of the last check. allRight is set when every file was right.
QString integrityReport(const IntegrityCheck& check, bool folderOk, const IntegrityLabels& labels,
                        bool* allRight = nullptr);

} // namespace kivo::diag
