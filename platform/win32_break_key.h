#pragma once

#include "platform/break_key.h"
#include "platform/win32_terminal.h"

namespace varnock {

// The break key as Ctrl+C and Ctrl+Break, through a console control
// handler, on the console whose typed keys a break throws away. While it is
// watched both only set the request, so after the banner, where the program
// no longer looks, they do nothing.
class Win32BreakKey final : public BreakKey {
 public:
  explicit Win32BreakKey(Win32Terminal& terminal) : terminal_(terminal) {}
  Win32BreakKey(const Win32BreakKey&) = delete;
  Win32BreakKey& operator=(const Win32BreakKey&) = delete;

  // Also makes a closed console window, a log-off and a shutdown show the
  // cursor again before the process ends with 129, the status a hang-up
  // gives on Linux.
  void watch() override;
  bool requested() const override;
  void take_request() override;
  void restore() override;

 private:
  Win32Terminal& terminal_;
  bool watching_ = false;
};

}  // namespace varnock
