#pragma once

#include "platform/process_end.h"

namespace varnock {

// Ends the process with ExitProcess, whose code is what %ERRORLEVEL% shows.
class Win32ProcessEnd final : public ProcessEnd {
 public:
  [[noreturn]] void end_process(int exit_status) override;
  [[noreturn]] void refuse_start(std::string_view message, int exit_status) override;
};

}  // namespace varnock
