/*
 * Checks the output, the order of closing and the state left behind when the program ends, on a
 * screen, a plain stream and an absent terminal. The fixture opens channels 1, 2 and 3 and starts
 * the console; a test then reports an error or ends the program. The process end records the
 * platform's state and throws ProcessEnded, which brings the exit status back to the test in place
 * of a real exit. The last test drives run_program whole to compare the statuses of its different
 * endings.
 */
#include "conversion/program_end.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "conversion/program.h"
#include "testing/memory_clock.h"
#include "testing/memory_file_system.h"
#include "testing/memory_process_end.h"
#include "testing/memory_terminal.h"
#include "textfiles/line_writer.h"

namespace varnock {
namespace {

TEST(NumberTextTest, SignCharacterThenDigitsWithoutLeadingZeros) {
  // INT32_MIN is the hard case: its magnitude, 2147483648, does not fit std::int32_t, so negating
  // before widening would overflow.
  const struct {
    std::int32_t value;
    const char* text;
  } cases[] = {
      {0, " 0"},
      {5, " 5"},
      {53, " 53"},
      {255, " 255"},
      {100, " 100"},
      {-7, "-7"},
      {INT32_MAX, " 2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

// What the platform looked like at the moment the process ended.
struct AtEnd {
  // The status, console and cursor start at values the tests do not expect, so a test cannot pass
  // on them unless end_process was called.
  int exit_status = -1;
  std::size_t open_files = 0;
  bool console_restored = false;
  bool cursor_hidden = true;
};

class RecordingProcessEnd final : public ProcessEnd {
 public:
  RecordingProcessEnd(MemoryFileSystem& files, MemoryTerminal& terminal, MemoryBreakKey& break_key)
      : files_(files), terminal_(terminal), break_key_(break_key) {}
  AtEnd at_end;

  [[noreturn]] void end_process(int exit_status) override {
    // Taken at the moment of the call, before the throw unwinds anything, so a later clean-up
    // cannot hide a file left open.
    at_end = {exit_status, files_.open_handle_count(), break_key_.restored(),
              terminal_.cursor_hidden()};
    // A [[noreturn]] function may still leave by an exception; this one also keeps ProgramEnd from
    // reaching its std::abort.
    throw ProcessEnded{exit_status, {}};
  }
  [[noreturn]] void refuse_start(std::string_view message, int exit_status) override {
    throw ProcessEnded{exit_status, std::string(message)};
  }

 private:
  MemoryFileSystem& files_;
  MemoryTerminal& terminal_;
  MemoryBreakKey& break_key_;
};

// The three channels of a run open, the page with one line in it, and a
// started console whose cursor stands at column 1 of row 3.
class ProgramEndTest : public ::testing::Test {
 protected:
  explicit ProgramEndTest(MemoryTerminal terminal = MemoryTerminal({80, 25}, {{1, 3}}))
      : terminal_(std::move(terminal)) {
    files_.files["files.bbs"] = "FOO.ZIP      first\r\n";
    files_.files["config.dat"] = "Board\r\nAreas\r\n";
    console_.start([this] { program_end_.end_program(kExitBreak); });
    // The order of opening fixes the expected order of closing: config.dat, files.htm, files.bbs.
    channels_.open_channel("files.bbs", 1, ChannelMode::Input);
    channels_.open_channel("files.htm", 2, ChannelMode::Output);
    channels_.open_channel("config.dat", 3, ChannelMode::Input);
    write_text(channels_, 2, "<TITLE>Board | Areas</TITLE>");
    end_line(channels_, 2);
    // Drops the events of the set-up, so that closes() shows only what the end of the program did.
    files_.events.clear();
  }

  // The exit status the report and end gave.
  int report_error_and_end(ErrorNumber error, Location location) {
    return exit_status_of(
        [&] { program_end_.report_error_and_end(error, location, "why it stopped"); });
  }

  // The closes and the page's length set, in the order they happened.
  std::vector<std::string> closes() const { return files_.events; }

  MemoryFileSystem files_;
  MemoryTerminal terminal_;
  ChannelTable channels_{files_};
  MemoryBreakKey break_key_{terminal_};
  Console console_{terminal_, break_key_};
  RecordingProcessEnd process_{files_, terminal_, break_key_};
  ProgramEnd program_end_{channels_, console_, process_};
};

// The length 30 is the 28 bytes of the title line plus its CR LF.
const std::vector<std::string> kClosedNewestFirst = {"close config.dat", "set-length files.htm 30",
                                                     "close files.htm", "close files.bbs"};

TEST_F(ProgramEndTest, ReportGoesOnAFreshRowAndTheEndPutsEverythingBack) {
  std::vector<bool> cursor_hidden_at_draw;
  terminal_.before_draw = [this, &cursor_hidden_at_draw](int) {
    cursor_hidden_at_draw.push_back(terminal_.cursor_hidden());
  };
  EXPECT_EQ(report_error_and_end(ErrorNumber::kInputPastEnd, Location::kReadSubtitle), 62);
  // The cursor stood in column 1 and still a new row was begun; after the
  // report the row is ended, so the shell's prompt starts on a row of its own.
  EXPECT_EQ(terminal_.row_text(3), std::string(80, ' '));
  // The cursor was on row 3, so the report is on row 4 and the cursor ends on row 5.
  EXPECT_EQ(terminal_.screen_lines(),
            (std::vector<std::string>{"", "", "", "Error 62 at pgm-ctr: 6"}));
  EXPECT_EQ(terminal_.cursor().row, 5);
  EXPECT_EQ(terminal_.cursor().column, 1);
  EXPECT_EQ(terminal_.scrolls(), 0);
  // An empty vector would pass this comparison, so the next check makes sure that something was
  // drawn.
  EXPECT_EQ(cursor_hidden_at_draw, std::vector<bool>(cursor_hidden_at_draw.size(), false));
  EXPECT_FALSE(cursor_hidden_at_draw.empty());
  EXPECT_EQ(closes(), kClosedNewestFirst);
  EXPECT_EQ(process_.at_end.open_files, 0u);
  EXPECT_TRUE(process_.at_end.console_restored);
  EXPECT_FALSE(process_.at_end.cursor_hidden);
  EXPECT_EQ(files_.files["files.htm"], "<TITLE>Board | Areas</TITLE>\r\n");
}

TEST_F(ProgramEndTest, PendingBreakRequestIsIgnoredByTheReport) {
  break_key_.press();
  // Were the break honoured, the status would be kExitBreak, 130, instead of the error number.
  EXPECT_EQ(report_error_and_end(ErrorNumber::kDiskFull, Location::kEntry2Write), 61);
  EXPECT_EQ(terminal_.screen_lines().back(), "Error 61 at pgm-ctr: 52");
}

TEST_F(ProgramEndTest, EndProgramWritesNothingAndClosesWhatIsOpen) {
  const std::vector<std::string> screen_before = terminal_.screen_lines();
  EXPECT_EQ(exit_status_of([this] { program_end_.end_program(kExitFinished); }), 0);
  EXPECT_EQ(process_.at_end.exit_status, 0);
  EXPECT_EQ(terminal_.screen_lines(), screen_before);
  EXPECT_EQ(closes(), kClosedNewestFirst);
  EXPECT_TRUE(process_.at_end.console_restored);
  EXPECT_FALSE(process_.at_end.cursor_hidden);
}

class BottomRowProgramEndTest : public ProgramEndTest {
 protected:
  BottomRowProgramEndTest() : ProgramEndTest(MemoryTerminal({80, 25}, {{1, 25}})) {}
};

TEST_F(BottomRowProgramEndTest, ReportAndTheRowAfterItScrollTheScreen) {
  EXPECT_EQ(report_error_and_end(ErrorNumber::kFileNotFound, Location::kOpenSettings), 53);
  // From row 25, one scroll makes the fresh row for the report and a second makes the row after
  // it, which moves the report up to row 24.
  EXPECT_EQ(terminal_.scrolls(), 2);
  // The row is 80 columns wide, so only the 22 bytes of the report are compared.
  EXPECT_EQ(terminal_.row_text(24).substr(0, 22), "Error 53 at pgm-ctr: 4");
  EXPECT_EQ(terminal_.row_text(25), std::string(80, ' '));
  EXPECT_EQ(terminal_.cursor().row, 25);
  EXPECT_EQ(terminal_.cursor().column, 1);
}

class PlainProgramEndTest : public ProgramEndTest {
 protected:
  PlainProgramEndTest() : ProgramEndTest(MemoryTerminal()) {}
};

TEST_F(PlainProgramEndTest, ReportLineIsEndedOnAPlainStream) {
  EXPECT_EQ(report_error_and_end(ErrorNumber::kAccessDenied, Location::kOpenPage), 70);
  // The explanation passed to the report does not appear on a plain stream; the absent terminal's
  // line carries it.
  EXPECT_EQ(terminal_.plain_text(), "\nError 70 at pgm-ctr: 3\n");
  EXPECT_EQ(closes(), kClosedNewestFirst);
}

class AbsentTerminalProgramEndTest : public ProgramEndTest {
 protected:
  AbsentTerminalProgramEndTest() : ProgramEndTest(MemoryTerminal::absent()) {}
};

TEST_F(AbsentTerminalProgramEndTest, ReportIsOneLineNamingTheProgramAndExplainingIt) {
  EXPECT_EQ(report_error_and_end(ErrorNumber::kAccessDenied, Location::kOpenPage), 70);
  EXPECT_EQ(terminal_.plain_text(), "varnock: Error 70 at pgm-ctr: 3: why it stopped\n");
  EXPECT_EQ(closes(), kClosedNewestFirst);
  EXPECT_TRUE(process_.at_end.console_restored);
}

// The exit statuses of the ways a whole run ends.
TEST(ExitStatusTest, FinishedZeroErrorItsNumberBreakOneThirty) {
  struct Case {
    const char* what;
    bool listing_present;
    bool break_pressed;
    int exit_status;
  };
  const Case cases[] = {
      {"finished", true, false, 0},
      {"stopped by a missing listing", false, false, 53},
      {"break pressed during the banner", true, true, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    files.files["config.dat"] = "Board\r\nAreas\r\n";
    // An empty listing is enough for a finished run: it has no lines to split.
    if (c.listing_present) files.files["files.bbs"] = "";
    MemoryTerminal terminal;
    MemoryBreakKey break_key(terminal);
    // Pressed before the run, so the request is already waiting when the console starts; the
    // callback given to Console::start ends the program with 130.
    if (c.break_pressed) break_key.press();
    MemoryClock clock;
    MemoryProcessEnd process;
    // run_program does not return; ProcessEnded passes through its handlers, which catch
    // RunTimeError and std::bad_alloc.
    EXPECT_EQ(exit_status_of([&] { run_program(files, terminal, break_key, clock, process); }),
              c.exit_status);
    EXPECT_EQ(files.open_handle_count(), 0u);
  }
}

}  // namespace
}  // namespace varnock
