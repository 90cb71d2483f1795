#pragma once

#include "platform/clock.h"

namespace varnock {

// The system clock in the local time zone.
class NativeClock final : public Clock {
 public:
  LocalDate today() override;
  LocalTimeOfDay time_of_day() override;
};

// The hundredths of a second within `milliseconds` (0 to 999), cut rather
// than rounded, as the nanoseconds are: the rounding to the second happens
// once, in the time text. Windows' clock counts milliseconds.
constexpr int hundredths_of(int milliseconds) {
  constexpr int kMillisecondsPerHundredth = 10;
  return milliseconds / kMillisecondsPerHundredth;
}

}  // namespace varnock
