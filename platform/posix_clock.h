#pragma once

#include "platform/clock.h"

namespace varnock {

// The system clock in the local time zone.
class PosixClock final : public Clock {
 public:
  LocalDate today() override;
  LocalTimeOfDay time_of_day() override;
};

}  // namespace varnock
