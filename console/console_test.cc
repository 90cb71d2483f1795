// The console as the program uses it: the set-up and put-back order, the
// break key honoured between banner texts, and the choice of screen or
// plain text made from the terminal.

#include "console/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/memory_terminal.h"

namespace varnock {
namespace {

using Position = Terminal::Position;

// Thrown by the break handler in place of ending the process.
struct BreakHonoured {};

// A console on an 80 x 25 screen, or on a plain text stream.
class ConsoleTest : public ::testing::Test {
 protected:
  // Position is column then row, so the default cursor waits at column 1 of row 10 on an 80 by 25
  // screen.
  explicit ConsoleTest(MemoryTerminal terminal = MemoryTerminal({80, 25}, Position{1, 10}))
      : terminal_(std::move(terminal)) {
    // Starting the console here means that each test begins with the set-up calls already recorded
    // in calls().
    console_.start([this] {
      ++breaks_;
      // The handler given to start() must not return, so it throws, which unwinds out of
      // show_text() and lets the test go on.
      throw BreakHonoured{};
    });
  }

  // The order of these members matters: the break key is built on the terminal and the console on
  // both, and members are initialised in the order they are declared.
  MemoryTerminal terminal_;
  MemoryBreakKey break_key_{terminal_};
  Console console_{terminal_, break_key_};
  int breaks_ = 0;
};

class PlainConsoleTest : public ConsoleTest {
 protected:
  PlainConsoleTest() : ConsoleTest(MemoryTerminal()) {}
};

// --- Set-up and put-back ---

TEST_F(ConsoleTest, WatchesTheBreakKeyFirstThenHidesTheCursor) {
  // The first entry comes from the break key, the other three from ScreenConsole::start(), which
  // reads the size, asks for the cursor position and then hides the cursor.
  EXPECT_EQ(terminal_.calls(), (std::vector<std::string>{"watch", "size", "query", "hide"}));
  EXPECT_TRUE(terminal_.cursor_hidden());
  EXPECT_TRUE(break_key_.watching());
}

TEST_F(ConsoleTest, RestoreCursorShowsTheCursorAgain) {
  console_.restore_cursor();
  EXPECT_FALSE(terminal_.cursor_hidden());
  EXPECT_TRUE(break_key_.watching());
}

TEST_F(ConsoleTest, RestorePutsBackTheCursorAndTheBreakWatch) {
  console_.restore();
  // Here "show" has to come before "restore", as the output puts the cursor back before the break
  // key puts back its own state.
  EXPECT_EQ(terminal_.calls(),
            (std::vector<std::string>{"watch", "size", "query", "hide", "show", "restore"}));
  EXPECT_FALSE(terminal_.cursor_hidden());
  EXPECT_FALSE(break_key_.watching());
  EXPECT_TRUE(break_key_.restored());
}

TEST_F(PlainConsoleTest, AsksTheTerminalNothingAndHidesNothing) {
  console_.restore_cursor();
  console_.restore();
  // Both calls that restore the cursor leave no trace, because PlainConsole does nothing there.
  EXPECT_EQ(terminal_.calls(), (std::vector<std::string>{"watch", "restore"}));
}

// --- The break key ---

TEST_F(ConsoleTest, ABreakRequestIsHonouredAtTheNextShowTextAndNothingIsDrawn) {
  // Moves the cursor from row 10 to row 11, where the last check expects it still to be after the
  // refused text.
  console_.new_line();
  break_key_.press();
  EXPECT_THROW(console_.show_text("Varnock Conversion Utility for DOS"), BreakHonoured);
  EXPECT_EQ(breaks_, 1);
  EXPECT_FALSE(break_key_.requested());
  EXPECT_EQ(break_key_.discarded_input(), 1);
  EXPECT_EQ(terminal_.screen_lines(), std::vector<std::string>{});
  EXPECT_EQ(terminal_.cursor().row, 11);
}

TEST_F(ConsoleTest, ABreakRequestIsHonouredEvenForAnEmptyText) {
  break_key_.press();
  // Console looks at the request before it passes the text on, so the early return for empty text
  // in ScreenConsole is not reached.
  EXPECT_THROW(console_.show_text(""), BreakHonoured);
}

TEST_F(ConsoleTest, NewLineAndPutTextDoNotLookAtTheBreakRequest) {
  break_key_.press();
  console_.new_line();
  console_.put_text("Error 5");
  EXPECT_EQ(breaks_, 0);
  EXPECT_TRUE(break_key_.requested());
  EXPECT_EQ(break_key_.discarded_input(), 0);
  // The new line went to row 11. The eighth character is the blank cell after the seven that were
  // drawn.
  EXPECT_EQ(terminal_.row_text(11).substr(0, 8), "Error 5 ");
}

TEST_F(PlainConsoleTest, HonoursABreakRequestToo) {
  break_key_.press();
  EXPECT_THROW(console_.show_text("Version 1.00"), BreakHonoured);
  EXPECT_EQ(break_key_.discarded_input(), 1);
  EXPECT_EQ(terminal_.plain_text(), "");
}

// --- Screen or plain text ---

TEST_F(PlainConsoleTest, WritesTheSameCharactersAsPlainLines) {
  console_.new_line();
  console_.show_text("Varnock Conversion Utility for DOS");
  console_.new_line();
  // Longer than an 80-column row, to show that the plain output breaks no line by itself.
  console_.show_text(std::string(100, 'x'));
  console_.new_line();
  console_.new_line();
  console_.put_text("Error");
  console_.put_text(" 53");
  console_.new_line();
  EXPECT_EQ(terminal_.plain_text(),
            "\nVarnock Conversion Utility for DOS\n" + std::string(100, 'x') + "\n\nError 53\n");
}

TEST_F(PlainConsoleTest, PassesEveryByteThroughUnchanged) {
  console_.put_text(std::string("A\rB\nC\x1A\xFF", 7));
  EXPECT_EQ(terminal_.plain_text(), std::string("A\rB\nC\x1A\xFF", 7));
}

TEST_F(PlainConsoleTest, AReportIsItsLineAloneOnARowOfItsOwn) {
  console_.put_text("Support BBS");
  // The report's leading new line ends the "Support BBS" row. The explanation is dropped, since a
  // terminal gets the report alone.
  console_.report_failure("Error 53 at pgm-ctr: 2", "file not found: files.bbs");
  EXPECT_EQ(terminal_.plain_text(), "Support BBS\nError 53 at pgm-ctr: 2\n");
}

// --- No terminal ---

class SilentConsoleTest : public ConsoleTest {
 protected:
  SilentConsoleTest() : ConsoleTest(MemoryTerminal::absent()) {}
};

TEST_F(SilentConsoleTest, ShowsNothingAsksNothingAndWritesOnlyTheExplainedReport) {
  console_.new_line();
  console_.show_text("Varnock Conversion Utility for DOS");
  console_.put_text("Error 53");
  console_.new_line();
  console_.restore();
  EXPECT_EQ(terminal_.plain_text(), "");
  // There is no "show" before "restore", unlike on a screen. The report comes later because this
  // check wants plain_text() still empty.
  EXPECT_EQ(terminal_.calls(), (std::vector<std::string>{"watch", "restore"}));
  console_.report_failure("Error 53 at pgm-ctr: 2", "file not found: files.bbs");
  EXPECT_EQ(terminal_.plain_text(), "varnock: Error 53 at pgm-ctr: 2: file not found: files.bbs\n");
}

TEST_F(SilentConsoleTest, HonoursABreakRequestToo) {
  break_key_.press();
  EXPECT_THROW(console_.show_text("Version 1.00"), BreakHonoured);
  // The request is honoured in Console, before any output is involved, so it works even where
  // nothing is shown.
  EXPECT_EQ(breaks_, 1);
}

}  // namespace
}  // namespace varnock
