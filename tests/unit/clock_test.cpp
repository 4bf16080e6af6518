// Time-outs on the program's clock: measured from their start, right across the tick count's wrap,
// and waits for events end when the clock says so.
#include "platform/os/clock.h"
#include "support/manualclock.h"

#include <gtest/gtest.h>
#include <vector>

using kivo::Deadline;
using kivo::WaitStep;
using kivo::test::ManualClock;
using kivo::test::ScopedClock;

TEST(Deadline, CountsOnlyTheTicksSinceItsStartAcrossTheWrap)
{
    for (const std::uint32_t start : {1000u, 0xFFFFFFF0u, 0xFFFFFFFFu, 0u}) {
        ManualClock clock(start);
        ScopedClock scoped(clock);
        const Deadline d(100);
        EXPECT_EQ(d.remaining(), 100u) << start;
        clock.advance(40); // past the wrap for the late starts
        EXPECT_FALSE(d.passed()) << start;
        EXPECT_EQ(d.remaining(), 60u) << start;
        clock.advance(59);
        EXPECT_EQ(d.remaining(), 1u) << start;
        clock.advance(1);
        EXPECT_TRUE(d.passed()) << start;
        clock.advance(0x7FFFFFFF);
        EXPECT_TRUE(d.passed()) << start;
    }
    ManualClock clock;
    ScopedClock scoped(clock);
    EXPECT_TRUE(Deadline(0).passed());
}

TEST(WaitUntil, EndsWithTheEventTheTimeOrAFailure)
{
    ManualClock clock(0xFFFFFFF0u);
    ScopedClock scoped(clock);
    // Never ready: the slices handed out pass on the clock until the time-out is used up, and a
    // last look follows.
    std::vector<std::uint32_t> slices;
    EXPECT_EQ(kivo::waitUntil(Deadline(35),
                              [&](std::uint32_t ms) {
                                  slices.push_back(ms);
                                  return WaitStep::NotYet;
                              }),
              WaitStep::NotYet);
    EXPECT_EQ(slices, (std::vector<std::uint32_t>{10, 10, 10, 5, 0}));

    // Ready on the third look.
    int looks = 0;
    EXPECT_EQ(
        kivo::waitUntil(Deadline(1000),
                        [&](std::uint32_t) { return ++looks == 3 ? WaitStep::Ready : WaitStep::NotYet; }),
        WaitStep::Ready);
    EXPECT_EQ(looks, 3);

    // A failure ends the wait at once.
    looks = 0;
    EXPECT_EQ(kivo::waitUntil(Deadline(1000),
                              [&](std::uint32_t) {
                                  ++looks;
                                  return WaitStep::Failed;
                              }),
              WaitStep::Failed);
    EXPECT_EQ(looks, 1);

    // Time moved by someone else ends the wait after the current slice.
    looks = 0;
    EXPECT_EQ(kivo::waitUntil(Deadline(3600000),
                              [&](std::uint32_t) {
                                  if (++looks == 2)
                                      clock.advance(3600000);
                                  return WaitStep::NotYet;
                              }),
              WaitStep::NotYet);
    EXPECT_EQ(looks, 3); // two slices, then the last look
}

// The system's clock lets a wait block for all that is left.
TEST(WaitUntil, TheSystemClockHandsOutTheWholeRest)
{
    kivo::SystemClock system;
    EXPECT_EQ(system.waitSliceMs(12345), 12345u);
}
