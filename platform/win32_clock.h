#pragma once

#include "platform/clock.h"

namespace varnock {

// The system clock in the local time zone, as Windows keeps it.
class Win32Clock final : public Clock {
 public:
  LocalDate today() override;
  LocalTimeOfDay time_of_day() override;
};

// The hundredths of a second within `milliseconds` (0 to 999), cut rather
// than rounded, as the nanoseconds are on Linux: the rounding to the second
// happens once, in the time text.
int hundredths_of(int milliseconds);

}  // namespace varnock
