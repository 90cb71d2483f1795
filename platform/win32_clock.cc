#include "platform/win32_clock.h"

#include <windows.h>

namespace varnock {

int hundredths_of(int milliseconds) {
  constexpr int kMillisecondsPerHundredth = 10;
  return milliseconds / kMillisecondsPerHundredth;
}

LocalDate Win32Clock::today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

LocalTimeOfDay Win32Clock::time_of_day() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // A leap second (60) is shown as the last ordinary second of its minute.
  const int second = now.wSecond > 59 ? 59 : now.wSecond;
  return {now.wHour, now.wMinute, second, hundredths_of(now.wMilliseconds)};
}

}  // namespace varnock
