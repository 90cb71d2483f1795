#pragma once

#include "platform/process_end.h"

namespace varnock {

// Ends the process at once (_exit, ExitProcess) with the status a shell's
// $? or a batch file's %ERRORLEVEL% shows.
class NativeProcessEnd final : public ProcessEnd {
 public:
  [[noreturn]] void end_process(int exit_status) override;
  [[noreturn]] void refuse_start(std::string_view message, int exit_status) override;
};

}  // namespace varnock
