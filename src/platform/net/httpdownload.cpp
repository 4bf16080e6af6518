#include "platform/net/httpdownload.h"

#include "platform/base/fsutil.h"
#include "platform/base/syshelpers.h"
#include "platform/os/safewrite.h"
#include "zozurired/encryption.h"
#include "zozurired/text.h"

namespace kivo {

HttpDownloader::HttpDownloader(std::string targetDir) : m_dir(fsutil::withSlash(std::move(targetDir))) {}

namespace {

// What stood at the name (an earlier download, or a link or FIFO someone planted) is replaced by a
// new file of ours alone, never written through.
bool writeBytes(const std::string& path, const CMemBuffer& buffer)
{
    return os::replaceWithNewFile(path, buffer.data(), buffer.size());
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
    if (!ok && !m_keepFailed) {
        m_lastOk = false;
        return false; // a cut or refused download is no file of anyone's
    }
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
