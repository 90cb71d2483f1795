#pragma once

#include "platform/break_key.h"
#include "platform/terminal.h"

namespace varnock {

// The break key of the system's terminal: SIGINT on POSIX, Ctrl+C and
// Ctrl+Break (a console control event) on Windows. A break throws away the
// keys typed on `terminal` and not yet read.
//
// watch() also makes an end from outside put the terminal back (its modes,
// the cursor) before the process goes with the status a shell gives a
// hang-up or a signal: SIGTERM and SIGHUP on POSIX (128 + the signal's
// number), a closed console window, a log-off or a shutdown on Windows
// (129). On POSIX it ignores SIGPIPE and SIGXFSZ, so a failing write is an
// error the program reports rather than the end of the process.
class NativeBreakKey final : public BreakKey {
 public:
  explicit NativeBreakKey(Terminal& terminal) : terminal_(terminal) {}
  NativeBreakKey(const NativeBreakKey&) = delete;
  NativeBreakKey& operator=(const NativeBreakKey&) = delete;

  void watch() override;
  bool requested() const override;
  void take_request() override;
  void restore() override;

 private:
  Terminal& terminal_;
  bool watching_ = false;
};

}  // namespace varnock
