#pragma once
// A backend for no system at all, kept for tests: every call fails the way its interface says a
// failure looks, with "not supported" wherever it can say why. Built in place of posix/ (cmake
// -DKIVO_OS_BACKEND=tests/support/nullos), it shows that the platform builds against os/'s headers
// alone and that a missing facility ends in a plain failure, never in a crash.
#include <cerrno>
#include <string>

namespace kivo::nullos {

inline constexpr const char* kNotSupported = "not supported";

// Sets the calling thread's error to "not supported" and hands back the failure value.
template <typename T> T fail(T result)
{
    errno = ENOTSUP;
    return result;
}

// Names the reason where an interface asks for one.
inline bool failWith(std::string* why)
{
    if (why)
        *why = kNotSupported;
    errno = ENOTSUP;
    return false;
}

} // namespace kivo::nullos
