#pragma once
// The file download of the file-system handler: fetches a URL straight to a file in the handler's
// data folder when it arrives whole (or, for the download check, also when not).
#include "platform/net/http.h"

#include <set>
#include <string>

namespace kivo {

// The name a URL's file is saved under: the last path part without query or fragment,
// percent-decoded; empty when that is no plain file name ("", ".", "..", or one holding a slash,
// a backslash or a NUL once decoded).
std::string savedFileName(const std::string& url);

// Filled only when a download succeeds.
struct DownloadResult
{
    unsigned long long size = 0;
    std::string md5; // lower-case hexadecimal
    std::string path;
};

class HttpDownloader
{
public:
    // targetDir: the folder the files are written to (ends in "/" or gets one).
    explicit HttpDownloader(std::string targetDir);

    // GET url into targetDir + savedFileName(url), streamed to disk. A failed download writes
    // nothing (what stood at the name stays as it was), unless setKeepFailedFile asks for what
    // arrived. True (and the download-ok flag) only for a complete body that was also written out.
    bool downloadFile(const std::string& url, DownloadResult* result = nullptr);
    // The download check shows what a failed download left: an empty or partial file.
    void setKeepFailedFile(bool keep) { m_keepFailed = keep; }

    bool lastDownloadOk() const { return m_lastOk; }
    const std::set<std::string>& writtenFiles() const { return m_written; }
    const std::string& targetDir() const { return m_dir; }
    // The status and error of the last download's request.
    int lastStatus() const { return m_lastStatus; }
    unsigned lastError() const { return m_lastError; }

    void setTimeouts(const HttpTimeouts& t) { m_timeouts = t; }
    // The largest body taken; a larger one fails the download. Disk, not memory, holds it.
    static constexpr unsigned long long kDefaultMaxFileBytes = 4ull << 30;
    void setMaxBytes(unsigned long long maxBytes) { m_maxBytes = maxBytes; }
    // Asked while a download runs; true ends it as failed (the task's thread is asked to stop).
    void setStop(HttpStop stop) { m_stop = std::move(stop); }

private:
    std::string m_dir;
    bool m_lastOk = false;
    int m_lastStatus = 0;
    unsigned m_lastError = 0;
    std::set<std::string> m_written;
    HttpTimeouts m_timeouts = defaultHttpTimeouts();
    HttpStop m_stop;
    unsigned long long m_maxBytes = kDefaultMaxFileBytes;
    bool m_keepFailed = false;
};

} // namespace kivo
