#pragma once

#include <string_view>

namespace varnock {

// The last thing the program does: end the process with an exit status.
class ProcessEnd {
 public:
  virtual ~ProcessEnd() = default;
  [[noreturn]] virtual void end_process(int exit_status) = 0;
  // Ends a process that could not start, saying why on standard output (the
  // only thing the program ever writes there), with no line end.
  [[noreturn]] virtual void refuse_start(std::string_view message, int exit_status) = 0;
};

}  // namespace varnock
