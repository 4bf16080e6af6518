#pragma once
// The wall clock in the machine's time zone. Callers ask the program's clock (clock.h), which
// asks here unless a test replaced it.

namespace kivo::os {

struct LocalTime
{
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTimeNow();

} // namespace kivo::os
