#pragma once

// The piece of the POSIX clock that its tests reach.

#include <ctime>

#include "platform/clock.h"

namespace varnock {

// The time of day of the calendar time `calendar` and the nanoseconds of
// its second (0 to 999,999,999).
LocalTimeOfDay time_of_day_of(const std::tm& calendar, long nanoseconds);

}  // namespace varnock
