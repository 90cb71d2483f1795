#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/process_end.h"

namespace varnock {

// Thrown in place of ending the process, so a test sees how it would end.
struct ProcessEnded {
  int exit_status;
  std::string standard_output;  // what a refused start wrote there
};

class MemoryProcessEnd final : public ProcessEnd {
 public:
  [[noreturn]] void end_process(int exit_status) override { throw ProcessEnded{exit_status, {}}; }
  [[noreturn]] void refuse_start(std::string_view message, int exit_status) override {
    throw ProcessEnded{exit_status, std::string(message)};
  }
};

// The exit status with which `action` (a whole run, say) ended the process
// through a MemoryProcessEnd; -1 when it came back instead.
template <typename Action>
int exit_status_of(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const ProcessEnded& ended) {
    return ended.exit_status;
  }
  return -1;
}

}  // namespace varnock
