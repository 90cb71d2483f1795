// The console's cursor, wrap, scroll and keep-together rules, its set-up and
// put-back, the break key and the plain text stream, on an in-memory screen.

#include "console/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/memory_terminal.h"

namespace varnock {
namespace {

using Position = Terminal::Position;

// Thrown by the break handler in place of ending the process.
struct BreakHonoured {};

class ConsoleTest : public ::testing::Test {
 protected:
  // A screen of `columns` x `rows` with the shell's cursor at `start`, and
  // the console set up on it.
  void Start(int columns, int rows, std::optional<Position> start) {
    terminal_.emplace(Terminal::Size{columns, rows}, start);
    console_.emplace(*terminal_);
    console_->start([this] {
      ++breaks_;
      throw BreakHonoured{};
    });
  }

  // Writes `text` on row `row` before the console draws anything, as a
  // shell's earlier output.
  void Given(int row, const std::string& text) { terminal_->draw({1, row}, text); }

  std::string Row(int row) const {
    const std::string& cells = terminal_->row_text(row);
    const std::size_t end = cells.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : cells.substr(0, end + 1);
  }

  void ExpectCursor(int column, int row) const {
    EXPECT_EQ(console_->cursor_column(), column);
    EXPECT_EQ(console_->cursor_row(), row);
  }

  // The screen's own cursor, where the terminal shows it.
  void ExpectScreenCursor(int column, int row) const {
    EXPECT_EQ(terminal_->cursor().column, column);
    EXPECT_EQ(terminal_->cursor().row, row);
  }

