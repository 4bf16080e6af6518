/*
 * Keeps one append-only log file per process and writes each event as a single line. The path can
 * be set with setInstancePath only until instance() first runs; that call opens the file once and
 * keeps it open until process exit. Each write formats the message and stamps it with local time,
 * process and thread ids, and the calling function, line and file. The line is then appended under
 * a process-wide mutex and the file lock that lockedAppend takes. CQcLogSite carries a call site's
 * file, function and line to the shared instance.
 */
#include "platform/log/qclog.h"

#include "platform/base/fsutil.h"
#include "platform/os/environment.h"
#include "platform/os/filelock.h"
#include "platform/os/localtime.h"
#include "platform/os/privatefiles.h"
#include "zozurired/text.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

namespace kivo {

namespace {

// A missing or empty name prints as "Null", so every line keeps the same shape.
const char* orNull(const char* s)
{
    return (s && *s) ? s : "Null";
}

} // namespace

namespace {

std::mutex g_instanceMutex;
bool g_instanceOpen = false;
std::string g_instancePath;

// Marks the instance as opened under the same mutex setInstancePath takes, so any path set after
// this point is refused. The default path sits beside the executable and no folders are made for
// it. A chosen path gets its parent folders, unless its only slash is the leading one.
std::string takeInstancePath()
{
    std::lock_guard lock(g_instanceMutex);
    g_instanceOpen = true;
    if (g_instancePath.empty())
        return kivo::os::executablePath() + ".qc.log";
    const std::size_t slash = g_instancePath.rfind('/');
    if (slash != std::string::npos && slash > 0)
        kivo::fsutil::makeDirs(g_instancePath.substr(0, slash));
    return g_instancePath;
}

} // namespace

bool CQcLog::setInstancePath(const std::string& path)
{
    std::lock_guard lock(g_instanceMutex);
    if (g_instanceOpen)
        return false;
    g_instancePath = path;
    return true;
}

CQcLog& CQcLog::instance()
{
    // Lives until process exit; the first use is main's "start..." line.
    static CQcLog log(takeInstancePath());
    return log;
}

CQcLog::CQcLog(const std::string& path)
{
    // An empty path opens nothing, and so does the bare ".qc.log" that the default yields when the
    // executable path is empty. m_path is set only when the open succeeded, so getLogPath reports
    // only a file that is really open.
    if (path.empty() || path == ".qc.log")
        return;
    m_fd = kivo::os::openForAppend(path);
    if (m_fd >= 0)
        m_path = path;
}

CQcLog::~CQcLog()
{
    kivo::os::closeFile(m_fd);
    m_fd = -1;
    m_path.clear();
}

// Returns an empty string when the line would not fit in kMaxLine, so an over-long event is
// dropped rather than cut, and callers return false.
std::string CQcLog::formatLine(int year, int month, int day, int hour, int minute, int second, int ms,
                               int pid, int tid, const std::string& message, const char* func, int line,
                               const char* file)
{
    // One event, one line: a control character in a logged text (a folder name with CR LF in it,
    // a client's reply) would end the line early and let the rest pose as a line of its own.
    std::string text = message;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    std::vector<char> buf(kMaxLine);
    int n = std::snprintf(
        buf.data(), buf.size(),
        "%04d-%02d-%02d %02d:%02d:%02d %03d Pid = %5d, Tid = %5d ---- %s (func: %s, line: %d, "
        "file: %s)\r\n",
        year, month, day, hour, minute, second, ms, pid, tid, text.c_str(), orNull(func), line, orNull(file));
    if (n <= 0 || n >= static_cast<int>(buf.size()))
        return {};
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

static bool emitLine(CQcLog& log, const char* file, const char* func, int line, const std::string& message)
{
    const kivo::os::LocalTime t = kivo::os::localTimeNow();
    std::string text = CQcLog::formatLine(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                                          kivo::os::currentProcessId(), kivo::os::currentThreadId(), message,
                                          func, line, file);
    if (text.empty())
        return false;
    return log.rawWrite(text.c_str());
}

// A message that vsnprintf truncates, or that comes out empty, is not logged and the call returns
// false.
bool CQcLog::writeV(const char* file, const char* func, int line, const char* format, va_list args)
{
    if (m_fd < 0 || !format || !*format)
        return false;
    std::vector<char> msg(kMaxMessage);
    int n = std::vsnprintf(msg.data(), msg.size(), format, args);
    if (n <= 0 || n >= kMaxMessage)
        return false;
    return emitLine(*this, file, func, line, std::string(msg.data(), static_cast<std::size_t>(n)));
}

bool CQcLog::write(const char* file, const char* func, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = writeV(file, func, line, format, args);
    va_end(args);
    return ok;
}

bool CQcLog::writeWV(const char* file, const char* func, int line, const wchar_t* format, va_list args)
{
    if (m_fd < 0 || !format || !*format)
        return false;
    std::vector<wchar_t> msg(kMaxMessage);
    int n = std::vswprintf(msg.data(), msg.size(), format, args);
    if (n <= 0 || n >= kMaxMessage)
        return false; // vswprintf reports -1 when the text does not fit
    // The locale's 8-bit encoding; what it cannot carry becomes the replacement character.
    std::string narrow =
        ZoZurired::text::toNarrowString(std::wstring(msg.data(), static_cast<std::size_t>(n)));
    if (narrow.empty())
        return false;
    return emitLine(*this, file, func, line, narrow);
}

bool CQcLog::writeW(const char* file, const char* func, int line, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = writeWV(file, func, line, format, args);
    va_end(args);
    return ok;
}

// Copies at most capacity - 1 bytes and always ends with a NUL, so with capacity 1 the path reads
// as empty. Fails while no file is open.
bool CQcLog::getLogPath(char* buf, int capacity) const
{
    if (!buf || capacity < 1 || m_fd < 0)
        return false;
    std::size_t n = std::min(m_path.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buf, m_path.data(), n);
    buf[n] = '\0';
    return true;
}

bool CQcLog::rawWrite(const char* text)
{
    if (m_fd < 0 || !text || !*text)
        return false;
    // flock keeps other processes out; threads of this one share the lock, so they take turns here.
    static std::mutex threads;
    std::lock_guard lock(threads);
    return kivo::os::lockedAppend(m_fd, text, std::strlen(text));
}

bool CQcLogSite::log(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    bool ok = CQcLog::instance().writeV(file, func, line, format, args);
    va_end(args);
    return ok;
}

bool CQcLogSite::logW(const wchar_t* format, ...) const
{
    va_list args;
    va_start(args, format);
    bool ok = CQcLog::instance().writeWV(file, func, line, format, args);
    va_end(args);
    return ok;
}

// Turns a pretty function signature into its qualified name. "char *kivo::f(int)" is cut at "(" to
// "char *kivo::f", then after the last space to "*kivo::f", then stripped of leading '*' and '&'
// to "kivo::f".
std::string qualifiedFunctionName(const char* pretty)
{
    if (!pretty)
        return {};
    std::string s(pretty);
    // Cut the parameter list at the first "(" that is not part of "operator()".
    std::size_t paren = s.find('(');
    if (paren != std::string::npos)
        s.erase(paren);
    std::size_t space = s.rfind(' ');
    if (space != std::string::npos)
        s.erase(0, space + 1);
    while (!s.empty() && (s.front() == '*' || s.front() == '&'))
        s.erase(0, 1);
    return s;
}

} // namespace kivo
