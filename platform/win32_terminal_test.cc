#include "platform/win32_terminal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/native_terminal.h"

namespace varnock {
namespace {

// One console cell per byte, each the byte's code page 437 glyph: control
// bytes and bytes past 0x7F never become a line end or a wider character.
TEST(Win32ConsoleCellsTest, EveryByteIsOneCellOfItsGlyph) {
  const std::string bytes("A\x01\r\n\x1A\x7F\xB0\xC4\xDB\xFF", 10);
  EXPECT_EQ(console_cells(bytes), u"A\u263A\u266A\u25D9\u2192\u2302\u2591\u2500\u2588\u00A0");
  EXPECT_EQ(console_cells(std::string(300, '\0')), std::u16string(300, u' '));
}

// Run without a console (as the tests are, under wine from a script), the
// terminal is no screen and not present: the run is silent but for a
// failure's line on standard error.
TEST(Win32TerminalTest, WithoutAConsoleThereIsNoScreen) {
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    CloseHandle(console);
    GTEST_SKIP() << "this process has a console";
  }
  NativeTerminal terminal;
  EXPECT_FALSE(terminal.is_screen());
  EXPECT_FALSE(terminal.is_present());
}

}  // namespace
}  // namespace varnock
