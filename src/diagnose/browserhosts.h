#pragma once
// The default-browser and hosts-file checks as plain functions; the worker's slots only run them,
// log the cause of a failure and word the result.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::diag {

// The http handler's command: the default value of this key.
inline constexpr const char* kHttpCommandKey = "HKEY_CLASSES_ROOT\\http\\shell\\open\\command";
// The value is read into 1023 wide characters with the NUL; a longer one does not fit and is read
// as a failure, as the query then fails. Characters, not UTF-8 bytes, count.
inline constexpr std::size_t kHttpCommandMaxChars = 1022;
// ExpandEnvironmentStringsW's buffer of 1023 characters, without the NUL.
inline constexpr std::size_t kExpandMaxChars = 1022;

struct BrowserLookup
{
    enum class Status {
        Found,     // program holds the expanded first argument
        NoKey,     // the key is missing (or the registry cannot be read)
        NoValue,   // the default value is missing, empty or too long
        NoProgram, // no argument, or an empty or unexpandable first one
    };
    Status status = Status::NoKey;
    std::string program; // Windows form, e.g. C:\Program Files\Internet Explorer\iexplore.exe
};

// Reads the http handler's command, splits it as a command line and expands variables in its
// first argument.
BrowserLookup lookUpDefaultBrowser();

// The program's file name: the part after the last "\" (or "/", for commands of this system)
// of the looked-up program; empty when there is none.
std::string defaultBrowserFileName();

// Whether the looked-up program exists on this machine (its Windows path mapped by
// winpath::toHostPath).
bool browserProgramExists(const BrowserLookup& lookup);

// The hosts-file line rule, shared with the hosts repair: trimmed of white space, an empty line
// or one starting with "#" is a comment; any other line containing "kivo" or "velmor"
// (case-sensitive, anywhere in the line) redirects the maker's hosts.
bool isSuspiciousHostsLine(std::string_view line);

// The same rule over a stream of bytes, one chunk at a time, so a file of any size and any line
// length is checked in bounded memory.
class HostsScanner
{
public:
    void feed(std::string_view bytes);
    // True once a suspicious line has been seen (its end need not have been fed).
    bool suspicious() const { return m_suspicious; }

private:
    void feedLine(std::string_view part, bool ends);
    bool m_suspicious = false;
    bool m_lineStarted = false; // a non-blank byte of the current line has been seen
    bool m_lineIsComment = false;
    std::string m_tail; // the last bytes of the current line, for a name split between chunks
};

enum class HostsResult { Default, Suspicious, Unreadable };

// Reads the file line by line and stops at the first suspicious line.
HostsResult checkHostsFile(const std::string& path);

// The suspicious lines themselves (trimmed, each cut to kShownHostsLineBytes), the first maxLines
// of them, for the user to see what redirects the maker's hosts. Empty when the file cannot be read.
inline constexpr std::size_t kShownHostsLineBytes = 200;
std::vector<std::string> suspiciousHostsLines(const std::string& path, std::size_t maxLines);

} // namespace kivo::diag
