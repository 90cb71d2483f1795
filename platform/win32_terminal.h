#pragma once

// The pieces of the Windows console that its control handler and its tests
// reach.

#include <optional>
#include <string>
#include <string_view>

namespace varnock {

// Shows the cursor again if the program hid it. For the console control
// handler, which Windows runs on a thread of its own while the program's
// thread goes on.
void show_cursor_from_control_handler();

// Whether anybody can see this process's console, from whether its window
// station is one a user sees (none when the system can't say) and whether
// the console has a window. A task that Task Scheduler runs while nobody
// is logged on, like a service, gets a console on a window station no user
// sees; a program started with CREATE_NO_WINDOW (and wine's console when
// both outputs are redirected) has one with no window at all. Drawn there,
// a report would be lost, so such a run is treated as one without a
// console and reports on standard error, which its batch file can log. A
// station that can't be asked about is taken as seen.
bool console_is_seen(std::optional<bool> station_is_seen, bool console_has_window);

// The console cells that show `bytes`, one UTF-16 unit per byte.
std::u16string console_cells(std::string_view bytes);

}  // namespace varnock
