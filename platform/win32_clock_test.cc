/*
 * Checks the cut to hundredths on fixed values, then reads the real clock, where only ranges can
 * be asserted.
 */
#include "platform/win32_clock.h"

#include <gtest/gtest.h>

#include "platform/native_clock.h"

namespace varnock {
namespace {

// Cut, not rounded: 999 ms is still in hundredth 99 of its second.
TEST(Win32ClockTest, HundredthsAreCutFromTheMilliseconds) {
  // Rounding would turn 9 into 1 and 995 into 100, which is no hundredth.
  const struct {
    int milliseconds;
    int hundredths;
  } cases[] = {{0, 0}, {9, 0}, {10, 1}, {494, 49}, {500, 50}, {995, 99}, {999, 99}};
  for (const auto& c : cases) {
    EXPECT_EQ(hundredths_of(c.milliseconds), c.hundredths) << c.milliseconds;
  }
}

TEST(Win32ClockTest, ReadsAValidLocalDateAndTime) {
  NativeClock clock;
  const LocalDate date = clock.today();
  EXPECT_GE(date.year, 2024);
  EXPECT_GE(date.month, 1);
  EXPECT_LE(date.month, 12);
  EXPECT_GE(date.day, 1);
  EXPECT_LE(date.day, 31);
  const LocalTimeOfDay time = clock.time_of_day();
  EXPECT_LE(time.hour, 23);
  EXPECT_LE(time.minute, 59);
  // A leap second passes too, since time_of_day turns 60 into 59.
  EXPECT_LE(time.second, 59);
  EXPECT_LE(time.hundredths, 99);
}

}  // namespace
}  // namespace varnock
