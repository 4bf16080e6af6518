/*
 * Writes files by creating them exclusively or by replacing a name in one step. NewFile creates a
 * 0600 temporary beside the path and takes writes; commit closes it and renames it over the path.
 * A failure or the destructor discards the temporary instead. replaceWithNewFile wraps that
 * sequence. createFileReplacing and openStream open descriptors for fixed modes and wrap them in
 * stdio streams.
 */
#include "platform/os/safewrite.h"

#include "platform/os/privatefiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kivo::os {

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    // EINTR is retried, and a zero-byte write counts as failure so the loop always ends.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

struct NewFile::Impl
{
    int fd = -1;
};

NewFile::NewFile(std::string path) : m_path(std::move(path)), m_impl(std::make_unique<Impl>())
{
    // An empty path or one ending in '/' leaves the object not ok(), so write and commit then
    // fail.
    if (m_path.empty() || m_path.back() == '/')
        return;
    // mkstemp creates exclusively with mode 0600; the umask can only narrow that.
    std::string pattern = m_path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_impl->fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_impl->fd < 0)
        return;
    // m_temp is set only after creation succeeds, so discard never unlinks a name it did not
    // create.
    m_temp = name.data();
    if (::fchmod(m_impl->fd, S_IRUSR | S_IWUSR) != 0)
        discard();
}

NewFile::~NewFile()
{
    discard();
}

bool NewFile::ok() const
{
    return m_impl->fd >= 0;
}

bool NewFile::write(const void* data, std::size_t size)
{
    return m_impl->fd >= 0 && writeAll(m_impl->fd, static_cast<const char*>(data), size);
}

bool NewFile::commit()
{
    if (m_impl->fd < 0)
        return false;
    const bool closed = ::close(m_impl->fd) == 0;
    // fd is reset before the rename so the discard after a failure does not close it twice.
    m_impl->fd = -1;
    // rename replaces the name itself: a link there is replaced, its target left alone.
    if (closed && ::rename(m_temp.c_str(), m_path.c_str()) == 0) {
        // Clearing m_temp keeps the destructor's discard from unlinking a name that is no longer
        // the temporary.
        m_temp.clear();
        return true;
    }
    discard();
    return false;
}

void NewFile::discard()
{
    if (m_impl->fd >= 0)
        ::close(m_impl->fd);
    m_impl->fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

bool replaceWithNewFile(const std::string& path, const void* data, std::size_t size)
{
    NewFile file(path);
    // On failure the destructor removes the temporary, and path is left untouched.
    return file.write(data, size) && file.commit();
}

int createFileReplacing(const std::string& path)
{
    const int fd = createFileExclusive(path);
    // Only EEXIST leads to removing the name and a second exclusive create; any other error is
    // returned as it is.
    if (fd >= 0 || errno != EEXIST)
        return fd;
    // unlink removes a link itself, never its target.
    if (::unlink(path.c_str()) != 0)
        return -1;
    return createFileExclusive(path);
}

std::FILE* openStream(const std::string& path, StreamMode mode)
{
    int fd = -1;
    const char* how = "rb";
    switch (mode) {
    case StreamMode::CreateNew:
        fd = createFileExclusive(path);
        how = "wb";
        break;
    case StreamMode::CreateReplacing:
        fd = createFileReplacing(path);
        how = "wb";
        break;
    case StreamMode::ReadExisting:
        fd = openRegularFileForRead(path);
        break;
    case StreamMode::UpdateExisting: {
        // Uses the same non-blocking open and regular-file check as reading, with write access and
        // no creation.
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        how = "r+b";
        struct stat st
        {
        };
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            errno = EINVAL;
        }
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        break;
    }
    }
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, how);
    if (!f) {
        const int saved = errno;
        ::close(fd);
        // Only a file created here is removed when no stream can wrap it; existing files are kept.
        if (mode == StreamMode::CreateNew || mode == StreamMode::CreateReplacing)
            ::unlink(path.c_str());
        // errno is restored so the caller sees fdopen's error, not one from close or unlink.
        errno = saved;
    }
    return f;
}

} // namespace kivo::os
