/*
 * Implements the default-browser lookup and the hosts-file scan. lookUpDefaultBrowser runs a fixed
 * chain, registry value, then command-line split, then variable expansion, and its status records
 * how far it got; defaultBrowserFileName and browserProgramExists both start from that lookup.
 * isSuspiciousHostsLine judges one whole line, while HostsScanner applies the same rule to bytes
 * fed in chunks of any size, carrying the line's start state and a short tail between calls.
 * checkHostsFile and suspiciousHostsLines read the file in 64 KiB blocks through that scanner.
 */
#include "diagnose/browserhosts.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/formats/cmdline.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"

#include <array>
#include <fstream>

namespace kivo::diag {

namespace {

constexpr std::array<std::string_view, 2> kMakerNames = {"kivo", "velmor"};
// The scanner keeps one byte fewer than this, enough for a name split between two chunks to be
// found.
constexpr std::size_t kLongestName = 6;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool containsMakerName(std::string_view text)
{
    for (std::string_view name : kMakerNames) {
        if (text.find(name) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

BrowserLookup lookUpDefaultBrowser()
{
    BrowserLookup result;
    const registry::Lookup found = registry::lookup(kHttpCommandKey, "");
    // A missing key or unreadable registry leaves NoKey; any later failure reports at least
    // NoValue, each step raising the status one stage.
    if (found.status == registry::Status::NoKey || found.status == registry::Status::Unreadable)
        return result;
    result.status = BrowserLookup::Status::NoValue;
    if (found.status != registry::Status::Found || found.data.empty())
        return result;
    // Counted in characters: a value of 1022 characters with multi-byte text passes although its
    // UTF-8 form is longer.
    if (text::utf8Length(found.data) > kHttpCommandMaxChars)
        return result;
    result.status = BrowserLookup::Status::NoProgram;
    const std::vector<std::string> args = cmdline::commandLineToArgv(found.data);
    if (args.empty() || args.front().empty())
        return result;
    const std::optional<std::string> expanded =
        cmdline::expandEnvironmentStrings(args.front(), winpath::environmentLookup, kExpandMaxChars);
    if (!expanded || expanded->empty())
        return result;
    result.status = BrowserLookup::Status::Found;
    result.program = *expanded;
    return result;
}

std::string defaultBrowserFileName()
{
    const BrowserLookup lookup = lookUpDefaultBrowser();
    if (lookup.status != BrowserLookup::Status::Found)
        return {};
    // A program with no separator is returned whole; one ending in a separator gives an empty
    // name.
    const std::size_t cut = lookup.program.find_last_of("\\/");
    return cut == std::string::npos ? lookup.program : lookup.program.substr(cut + 1);
}

bool browserProgramExists(const BrowserLookup& lookup)
{
    if (lookup.status != BrowserLookup::Status::Found)
        return false;
    const std::string path = winpath::toHostPath(lookup.program);
    return !path.empty() && (fsutil::isFile(path) || fsutil::isDir(path));
}

bool isSuspiciousHostsLine(std::string_view line)
{
    std::size_t begin = 0;
    while (begin < line.size() && isSpace(line[begin]))
        ++begin;
    // Blank lines and lines whose first non-space byte is '#' are never suspicious, even if a name
    // follows.
    if (begin == line.size() || line[begin] == '#')
        return false;
    return containsMakerName(line.substr(begin));
}

void HostsScanner::feed(std::string_view bytes)
{
    // Once suspicious, the rest of the input is ignored, since the answer cannot change.
    while (!bytes.empty() && !m_suspicious) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            // A part without a newline continues the current line, whose state is kept for the
            // next feed.
            feedLine(bytes, false);
            return;
        }
        feedLine(bytes.substr(0, end), true);
        bytes.remove_prefix(end + 1);
    }
}

void HostsScanner::feedLine(std::string_view part, bool ends)
{
    // The first non-blank byte may come only in a later chunk; until then leading blanks are
    // dropped and the line stays unclassified.
    if (!m_lineStarted) {
        std::size_t begin = 0;
        while (begin < part.size() && isSpace(part[begin]))
            ++begin;
        if (begin < part.size()) {
            m_lineStarted = true;
            m_lineIsComment = part[begin] == '#';
        }
        part.remove_prefix(begin);
    }
    if (m_lineStarted && !m_lineIsComment) {
        // Search the kept tail of the line together with this part, then keep only enough of the
        // end to find a name that the next chunk completes.
        std::string window = m_tail;
        window.append(part);
        if (containsMakerName(window))
            m_suspicious = true;
        // Keeps kLongestName - 1 = 5 bytes: a chunk ending "velmo" and the next starting "r" join
        // into "velmor"; a window under 6 bytes is kept whole.
        m_tail = window.size() >= kLongestName ? window.substr(window.size() - (kLongestName - 1)) : window;
    }
    // A line end resets the line state but not m_suspicious, which holds for the scanner's life.
    if (ends) {
        m_lineStarted = false;
        m_lineIsComment = false;
        m_tail.clear();
    }
}

HostsResult checkHostsFile(const std::string& path)
{
    if (path.empty() || !fsutil::isFile(path))
        return HostsResult::Unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return HostsResult::Unreadable;
    HostsScanner scanner;
    std::array<char, 64 * 1024> buffer{};
    while (in && !scanner.suspicious()) {
        in.read(buffer.data(), buffer.size());
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    // End of file sets eof and fail but not bad, so only a real read error reports Unreadable.
    if (in.bad())
        return HostsResult::Unreadable;
    return scanner.suspicious() ? HostsResult::Suspicious : HostsResult::Default;
}

std::vector<std::string> suspiciousHostsLines(const std::string& path, std::size_t maxLines)
{
    std::vector<std::string> found;
    if (path.empty() || !fsutil::isFile(path))
        return found;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return found;
    // One scanner per line, so a line of any length is judged in bounded memory; only its start
    // is kept to be shown.
    HostsScanner line;
    std::string shown;
    const auto endLine = [&] {
        // Runs at each newline and once after the last block; for a file ending in a newline that
        // last call sees an empty line, which is not suspicious.
        if (line.suspicious() && found.size() < maxLines) {
            std::size_t begin = 0;
            std::size_t end = shown.size();
            // Trims both ends of the kept start of the line before it is shown.
            while (begin < end && (isSpace(shown[begin]) || shown[begin] == '\r'))
                ++begin;
            while (end > begin && (isSpace(shown[end - 1]) || shown[end - 1] == '\r'))
                --end;
            found.push_back(shown.substr(begin, end - begin));
        }
        line = HostsScanner();
        shown.clear();
    };
    std::array<char, 64 * 1024> buffer{};
    // Reading stops as soon as maxLines lines are found.
    while (in && found.size() < maxLines) {
        in.read(buffer.data(), buffer.size());
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const std::size_t newline = chunk.find('\n');
            // With no newline, npos takes the whole rest of the chunk as part of the current line.
            const std::string_view part = chunk.substr(0, newline);
            line.feed(part);
            // shown keeps at most 200 bytes of the line, while the scanner still sees all of it.
            if (shown.size() < kShownHostsLineBytes)
                shown.append(part.substr(0, kShownHostsLineBytes - shown.size()));
            if (newline == std::string_view::npos)
                break;
            endLine();
            chunk.remove_prefix(newline + 1);
        }
    }
    endLine();
    return found;
}

} // namespace kivo::diag
