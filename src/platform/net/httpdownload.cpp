#include "platform/net/httpdownload.h"

#include "platform/base/fsutil.h"
#include "platform/base/syshelpers.h"
#include "zozurired/encryption.h"
#include "zozurired/text.h"

#include <cstdio>

namespace kivo {

HttpDownloader::HttpDownloader(std::string targetDir) : m_dir(fsutil::withSlash(std::move(targetDir))) {}

namespace {

bool writeBytes(const std::string& path, const CMemBuffer& buffer)
{
    std::FILE* f = std::fopen(path.c_str(), "wb"); // an existing file is truncated
    if (!f)
        return false;
    bool ok = buffer.size() == 0 || std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

bool HttpDownloader::downloadFile(const std::string& url, DownloadResult* result)
{
    CMemBuffer buffer(m_maxBytes);
    CSyncHttpSock sock;
    sock.setTimeouts(m_timeouts);
    sock.setStop(m_stop);
    bool ok = sock.downloadToMem(url.c_str(), &buffer);
    m_lastStatus = sock.status();
    m_lastError = sock.lastError();

    // The name comes from outside: a name that is empty or walks up is not a file of ours.
    const std::string name = fileNameFromUrl(url);
    if (m_dir.empty() || name.empty() || name == "." || name == "..") {
        m_lastOk = false;
        return false;
    }
    const std::string target = m_dir + name;
    const bool written = writeBytes(target, buffer);
    if (written)
        m_written.insert(target);
    // A file that could not be written is a failed download, whatever arrived.
    ok = ok && written;
    m_lastOk = ok;
    if (ok && result) {
        result->size = buffer.size();
        std::wstring digest; // the maker's library speaks wide text
        ZoZurired::encryption::MD5CryptW(buffer.data(), static_cast<unsigned>(buffer.size()), digest);
        result->md5 = ZoZurired::text::toNarrowString(digest);
        result->path = target;
    }
    return ok;
}

} // namespace kivo
