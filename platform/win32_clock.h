#pragma once

// The piece of the Windows clock that its tests reach.

namespace varnock {

// The hundredths of a second within `milliseconds` (0 to 999), cut rather
// than rounded, as the POSIX clock cuts its nanoseconds: the rounding to
// the second happens once, in the time text. Windows' clock counts
// milliseconds.
constexpr int hundredths_of(int milliseconds) {
  constexpr int kMillisecondsPerHundredth = 10;
  return milliseconds / kMillisecondsPerHundredth;
}

}  // namespace varnock
