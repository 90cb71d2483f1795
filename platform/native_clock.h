#pragma once

#include "platform/clock.h"

namespace varnock {

// The system clock in the local time zone.
class NativeClock final : public Clock {
 public:
  LocalDate today() override;
  LocalTimeOfDay time_of_day() override;
};

}  // namespace varnock
