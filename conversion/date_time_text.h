#pragma once

#include <string>

#include "platform/clock.h"

namespace varnock {

// The date of today as month-day-year, "MM-DD-YYYY": always 10 characters.
std::string date_text(Clock& clock);

// The time of day on the 24-hour clock, rounded to the nearest second,
// "HH:MM:SS": always 8 characters. The carry of the rounding stops at the
// hour, so 23:59:59.50 gives "00:00:00" and no day is added.
std::string time_text(Clock& clock);

}  // namespace varnock
