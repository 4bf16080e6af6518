#pragma once
// The file download of the file-system handler: fetches a URL into memory and stores it in the
// handler's data folder when it arrived whole (or, for the download check, also when not).
#include "platform/net/http.h"

#include <set>
#include <string>

namespace kivo {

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

    // GET url; writes the received bytes to targetDir + the URL's file name. A failed download
    // writes nothing (what stood at the name stays as it was), unless setKeepFailedFile asks for
    // what arrived. True (and the download-ok flag) only for a complete body that was also
    // written out.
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
    void setMaxBytes(std::size_t maxBytes) { m_maxBytes = maxBytes; }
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
    std::size_t m_maxBytes = CMemBuffer::kDefaultMaxSize;
    bool m_keepFailed = false;
};

} // namespace kivo
