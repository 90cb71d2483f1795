#pragma once

#include "platform/clock.h"

namespace varnock {

// A clock that says what the test sets, and counts how often it is read.
// `after_date_read` lets a test move time on between the two readings.
class MemoryClock final : public Clock {
 public:
  LocalDate date{2024, 1, 5};
  LocalTimeOfDay time{14, 7, 9, 0};
  LocalTimeOfDay time_after_date_read{-1, 0, 0, 0};  // hour -1: unchanged
  int date_reads = 0;
  int time_reads = 0;

  LocalDate today() override {
    ++date_reads;
    if (time_after_date_read.hour >= 0) time = time_after_date_read;
    return date;
  }
  LocalTimeOfDay time_of_day() override {
    ++time_reads;
    return time;
  }
};

}  // namespace varnock
