// Error texts from the C library.
#include "platform/os/errortext.h"

#include <cerrno>
#include <cstring>

namespace kivo::os {

std::string errorText(int code)
{
    char buf[256];
    // GNU strerror_r returns the message, in buf or in static storage; either way thread-safe.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

std::string lastErrorText()
{
    return errorText(errno);
}

} // namespace kivo::os
