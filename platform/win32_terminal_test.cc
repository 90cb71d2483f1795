#include "platform/win32_terminal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/native_terminal.h"
#include "testing/scoped_temp_dir.h"

namespace varnock {
namespace {

// One console cell per byte, each the byte's code page 437 glyph: control
// bytes and bytes past 0x7F never become a line end or a wider character.
TEST(Win32ConsoleCellsTest, EveryByteIsOneCellOfItsGlyph) {
  const std::string bytes("A\x01\r\n\x1A\x7F\xB0\xC4\xDB\xFF", 10);
  EXPECT_EQ(console_cells(bytes), u"A\u263A\u266A\u25D9\u2192\u2302\u2591\u2500\u2588\u00A0");
  EXPECT_EQ(console_cells(std::string(300, '\0')), std::u16string(300, u' '));
}

// A console is drawn on only when a user can see it: its window station
// is one a user sees (or can't be asked about) and it has a window. Task
// Scheduler's hidden station and a console with no window (CREATE_NO_WINDOW)
// both leave the report to standard error.
TEST(Win32ConsoleIsSeenTest, OnlyAWindowOnAStationAUserSeesCounts) {
  const struct {
    std::optional<bool> station_is_seen;
    bool has_window;
    bool seen;
  } cases[] = {
      {true, true, true},         {false, true, false},         {true, false, false},
      {std::nullopt, true, true}, {std::nullopt, false, false}, {false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.station_is_seen.has_value()
                                    << c.station_is_seen.value_or(false) << c.has_window);
    EXPECT_EQ(console_is_seen(c.station_is_seen, c.has_window), c.seen);
  }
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

// Set in the environment of the copy of this program that the test below
// starts: that copy is the run to look at.
constexpr wchar_t kChildMark[] = L"VARNOCK_NO_WINDOW_CHILD";

// Started with CREATE_NO_WINDOW and both outputs redirected, a program
// gets a console with a screen buffer but no window: nobody sees what is
// drawn there, so the terminal is not present and plain text goes to
// standard error.
TEST(Win32TerminalTest, AConsoleWithNoWindowCountsAsNone) {
  if (GetEnvironmentVariableW(kChildMark, nullptr, 0) != 0) {
    NativeTerminal terminal;
    terminal.write_plain("on standard error\n");
    std::exit(terminal.is_present() ? 1 : 0);
  }
  const ScopedTempDir directory;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE output = CreateFileW(L"output", GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  std::wstring command =
      L"\"" + self + L"\" --gtest_filter=Win32TerminalTest.AConsoleWithNoWindowCountsAsNone";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableW(kChildMark, L"1");
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableW(kChildMark, nullptr);
  CloseHandle(output);
  ASSERT_TRUE(started) << GetLastError();
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(status, 0U);
  EXPECT_NE(content_of("output").find("on standard error\n"), std::string::npos);
}

}  // namespace
}  // namespace varnock
