#pragma once

#include <string>
#include <string_view>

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

}  // namespace varnock
