#include "repair/restore.h"

#include "diagnose/browserhosts.h"
#include "platform/base/text.h"
#include "platform/log/qclog.h"
#include "platform/machine/osinfo.h"
#include "platform/machine/registry.h"
#include "platform/machine/winpath.h"
#include "platform/os/durablefile.h"

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace kivo::repair {

namespace {

// The registration's text buffer holds 520 characters; a longer command would be cut.
constexpr std::size_t kMaxCommandChars = 520;
// The hosts file is read whole; a larger one is not a hosts file we rewrite.
constexpr std::size_t kMaxHostsBytes = 64u * 1024 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

void appendLine(std::string& out, std::string_view line)
{
    if (diag::isSuspiciousHostsLine(line)) {
        out += '#';
        out += trimmed(line);
    } else {
        out += line;
    }
    out += '\n';
}

bool replaceDurably(const std::string& path, const std::string& data)
{
    return os::writeFileDurably(path, data, os::PlaceMode::Replace) == os::PlaceResult::Written;
}

} // namespace

std::string browserCommandFor(const std::string& iePath)
{
    return "\"" + iePath + "\" \"%1\"";
}

bool writeBrowserCommand()
{
    // Registry values hold Windows paths: the Program Files folder as Windows names it.
    const std::optional<std::string> programFiles = winpath::machineVariable("ProgramFiles");
    std::string hostPath;
    if (!programFiles || !ieExecutablePath(hostPath))
        return false;
    const std::string command = browserCommandFor(*programFiles + "\\Internet Explorer\\iexplore.exe");
    if (text::utf8Length(command) > kMaxCommandChars)
        return false;
    const registry::WriteResult written = registry::write(diag::kHttpCommandKey, "", command);
    if (written != registry::WriteResult::Written) {
        QC_LOG("registry write failed: %s", registry::describe(written));
        return false;
    }
    return true;
}

std::string commentOutSuspiciousLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1); // read in text mode: CR LF is a line end
        appendLine(out, line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

HostsRestore restoreHostsFile(const std::string& hostsPath)
{
    // A hosts file that is a link (some systems keep the real file elsewhere) stays a link: the
    // file it leads to is rewritten, keeping its owner and mode.
    std::error_code ec;
    std::string target = hostsPath;
    if (fs::is_symlink(fs::symlink_status(hostsPath, ec))) {
        const fs::path resolved = fs::canonical(hostsPath, ec);
        if (ec)
            return HostsRestore::Unreadable;
        target = resolved.string();
    }
    // Read without waiting: a FIFO in its place is no hosts file.
    std::string old;
    os::FileStamp stamp;
    if (os::readFileStamped(target, kMaxHostsBytes, old, stamp) != os::ReadResult::Read)
        return HostsRestore::Unreadable;
    const std::string updated = commentOutSuspiciousLines(old);

    // The backup takes the old file under a second name (an existing, older backup is kept), so
    // hosts itself never goes missing on the way. It is a real file, never a second link.
    const std::string backup = hostsPath + ".bak";
    if (fs::symlink_status(backup, ec).type() == fs::file_type::not_found) {
        fs::create_hard_link(target, backup, ec);
        if (ec && fs::symlink_status(backup, ec).type() == fs::file_type::not_found)
            os::writeFileDurably(backup, old, os::PlaceMode::NewOnly); // no hard links here: a copy
    }
    return replaceDurably(target, updated) ? HostsRestore::Restored : HostsRestore::WriteFailed;
}

} // namespace kivo::repair
