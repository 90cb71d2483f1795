#include "platform/win32_clock.h"

#include <windows.h>

#include "platform/native_clock.h"

namespace varnock {

LocalDate NativeClock::today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

LocalTimeOfDay NativeClock::time_of_day() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // A leap second (60) is shown as the last ordinary second of its minute.
  const int second = now.wSecond > 59 ? 59 : now.wSecond;
  return {now.wHour, now.wMinute, second, hundredths_of(now.wMilliseconds)};
}

}  // namespace varnock
