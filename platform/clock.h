#pragma once

namespace varnock {

struct LocalDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

struct LocalTimeOfDay {
  int hour = 0;        // 0 to 23
  int minute = 0;      // 0 to 59
  int second = 0;      // 0 to 59
  int hundredths = 0;  // 0 to 99
};

// The system's local calendar date and time of day; each call reads anew.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDate today() = 0;
  virtual LocalTimeOfDay time_of_day() = 0;
};

}  // namespace varnock