  std::optional<MemoryTerminal> terminal_;
  std::optional<Console> console_;
  int breaks_ = 0;
};

// --- Set-up and put-back ---

TEST_F(ConsoleTest, LearnsTheScreenSizeAndWhereTheShellLeftTheCursor) {
  Start(40, 50, Position{7, 10});
  EXPECT_EQ(console_->columns(), 40);
  EXPECT_EQ(console_->rows(), 50);
  ExpectCursor(7, 10);
  EXPECT_FALSE(console_->wrap_pending());
  EXPECT_FALSE(console_->break_requested());
}

TEST_F(ConsoleTest, StartsOnTheBottomRowWhenTheTerminalDoesNotAnswer) {
  Start(80, 25, std::nullopt);
  ExpectCursor(1, 25);
}

TEST_F(ConsoleTest, KeepsAnAnswerOutsideTheScreenOnIt) {
  Start(80, 25, Position{200, 99});
  ExpectCursor(80, 25);
}

TEST_F(ConsoleTest, WatchesTheBreakKeyFirstThenHidesTheCursor) {
  Start(80, 25, Position{1, 1});
  EXPECT_EQ(terminal_->calls(), (std::vector<std::string>{"watch", "size", "query", "hide"}));
  EXPECT_TRUE(terminal_->cursor_hidden());
  EXPECT_TRUE(terminal_->watching());
}

TEST_F(ConsoleTest, RestoreCursorShowsTheCursorAgain) {
  Start(80, 25, Position{1, 1});
  console_->restore_cursor();
  EXPECT_FALSE(terminal_->cursor_hidden());
  EXPECT_TRUE(terminal_->watching());
}

TEST_F(ConsoleTest, RestorePutsBackTheCursorAndTheBreakWatch) {
  Start(80, 25, Position{1, 1});
  console_->restore();
  EXPECT_FALSE(terminal_->cursor_hidden());
  EXPECT_FALSE(terminal_->watching());
  EXPECT_TRUE(terminal_->restored());
}

// --- new_line ---

TEST_F(ConsoleTest, NewLineFromRowTenDrawsTheTitleOnRowEleven) {
  Start(80, 25, Position{1, 10});
  Given(9, "$ varnock");
  console_->new_line();
  console_->show_text("Varnock Conversion Utility for DOS");
  console_->new_line();
  EXPECT_EQ(Row(9), "$ varnock");
  EXPECT_EQ(Row(10), "");
  EXPECT_EQ(Row(11), "Varnock Conversion Utility for DOS");
  ExpectCursor(1, 12);
  ExpectScreenCursor(1, 12);
  EXPECT_EQ(terminal_->scrolls(), 0);
}

TEST_F(ConsoleTest, NewLineFromTheMiddleOfARowGoesToColumnOneOfTheNext) {
  Start(80, 25, Position{30, 5});
  console_->new_line();
  ExpectCursor(1, 6);
  ExpectScreenCursor(1, 6);
}

TEST_F(ConsoleTest, EveryNewLineOnTheBottomRowScrolls) {
  Start(80, 25, Position{1, 25});
  Given(24, "shell line 24");
  Given(25, "$ varnock");
  for (int i = 0; i < 8; ++i) console_->new_line();
  EXPECT_EQ(terminal_->scrolls(), 8);
  EXPECT_EQ(Row(16), "shell line 24");
  EXPECT_EQ(Row(17), "$ varnock");
  for (int row = 18; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;
  ExpectCursor(1, 25);
  ExpectScreenCursor(1, 25);
}

TEST_F(ConsoleTest, ABannerStartedOnTheBottomRowScrollsOncePerRow) {
  Start(80, 25, Position{1, 25});
  console_->new_line();
  console_->show_text("Title");
  console_->new_line();
  console_->show_text("Version 1.00");
  console_->new_line();
  console_->new_line();
  EXPECT_EQ(terminal_->scrolls(), 4);
  EXPECT_EQ(Row(22), "Title");
  EXPECT_EQ(Row(23), "Version 1.00");
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "");
  ExpectCursor(1, 25);
}

// --- A text of exactly one row ---

TEST_F(ConsoleTest, ATextOfExactlyOneRowFollowedByNewLineLeavesOneEmptyRow) {
  Start(80, 25, Position{1, 3});
  const std::string full(80, 'x');
  console_->show_text(full);
  ExpectCursor(1, 4);
  EXPECT_FALSE(console_->wrap_pending());
  console_->new_line();
  console_->show_text("next");
  EXPECT_EQ(Row(3), full);
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "next");
}

TEST_F(ConsoleTest, AFullBottomRowLeavesTheScrollPending) {
  Start(80, 25, Position{1, 25});
  Given(24, "above");
  const std::string full(80, 'x');
  console_->show_text(full);
  EXPECT_TRUE(console_->wrap_pending());
  EXPECT_EQ(terminal_->scrolls(), 0);
  EXPECT_EQ(Row(25), full);
  ExpectCursor(1, 25);
  // While the wrap is pending the screen's cursor is at column 1 of the
  // bottom row.
  ExpectScreenCursor(1, 25);
}

TEST_F(ConsoleTest, NewLineAfterAFullBottomRowScrollsTwiceAndLeavesOneEmptyRow) {
  Start(80, 25, Position{1, 25});
  const std::string full(80, 'x');
  console_->show_text(full);
  console_->new_line();
  EXPECT_FALSE(console_->wrap_pending());
  EXPECT_EQ(terminal_->scrolls(), 2);
  EXPECT_EQ(Row(23), full);
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "");
  ExpectCursor(1, 25);
  ExpectScreenCursor(1, 25);
}

TEST_F(ConsoleTest, PutTextAfterAFullBottomRowScrollsFirstAndStartsAtColumnOne) {
  Start(80, 25, Position{1, 25});
  const std::string full(80, 'x');
  console_->put_text(full);
  console_->put_text("Error");
  EXPECT_FALSE(console_->wrap_pending());
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_EQ(Row(24), full);
  EXPECT_EQ(Row(25), "Error");
  ExpectCursor(6, 25);
  ExpectScreenCursor(6, 25);
}

TEST_F(ConsoleTest, ShowTextWhileTheWrapIsPendingDoesNotAddANewLine) {
  Start(80, 25, Position{1, 25});
  console_->show_text(std::string(80, 'x'));
  console_->show_text(std::string(10, 'y'));
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_EQ(Row(25), std::string(10, 'y'));
  ExpectCursor(11, 25);
}

TEST_F(ConsoleTest, AnEmptyTextLeavesTheWrapPending) {
  Start(80, 25, Position{1, 25});
  console_->put_text(std::string(80, 'x'));
  console_->put_text("");
  console_->show_text("");
  EXPECT_TRUE(console_->wrap_pending());
  EXPECT_EQ(terminal_->scrolls(), 0);
}

// --- Texts longer than a row ---

