#include "platform/posix_clock.h"

#include <cstdint>
#include <ctime>

#include "platform/native_clock.h"

namespace varnock {

// Dates past January 2038 need a 64-bit time_t; on 32-bit platforms the
// build must ask for it (_TIME_BITS=64).
static_assert(sizeof(time_t) >= sizeof(std::int64_t), "time_t must hold dates past 2038");

namespace {

struct LocalNow {
  std::tm calendar{};
  long nanoseconds = 0;
};

LocalNow read_local_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  LocalNow local;
  localtime_r(&now.tv_sec, &local.calendar);
  local.nanoseconds = now.tv_nsec;
  return local;
}

}  // namespace

LocalDate NativeClock::today() {
  const LocalNow now = read_local_clock();
  return {now.calendar.tm_year + 1900, now.calendar.tm_mon + 1, now.calendar.tm_mday};
}

LocalTimeOfDay time_of_day_of(const std::tm& calendar, long nanoseconds) {
  constexpr long kNanosecondsPerHundredth = 10'000'000;
  // A leap second (60) is shown as the last ordinary second of its minute.
  const int second = calendar.tm_sec > 59 ? 59 : calendar.tm_sec;
  return {calendar.tm_hour, calendar.tm_min, second,
          static_cast<int>(nanoseconds / kNanosecondsPerHundredth)};
}

LocalTimeOfDay NativeClock::time_of_day() {
  const LocalNow now = read_local_clock();
  return time_of_day_of(now.calendar, now.nanoseconds);
}

}  // namespace varnock
