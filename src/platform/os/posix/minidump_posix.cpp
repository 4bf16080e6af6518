// Minidumps on Linux.
#include "platform/os/minidump.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kivo {

namespace {
constexpr unsigned kTypeFlags[kMiniDumpTypeCount] = {0x1F67, 0x1BFF, 0x1044, 0x1145,
                                                     0x1907, 0x1826, 0xFFFF, 0};

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}
} // namespace

unsigned miniDumpTypeFlags(int typeIndex)
{
    return typeIndex >= 0 && typeIndex < kMiniDumpTypeCount ? kTypeFlags[typeIndex] : 0;
}

bool writeMiniDump(const std::string& file, int pid, int typeIndex, std::string* error)
{
    if (typeIndex < 0 || typeIndex >= kMiniDumpTypeCount) {
        setError(error, "invalid dump type");
        return false;
    }
    if (file.empty() || pid <= 0) {
        setError(error, "invalid argument");
        return false;
    }
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, "cannot create the file");
        return false;
    }
    ::close(fd);
    setError(error, "dump writer not available yet");
    return false;
}

} // namespace kivo
