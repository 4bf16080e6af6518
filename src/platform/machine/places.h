#pragma once
// Where the program's own files live: the diagnostic log, the integrity configurations
// ("localconfig") and the business host list ("iplist.txt").
//
// They sit beside the program while its folder can be written and is the user's own (a portable
// copy, the demo machine, the build tree), exactly as the program has always kept them. A system
// install's folder (belongsToSystem), one that cannot be written, or any folder while the program
// runs with raised rights (root never writes beside a program) makes each fall back to the XDG
// folders of the user the process runs as:
//   diagnostic log      $XDG_STATE_HOME/kivodiagnose/<program>.qc.log
//   localconfig         read from the program's own localconfig, then the package's shipped one,
//                       then $XDG_CACHE_HOME/kivodiagnose/localconfig/, where downloads are kept
//   iplist.txt          the program's own, else $XDG_CONFIG_HOME/kivodiagnose/iplist.txt, else the
//                       package's shipped default
// Every reader asks here, so the rule lives in one place; each asks anew, except the diagnostic
// log, which is placed once at start. Folder paths end in "/"; an empty path means the place is
// unknown.
#include <optional>
#include <string>
#include <vector>

namespace kivo::places {

struct Layout
{
    std::string programDir;  // folder of the running program
    std::string programName; // its file name
    bool programDirWritable = true;
    bool programDirOfSystem = false; // belongsToSystem, or a run with raised rights
    bool raisedRights = false;       // the run has rights its invoking user has not
    std::string dataDir;   // the package's read-only data (<prefix>/share/kivodiagnose/), when present
    std::string stateDir;  // $XDG_STATE_HOME/kivodiagnose/
    std::string cacheDir;  // $XDG_CACHE_HOME/kivodiagnose/
    std::string configDir; // $XDG_CONFIG_HOME/kivodiagnose/

    // True when the places above take over from the program folder.
    bool fallsBack() const { return !programDirWritable || programDirOfSystem; }
    std::string logDir() const;
    std::string logPath() const;
    // "localconfig" folders to look in, in order, and the one a downloaded configuration is kept in.
    std::vector<std::string> localConfigReadDirs() const;
    std::string localConfigKeepDir() const;
    // iplist.txt files to try, in order.
    std::vector<std::string> ipListCandidates() const;
    // One line for the diagnostic log naming the folders taken over; empty while nothing falls back.
    std::string fallbackNote() const;
};

// Whether a program folder belongs to the system rather than to the user the tool acts for: below
// one of the system's program folders (os::systemProgramFolders), of an owner that cannot be read,
// or owned by anyone but the acting user.
bool belongsToSystem(const std::string& programDir, std::optional<unsigned> owner, unsigned actingUser);
// The same for a folder on this machine and the user the tool acts for.
bool belongsToSystem(const std::string& programDir);

// The layout of the running program in the current environment.
Layout current();

// Tests: take another folder as the program's own ("" goes back to the real one).
void setProgramDirForTests(const std::string& dir);

// Shorthands over current().
std::string programDir();
std::string programDataDir();
struct LocalConfigDirs
{
    std::vector<std::string> read; // looked in, in order
    std::string keep;              // where a downloaded configuration is kept
};
LocalConfigDirs localConfigDirs();
// The first existing candidate; when none exists, the one beside the program.
std::string ipListPath();

} // namespace kivo::places
