#pragma once

#include <array>
#include <csignal>
#include <cstddef>

#include "platform/break_key.h"
#include "platform/posix_terminal.h"

namespace varnock {

// How many signals the run handles itself (see watch).
inline constexpr std::size_t kHandledSignalCount = 7;

// The break key as SIGINT, on the terminal whose typed keys a break throws
// away.
class PosixBreakKey final : public BreakKey {
 public:
  explicit PosixBreakKey(PosixTerminal& terminal) : terminal_(terminal) {}
  PosixBreakKey(const PosixBreakKey&) = delete;
  PosixBreakKey& operator=(const PosixBreakKey&) = delete;

  // Also makes SIGTERM and SIGHUP put the terminal back (its modes, the
  // cursor) before the process ends with 128 + the signal's number, and
  // ignores SIGPIPE and SIGXFSZ, so a failing write is an error the program
  // reports rather than the end of the process.
  void watch() override;
  bool requested() const override;
  void take_request() override;
  void restore() override;

 private:
  PosixTerminal& terminal_;
  bool watching_ = false;
  // What the signals the run handles did before, in the order they are set.
  std::array<struct sigaction, kHandledSignalCount> saved_actions_{};
  sigset_t saved_mask_{};
};

}  // namespace varnock
