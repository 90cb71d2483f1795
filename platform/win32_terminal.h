#pragma once

// The pieces of the Windows console that its control handler and its tests
// reach.

#include <string>
#include <string_view>

namespace varnock {

// Shows the cursor again if the program hid it. For the console control
// handler, which Windows runs on a thread of its own while the program's
// thread goes on.
void show_cursor_from_control_handler();

// The console cells that show `bytes`, one UTF-16 unit per byte.
std::u16string console_cells(std::string_view bytes);

}  // namespace varnock
