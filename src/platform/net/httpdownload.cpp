#include "platform/net/httpdownload.h"

#include "platform/base/fsutil.h"
#include "platform/base/text.h"
#include "platform/os/safewrite.h"
#include "zozurired/encryption.h"
#include "zozurired/text.h"

namespace kivo {

HttpDownloader::HttpDownloader(std::string targetDir) : m_dir(fsutil::withSlash(std::move(targetDir))) {}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string savedFileName(const std::string& url)
{
    // The query and fragment name no file.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string raw = text::fileNameFromUrl(path);
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
            name += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
            i += 2;
        } else {
            name += raw[i];
        }
    }
    // The name comes from outside: one that is empty, walks up or, decoded, names another folder
    // is not a file of ours.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return {};
    return name;
}

bool HttpDownloader::downloadFile(const std::string& url, DownloadResult* result)
{
    m_lastOk = false;
    m_lastStatus = 0;
    m_lastError = 0;
    const std::string name = savedFileName(url);
    if (m_dir.empty() || name.empty())
        return false;
    const std::string target = m_dir + name;

    // The body goes to disk as it arrives, under a temporary name, and takes the file's name only
    // when it arrived whole (or, when asked, as whatever arrived), so memory stays small whatever
    // the size and a cut download never looks like a finished one.
    os::NewFile file(target);
    unsigned long long received = 0;
    bool tooLarge = false;
    CSyncHttpSock sock;
    sock.setTimeouts(m_timeouts);
    sock.setStop(m_stop);
    bool ok = file.ok() && sock.downloadTo(url.c_str(), [&](const unsigned char* data, std::size_t size) {
        if (received + size > m_maxBytes) {
            tooLarge = true;
            return false;
        }
        received += size;
        return file.write(data, size);
    });
    m_lastStatus = sock.status();
    m_lastError = tooLarge ? CSyncHttpSock::kErrorBufferFull : sock.lastError();
    if (!ok && !m_keepFailed) {
        file.discard(); // a cut or refused download is no file of anyone's
        return false;
    }
    const bool written = file.commit();
    if (written)
        m_written.insert(target);
    // A file that could not be written is a failed download, whatever arrived.
    ok = ok && written;
    m_lastOk = ok;
    if (ok && result) {
        std::string digest;
        if (!ZoZurired::encryption::GetFileMD5A(ZoZurired::text::toWideString(target), digest)) {
            m_lastOk = false;
            return false;
        }
        result->size = received;
        result->md5 = digest;
        result->path = target;
    }
    return ok;
}

} // namespace kivo
