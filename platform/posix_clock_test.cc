#include "platform/posix_clock.h"

#include <gtest/gtest.h>

namespace varnock {
namespace {

// Every field stays in its range: a leap second is the minute's last
// ordinary second, and the last nanosecond of a second is its hundredth 99.
TEST(PosixClockTest, TheTimeOfDayOfACalendarTime) {
  const struct {
    int second;
    long nanoseconds;
    int shown_second;
    int hundredths;
  } cases[] = {
      {0, 0, 0, 0},           {59, 999'999'999, 59, 99}, {60, 500'000'000, 59, 50},
      {30, 9'999'999, 30, 0}, {30, 10'000'000, 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.second) + " s " + std::to_string(c.nanoseconds) + " ns");
    std::tm calendar{};
    calendar.tm_hour = 23;
    calendar.tm_min = 59;
    calendar.tm_sec = c.second;
    const LocalTimeOfDay time = time_of_day_of(calendar, c.nanoseconds);
    EXPECT_EQ(time.hour, 23);
    EXPECT_EQ(time.minute, 59);
    EXPECT_EQ(time.second, c.shown_second);
    EXPECT_EQ(time.hundredths, c.hundredths);
  }
}

}  // namespace
}  // namespace varnock
