#pragma once

namespace varnock {

// The break key of the user's terminal. While it is watched, pressing it
// only sets a request, which the program honours where it chooses to look.
class BreakKey {
 public:
  virtual ~BreakKey() = default;

  // From here on the break key only sets a request, and the terminal's
  // other interrupt keys do nothing. It is the first call of the set-up, so
  // whatever the rest of the set-up changes is put back however the process
  // ends.
  virtual void watch() = 0;
  // Whether the key was pressed since watch() or since the last request
  // was taken.
  virtual bool requested() const = 0;
  // Clears the request and throws away the keys typed and not yet read,
  // which belong to the break.
  virtual void take_request() = 0;
  // Puts back everything watch() changed on the platform and ends the
  // watch; called again, or without a watch, it changes nothing.
  virtual void restore() = 0;
};

}  // namespace varnock
