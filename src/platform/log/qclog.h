#pragma once
// The diagnostic log: one line per event, appended to "<executable path>.qc.log", or to the file a
// program names with setInstancePath() before its first line (a read-only program folder logs to
// the user's state folder, see platform/machine/places.h).
//
//   2026-12-12 13:22:10 123 Pid =  4711, Tid =  4712 ---- message (func: Class::method, line: 42, file:
//   src/x.cpp)\r\n
//
// Writers in every thread and every process that logs to the same file are serialised by an
// exclusive lock on the file around "append, flush". A message of 10240 characters or more is
// dropped whole. Text that comes from outside (file names, client replies) must be logged through
// "%s", never used as the format; the QC_LOG_TEXT macro does that.
#include <cstdarg>
#include <string>

namespace kivo {

class CQcLog
{
public:
    static constexpr int kMaxMessage = 10240;
    static constexpr int kMaxLine = 12387;

    // The process-wide log: beside the executable unless setInstancePath() named another file.
    static CQcLog& instance();
    // Names the process-wide log's file; its folder is created when missing. False, and nothing
    // changes, once the log is open (the first line decides the file for the whole run).
    static bool setInstancePath(const std::string& path);

    // A log on an explicit file (tests, tools).
    explicit CQcLog(const std::string& path);
    virtual ~CQcLog();
    CQcLog(const CQcLog&) = delete;
    CQcLog& operator=(const CQcLog&) = delete;

    bool write(const char* file, const char* func, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    bool writeV(const char* file, const char* func, int line, const char* format, va_list args)
        __attribute__((format(printf, 5, 0)));
    bool writeW(const char* file, const char* func, int line, const wchar_t* format, ...);
    bool writeWV(const char* file, const char* func, int line, const wchar_t* format, va_list args);

    // False when buf is null, capacity < 1 or no file is open; else copies the path (cut to fit).
    bool getLogPath(char* buf, int capacity) const;
    const std::string& logPath() const { return m_path; }

    // Appends an already formatted text.
    bool rawWrite(const char* text);

    // The line for the given fields (exposed for tests of the layout).
    static std::string formatLine(int year, int month, int day, int hour, int minute, int second, int ms,
                                  int pid, int tid, const std::string& message, const char* func, int line,
                                  const char* file);

private:
    int m_fd = -1;
    std::string m_path;
};

// A log site: holds where the call is made, for code that logs several times from one place.
struct CQcLogSite
{
    const char* file;
    const char* func;
    int line;
    bool log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    bool logW(const wchar_t* format, ...) const;
};

// "bool ClickHandler::_zipFile(const QStringList&)" -> "ClickHandler::_zipFile".
std::string qualifiedFunctionName(const char* prettyFunction);
} // namespace kivo

#define QC_LOG(...)                                                                                          \
    ::kivo::CQcLog::instance().write(__FILE__, ::kivo::qualifiedFunctionName(__PRETTY_FUNCTION__).c_str(),   \
                                     __LINE__, __VA_ARGS__)
#define QC_LOG_TEXT(text) QC_LOG("%s", (text))
