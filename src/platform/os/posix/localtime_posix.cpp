// The wall clock in the machine's time zone.
#include "platform/os/localtime.h"

#include <ctime>

namespace kivo::os {

// Reads the realtime clock once and splits it in local time; the year and 1-based month are
// converted from struct tm, and milliseconds are truncated from nanoseconds.
LocalTime localTimeNow()
{
    struct timespec ts
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv
    {
    };
    ::localtime_r(&ts.tv_sec, &tmv);
    return LocalTime{tmv.tm_year + 1900,
                     tmv.tm_mon + 1,
                     tmv.tm_mday,
                     tmv.tm_hour,
                     tmv.tm_min,
                     tmv.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1000000)};
}

} // namespace kivo::os
