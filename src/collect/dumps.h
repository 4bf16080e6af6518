#pragma once
// Dump capture: minidumps of chosen processes in the output folder, named so that they can be
// told apart and cleaned up, and the dump package that carries them to support together with the
// client's two main logs and the system description ("config.txt").
//
// Dump name: <image base>_<pid>_<account id>_<yyyyMMdd>_<hhmmsszzz>.dmp, written under this name
// and then renamed with "_<hhmmss>" (the time the dump was finished) before ".dmp", e.g.
// Kivo_4242_123456_20140521_093005123_093007.dmp.
#include "platform/os/process.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo::collect {

// Dump-type indexes the tool uses.
inline constexpr int kMiniDumpType = 3;
inline constexpr int kFullDumpType = 4;

// Package tags.
inline constexpr char kTimeoutTag[] = "TIMEOUT";
inline constexpr char kCpuHighTag[] = "CPUHIGH";
inline constexpr char kCatchTag[] = "CATCH";
// "catch dmp" takes five dumps with pauses of 5, 2, 5, 2 and 5 seconds after them.
inline constexpr int kCatchDumpCount = 5;
inline constexpr std::uint32_t kCatchDumpPausesMs = 19000;

// Writes one dump (file, process id, dump-type index); the machine's writer unless a test sets
// another.
// The writer receives the process as it was listed; the machine's writer refuses it when its pid
// has been taken by another process since.
using DumpWriter =
    std::function<bool(const std::string& file, const proc::ProcessIdentity& who, int typeIndex)>;

// "yyyyMMddhhmmsszzz" of the clock's local time.
QString dumpStamp();
// The name a dump is written under (stamp: "yyyyMMddhhmmsszzz").
QString dumpFileName(const QString& baseName, unsigned pid, unsigned accountId, const QString& stamp);
// The final name: "_" + hhmmss inserted before ".dmp".
QString finishedDumpName(const QString& fileName, const QString& hhmmss);
// "KIVO_DUMP_" + tag + "_" + yyyyMMdd + "_" + hhmmsszzz + ".zip".
QString dumpPackageName(const QString& tag, const QString& stamp);
// Whether a file name is a dump of the process whose id is idText: the part after the first "_"
// begins with idText + "_" and the name ends with ".dmp" (case-sensitive).
bool isDumpOf(const QString& fileName, const QString& idText);

// The dump routines of one worker: its dump set, dump type, dump list, account map and last
// package. The account map is written by the GUI thread while the worker may read it, so it is
// kept under a lock; everything else belongs to the worker's thread.
class DumpCapture
{
public:
    // outputFolder and dataDir end in "/"; dataDir is the client's data folder (empty = unknown).
    DumpCapture(QString outputFolder, QString dataDir);

    void setWriter(DumpWriter writer) { m_writer = std::move(writer); }

    std::set<unsigned> m_dumpSet; // processes to dump at the next catchDmp()
    // Each dump-set process as first listed since the set was chosen: a later round whose
    // listing shows another process under the id does not dump it.
    std::map<unsigned, proc::ProcessIdentity> m_listed;
    int m_dumpType = kMiniDumpType;
    QStringList m_dumpList; // dumps written since the list was emptied, then the package extras
    QString m_lastDumpPackage;

    void setAccountMap(const QMap<unsigned, unsigned>& map);
    QMap<unsigned, unsigned> accountMap() const;

    // Dumps every process of the dump set, in ascending id order, with the current dump type;
    // appends each finished dump's final path to the dump list. Returns the dumps written.
    int catchDmp();
    // The same with an explicit process list (tests; null = take a snapshot).
    int catchDmp(const std::optional<std::vector<proc::ProcessEntry>>& snapshot);

    // Appends the two client logs and "config.txt" to the dump list, zips the list into a new
    // package in the output folder (remembered as the last package) and deletes "config.txt".
    // Returns the package path; empty when the package could not be written (a full disk): then
    // no file of it stays, the last package is empty and "config.txt" is kept with the dumps.
    QString packDumps(const QString& tag);

    // Deletes the dumps of one process (by its id text) from the output folder, packed or not.
    // Returns how many were deleted.
    int removeDumps(const QString& idText);

    const QString& outputFolder() const { return m_outputFolder; }
    void setOutputFolder(const QString& folder) { m_outputFolder = folder; }

private:
    QString m_outputFolder;
    QString m_dataDir;
    DumpWriter m_writer;
    mutable std::mutex m_accountMutex;
    QMap<unsigned, unsigned> m_accounts;
};

// The "catch dmp" run: five dump rounds of the targets with pauses of 5, 2, 5, 2, 5 seconds;
// with fullPattern the rounds take types 4, 3, 3, 3, 4, else kind every time. writeConfig runs
// before each round (the system description the package carries). Then the "CATCH" package is
// made and the targets' dumps are removed. stop cuts the pauses short and skips the rounds left
// (the package is still made of what was taken). False when the package could not be written:
// the dumps then stay in the output folder.
bool runCatchDump(DumpCapture& capture, const std::set<unsigned>& targets, int kind, bool fullPattern,
                  const std::function<void()>& writeConfig, const std::function<bool()>& stop);

} // namespace kivo::collect