TEST_F(ConsoleTest, FortyFourCharactersOnFortyColumnsTakeTwoRows) {
  Start(40, 25, Position{1, 5});
  const std::string text = std::string(40, 'a') + "bbbb";
  console_->show_text(text);
  EXPECT_EQ(Row(5), std::string(40, 'a'));
  EXPECT_EQ(Row(6), "bbbb");
  ExpectCursor(5, 6);
  console_->new_line();
  ExpectCursor(1, 7);
  ExpectScreenCursor(1, 7);
}

TEST_F(ConsoleTest, ALongTextContinuesFromColumnOneOnEveryRow) {
  Start(40, 25, Position{1, 1});
  const std::string text = std::string(40, 'a') + std::string(40, 'b') + "cc";
  console_->show_text(text);
  EXPECT_EQ(Row(1), std::string(40, 'a'));
  EXPECT_EQ(Row(2), std::string(40, 'b'));
  EXPECT_EQ(Row(3), "cc");
  ExpectCursor(3, 3);
}

TEST_F(ConsoleTest, ALongTextOnTheBottomRowScrollsAtOnceWhileBytesFollow) {
  Start(40, 25, Position{1, 25});
  const std::string text = std::string(40, 'a') + "bbbb";
  console_->put_text(text);
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_FALSE(console_->wrap_pending());
  EXPECT_EQ(Row(24), std::string(40, 'a'));
  EXPECT_EQ(Row(25), "bbbb");
  ExpectCursor(5, 25);
}

TEST_F(ConsoleTest, ATextEndingInTheLastColumnOfTheBottomRowAfterAWrapLeavesTheScrollPending) {
  Start(40, 25, Position{1, 25});
  console_->put_text(std::string(80, 'a'));
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_TRUE(console_->wrap_pending());
  EXPECT_EQ(Row(24), std::string(40, 'a'));
  EXPECT_EQ(Row(25), std::string(40, 'a'));
}

TEST_F(ConsoleTest, ALongTextFromTheMiddleOfARowIsNotMovedToTheNextRow) {
  Start(40, 25, Position{31, 5});
  const std::string text = std::string(45, 'z');
  console_->show_text(text);
  EXPECT_EQ(Row(5), std::string(30, ' ') + std::string(10, 'z'));
  EXPECT_EQ(Row(6), std::string(35, 'z'));
  ExpectCursor(36, 6);
}

// --- The keep-together rule ---

TEST_F(ConsoleTest, ShowTextMovesATextThatDoesNotFitTheRestOfTheRowToTheNextRow) {
  Start(80, 25, Position{75, 5});
  console_->show_text("0123456789");
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), "0123456789");
  ExpectCursor(11, 6);
}

TEST_F(ConsoleTest, PutTextSplitsTheSameTextAcrossTheRowEnd) {
  Start(80, 25, Position{75, 5});
  console_->put_text("0123456789");
  EXPECT_EQ(Row(5), std::string(74, ' ') + "012345");
  EXPECT_EQ(Row(6), "6789");
  ExpectCursor(5, 6);
}

TEST_F(ConsoleTest, ShowTextKeepsATextThatEndsExactlyInTheLastColumnOnTheRow) {
  Start(80, 25, Position{71, 5});
  console_->show_text("0123456789");
  EXPECT_EQ(Row(5), std::string(70, ' ') + "0123456789");
  ExpectCursor(1, 6);
}

TEST_F(ConsoleTest, ShowTextMovesARowLongTextFromTheMiddleOfARow) {
  Start(80, 25, Position{2, 5});
  console_->show_text(std::string(80, 'x'));
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), std::string(80, 'x'));
  ExpectCursor(1, 7);
}

TEST_F(ConsoleTest, KeepTogetherOnTheBottomRowScrollsFirst) {
  Start(80, 25, Position{75, 25});
  Given(25, std::string(74, '.'));
  console_->show_text("0123456789");
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_EQ(Row(24), std::string(74, '.'));
  EXPECT_EQ(Row(25), "0123456789");
}

// --- One cell per byte ---

TEST_F(ConsoleTest, CarriageReturnAndLineFeedAreDrawnAsCharactersOnOneRow) {
  Start(80, 25, Position{1, 5});
  const std::string text = "A\rB\nC\tD\bE\aF";
  console_->show_text(text);
  EXPECT_EQ(Row(5), text);
  EXPECT_EQ(Row(6), "");
  ExpectCursor(12, 5);
}

TEST_F(ConsoleTest, EveryByteValueTakesOneCell) {
  Start(80, 25, Position{1, 1});
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  console_->put_text(all);
  EXPECT_EQ(terminal_->row_text(1) + terminal_->row_text(2) + terminal_->row_text(3) +
                terminal_->row_text(4).substr(0, 16),
            all);
  ExpectCursor(17, 4);
}

// --- The break key ---

TEST_F(ConsoleTest, ABreakRequestIsHonouredAtTheNextShowTextAndNothingIsDrawn) {
  Start(80, 25, Position{1, 10});
  console_->new_line();
  terminal_->press_break_key();
  EXPECT_TRUE(console_->break_requested());
  EXPECT_THROW(console_->show_text("Varnock Conversion Utility for DOS"), BreakHonoured);
  EXPECT_EQ(breaks_, 1);
  EXPECT_FALSE(console_->break_requested());
  EXPECT_EQ(terminal_->discarded_input(), 1);
  EXPECT_EQ(Row(11), "");
  ExpectCursor(1, 11);
}

TEST_F(ConsoleTest, ABreakRequestIsHonouredEvenForAnEmptyText) {
  Start(80, 25, Position{1, 1});
  terminal_->press_break_key();
  EXPECT_THROW(console_->show_text(""), BreakHonoured);
}

TEST_F(ConsoleTest, NewLineAndPutTextDoNotLookAtTheBreakRequest) {
  Start(80, 25, Position{1, 1});
  terminal_->press_break_key();
  console_->new_line();
  console_->put_text("Error 5");
  EXPECT_EQ(breaks_, 0);
  EXPECT_TRUE(console_->break_requested());
  EXPECT_EQ(terminal_->discarded_input(), 0);
  EXPECT_EQ(Row(2), "Error 5");
}

// --- Without a screen ---

class PlainConsoleTest : public ::testing::Test {
 protected:
  PlainConsoleTest() : console_(terminal_) {
    console_.start([] { throw BreakHonoured{}; });
  }
  MemoryTerminal terminal_;
  Console console_;
};

TEST_F(PlainConsoleTest, WritesTheSameCharactersAsPlainLines) {
  console_.new_line();
  console_.show_text("Varnock Conversion Utility for DOS");
  console_.new_line();
  console_.show_text(std::string(100, 'x'));
  console_.new_line();
  console_.new_line();
  console_.put_text("Error");
  console_.put_text(" 53");
  console_.close_report_line();
  EXPECT_EQ(terminal_.plain_text(),
            "\nVarnock Conversion Utility for DOS\n" + std::string(100, 'x') + "\n\nError 53\n");
}

TEST_F(PlainConsoleTest, PassesEveryByteThroughUnchanged) {
  console_.put_text(std::string("A\rB\nC\x1A\xFF", 7));
  EXPECT_EQ(terminal_.plain_text(), std::string("A\rB\nC\x1A\xFF", 7));
}

TEST_F(PlainConsoleTest, AsksTheTerminalNothingAndHidesNothing) {
  console_.restore_cursor();
  console_.restore();
  EXPECT_EQ(terminal_.calls(), (std::vector<std::string>{"watch", "restore"}));
}

TEST_F(PlainConsoleTest, HonoursABreakRequestToo) {
  terminal_.press_break_key();
  EXPECT_THROW(console_.show_text("Version 1.00"), BreakHonoured);
  EXPECT_EQ(terminal_.discarded_input(), 1);
  EXPECT_EQ(terminal_.plain_text(), "");
}

TEST_F(ConsoleTest, CloseReportLineAddsNothingOnAScreen) {
  Start(80, 25, Position{1, 1});
  console_->put_text("Error 53");
  console_->close_report_line();
  ExpectCursor(9, 1);
  EXPECT_EQ(Row(2), "");
}

// --- Against a byte-at-a-time reading of the rules ---

// The console's rules, one byte at a time, as plainly as they can be said;
// the console draws whole runs, so the two are written differently.
class ReferenceConsole {
 public:
  ReferenceConsole(int columns, int rows, Position start)
      : columns_(columns),
        rows_(rows),
        column_(start.column),
        row_(start.row),
        cells_(static_cast<std::size_t>(rows),
               std::string(static_cast<std::size_t>(columns), ' ')) {}

  void show_text(const std::string& text) {
    if (text.empty()) return;
    const auto length = static_cast<int>(text.size());
    if (!wrap_pending_ && column_ + length - 1 > columns_ && length <= columns_) new_line();
    put_text(text);
  }

  void new_line() {
    if (wrap_pending_) {
      scroll();
      wrap_pending_ = false;
    }
    column_ = 1;
    if (row_ < rows_) {
      ++row_;
    } else {
      scroll();
    }
  }

  void put_text(const std::string& text) {
    if (text.empty()) return;
    if (wrap_pending_) {
      scroll();
      column_ = 1;
      row_ = rows_;
      wrap_pending_ = false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = text[i];
      ++column_;
      if (column_ <= columns_) continue;
      column_ = 1;
      if (row_ < rows_) {
        ++row_;
      } else if (i + 1 < text.size()) {
        scroll();
      } else {
        wrap_pending_ = true;
      }
    }
  }

  const std::vector<std::string>& cells() const { return cells_; }
  int column() const { return column_; }
  int row() const { return row_; }
  bool wrap_pending() const { return wrap_pending_; }
  int scrolls() const { return scrolls_; }

 private:
  void scroll() {
    ++scrolls_;
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<std::size_t>(columns_), ' ');
  }

  int columns_;
  int rows_;
  int column_;
  int row_;
  bool wrap_pending_ = false;
  int scrolls_ = 0;
  std::vector<std::string> cells_;
};

TEST(ConsoleAgainstReferenceTest, RandomRunsComeOutTheSame) {
  struct Screen {
    int columns;
    int rows;
  };
  const Screen screens[] = {{80, 25}, {40, 25}, {80, 50}, {10, 3}, {1, 1}, {2, 1}};
  std::mt19937 random(4);
  for (const Screen screen : screens) {
    for (int run = 0; run < 200; ++run) {
      const Position start{std::uniform_int_distribution<int>(1, screen.columns)(random),
                           std::uniform_int_distribution<int>(1, screen.rows)(random)};
      MemoryTerminal terminal({screen.columns, screen.rows}, start);
      Console console(terminal);
      console.start([] { FAIL() << "no break was requested"; });
      ReferenceConsole reference(screen.columns, screen.rows, start);
      std::string trace;
      for (int step = 0; step < 30; ++step) {
        const int what = std::uniform_int_distribution<int>(0, 2)(random);
        // Lengths around one and two rows are the interesting ones.
        const int length = std::uniform_int_distribution<int>(0, 2 * screen.columns + 2)(random);
        const std::string text(static_cast<std::size_t>(length),
                               static_cast<char>('a' + step % 26));
        if (what == 0) {
          trace += " show(" + std::to_string(length) + ")";
          console.show_text(text);
          reference.show_text(text);
        } else if (what == 1) {
          trace += " put(" + std::to_string(length) + ")";
          console.put_text(text);
          reference.put_text(text);
        } else {
          trace += " nl";
          console.new_line();
          reference.new_line();
        }
        const std::string label =
            std::to_string(screen.columns) + "x" + std::to_string(screen.rows) + " from " +
            std::to_string(start.column) + "," + std::to_string(start.row) + ":" + trace;
        ASSERT_EQ(console.cursor_column(), reference.column()) << label;
        ASSERT_EQ(console.cursor_row(), reference.row()) << label;
        ASSERT_EQ(console.wrap_pending(), reference.wrap_pending()) << label;
        ASSERT_EQ(terminal.scrolls(), reference.scrolls()) << label;
        for (int row = 1; row <= screen.rows; ++row) {
          ASSERT_EQ(terminal.row_text(row), reference.cells()[static_cast<std::size_t>(row - 1)])
              << label << " row " << row;
        }
        const Position shown = reference.wrap_pending()
                                   ? Position{1, screen.rows}
                                   : Position{reference.column(), reference.row()};
        ASSERT_EQ(terminal.cursor().column, shown.column) << label;
        ASSERT_EQ(terminal.cursor().row, shown.row) << label;
      }
    }
  }
}

}  // namespace
}  // namespace varnock
