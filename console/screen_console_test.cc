// The console's cursor on a screen: its wrap, scroll and keep-together
// rules and its set-up, on an in-memory screen.

#include "console/screen_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/memory_terminal.h"

namespace varnock {
namespace {

using Position = Terminal::Position;

class ScreenConsoleTest : public ::testing::Test {
 protected:
  // A screen of `columns` x `rows` with the shell's cursor at `start`, and
  // the console set up on it.
  void Start(int columns, int rows, std::optional<Position> start) {
    terminal_ = std::make_unique<MemoryTerminal>(Terminal::Size{columns, rows}, start);
    console_ = std::make_unique<ScreenConsole>(*terminal_);
    console_->start();
  }

  // Writes `text` on row `row` before the console draws anything, as a
  // shell's earlier output.
  void Given(int row, const std::string& text) { terminal_->given_row(row, text); }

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

  // Made by Start, each test's first step.
  std::unique_ptr<MemoryTerminal> terminal_;
  std::unique_ptr<ScreenConsole> console_;
};

// --- Set-up and put-back ---

TEST_F(ScreenConsoleTest, LearnsTheScreenSizeAndWhereTheShellLeftTheCursor) {
  Start(40, 50, Position{7, 10});
  EXPECT_EQ(console_->columns(), 40);
  EXPECT_EQ(console_->rows(), 50);
  ExpectCursor(7, 10);
  EXPECT_FALSE(console_->wrap_pending());
}

TEST_F(ScreenConsoleTest, StartsOnTheBottomRowWhenTheTerminalDoesNotAnswer) {
  Start(80, 25, std::nullopt);
  ExpectCursor(1, 25);
}

TEST_F(ScreenConsoleTest, KeepsAnAnswerOutsideTheScreenOnIt) {
  const struct {
    Position answer;
    Position kept;
  } cases[] = {
      {{200, 99}, {80, 25}},
      {{0, 0}, {1, 1}},
      {{7, 0}, {7, 1}},
      {{0, 10}, {1, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.column) + ";" + std::to_string(c.answer.row));
    Start(80, 25, c.answer);
    ExpectCursor(c.kept.column, c.kept.row);
  }
}

// --- new_line ---

TEST_F(ScreenConsoleTest, NewLineFromRowTenDrawsTheTitleOnRowEleven) {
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

TEST_F(ScreenConsoleTest, NewLineFromTheMiddleOfARowGoesToColumnOneOfTheNext) {
  Start(80, 25, Position{30, 5});
  console_->new_line();
  ExpectCursor(1, 6);
  ExpectScreenCursor(1, 6);
}

TEST_F(ScreenConsoleTest, EveryNewLineOnTheBottomRowScrolls) {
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

TEST_F(ScreenConsoleTest, ABannerStartedOnTheBottomRowScrollsOncePerRow) {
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

TEST_F(ScreenConsoleTest, ATextOfExactlyOneRowFollowedByNewLineLeavesOneEmptyRow) {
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

TEST_F(ScreenConsoleTest, AFullBottomRowLeavesTheScrollPending) {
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

TEST_F(ScreenConsoleTest, NewLineAfterAFullBottomRowScrollsTwiceAndLeavesOneEmptyRow) {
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

TEST_F(ScreenConsoleTest, PutTextAfterAFullBottomRowScrollsFirstAndStartsAtColumnOne) {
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

TEST_F(ScreenConsoleTest, ShowTextWhileTheWrapIsPendingDoesNotAddANewLine) {
  Start(80, 25, Position{1, 25});
  console_->show_text(std::string(80, 'x'));
  console_->show_text(std::string(10, 'y'));
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_EQ(Row(25), std::string(10, 'y'));
  ExpectCursor(11, 25);
}

TEST_F(ScreenConsoleTest, AnEmptyTextLeavesTheWrapPending) {
  Start(80, 25, Position{1, 25});
  console_->put_text(std::string(80, 'x'));
  console_->put_text("");
  console_->show_text("");
  EXPECT_TRUE(console_->wrap_pending());
  EXPECT_EQ(terminal_->scrolls(), 0);
}

// --- Texts longer than a row ---

TEST_F(ScreenConsoleTest, FortyFourCharactersOnFortyColumnsTakeTwoRows) {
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

TEST_F(ScreenConsoleTest, ALongTextContinuesFromColumnOneOnEveryRow) {
  Start(40, 25, Position{1, 1});
  const std::string text = std::string(40, 'a') + std::string(40, 'b') + "cc";
  console_->show_text(text);
  EXPECT_EQ(Row(1), std::string(40, 'a'));
  EXPECT_EQ(Row(2), std::string(40, 'b'));
  EXPECT_EQ(Row(3), "cc");
  ExpectCursor(3, 3);
}

TEST_F(ScreenConsoleTest, ALongTextOnTheBottomRowScrollsAtOnceWhileBytesFollow) {
  Start(40, 25, Position{1, 25});
  const std::string text = std::string(40, 'a') + "bbbb";
  console_->put_text(text);
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_FALSE(console_->wrap_pending());
  EXPECT_EQ(Row(24), std::string(40, 'a'));
  EXPECT_EQ(Row(25), "bbbb");
  ExpectCursor(5, 25);
}

TEST_F(ScreenConsoleTest,
       ATextEndingInTheLastColumnOfTheBottomRowAfterAWrapLeavesTheScrollPending) {
  Start(40, 25, Position{1, 25});
  console_->put_text(std::string(80, 'a'));
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_TRUE(console_->wrap_pending());
  EXPECT_EQ(Row(24), std::string(40, 'a'));
  EXPECT_EQ(Row(25), std::string(40, 'a'));
}

TEST_F(ScreenConsoleTest, ALongTextFromTheMiddleOfARowIsNotMovedToTheNextRow) {
  Start(40, 25, Position{31, 5});
  const std::string text = std::string(45, 'z');
  console_->show_text(text);
  EXPECT_EQ(Row(5), std::string(30, ' ') + std::string(10, 'z'));
  EXPECT_EQ(Row(6), std::string(35, 'z'));
  ExpectCursor(36, 6);
}

// --- The keep-together rule ---

TEST_F(ScreenConsoleTest, ShowTextMovesATextThatDoesNotFitTheRestOfTheRowToTheNextRow) {
  Start(80, 25, Position{75, 5});
  console_->show_text("0123456789");
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), "0123456789");
  ExpectCursor(11, 6);
}

TEST_F(ScreenConsoleTest, PutTextSplitsTheSameTextAcrossTheRowEnd) {
  Start(80, 25, Position{75, 5});
  console_->put_text("0123456789");
  EXPECT_EQ(Row(5), std::string(74, ' ') + "012345");
  EXPECT_EQ(Row(6), "6789");
  ExpectCursor(5, 6);
}

TEST_F(ScreenConsoleTest, ShowTextKeepsATextThatEndsExactlyInTheLastColumnOnTheRow) {
  Start(80, 25, Position{71, 5});
  console_->show_text("0123456789");
  EXPECT_EQ(Row(5), std::string(70, ' ') + "0123456789");
  ExpectCursor(1, 6);
}

TEST_F(ScreenConsoleTest, ShowTextMovesARowLongTextFromTheMiddleOfARow) {
  Start(80, 25, Position{2, 5});
  console_->show_text(std::string(80, 'x'));
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), std::string(80, 'x'));
  ExpectCursor(1, 7);
}

TEST_F(ScreenConsoleTest, KeepTogetherOnTheBottomRowScrollsFirst) {
  Start(80, 25, Position{75, 25});
  Given(25, std::string(74, '.'));
  console_->show_text("0123456789");
  EXPECT_EQ(terminal_->scrolls(), 1);
  EXPECT_EQ(Row(24), std::string(74, '.'));
  EXPECT_EQ(Row(25), "0123456789");
}

// --- One cell per byte ---

TEST_F(ScreenConsoleTest, CarriageReturnAndLineFeedAreDrawnAsCharactersOnOneRow) {
  Start(80, 25, Position{1, 5});
  const std::string text = "A\rB\nC\tD\bE\aF";
  console_->show_text(text);
  EXPECT_EQ(Row(5), text);
  EXPECT_EQ(Row(6), "");
  ExpectCursor(12, 5);
}

TEST_F(ScreenConsoleTest, EveryByteValueTakesOneCell) {
  Start(80, 25, Position{1, 1});
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  console_->put_text(all);
  EXPECT_EQ(terminal_->row_text(1) + terminal_->row_text(2) + terminal_->row_text(3) +
                terminal_->row_text(4).substr(0, 16),
            all);
  ExpectCursor(17, 4);
}

// --- Stated properties, over random runs ---

// Where the console writes next, on an endless sheet of paper whose last
// rows the screen shows: a row of the paper is a screen row plus the rows
// scrolled away. A pending wrap stands at the start of the row below the
// screen.
struct PaperPosition {
  long column;
  long row;
};

PaperPosition paper_position(const ScreenConsole& console, const MemoryTerminal& terminal) {
  if (console.wrap_pending()) return {1, console.rows() + terminal.scrolls() + 1};
  return {console.cursor_column(), console.cursor_row() + terminal.scrolls()};
}

// Every random run checks, after each operation:
//   - a text lies in consecutive cells, row after row, from the paper
//     position; show_text first moves a text that fits a row but not the
//     rest of this one to the start of the next row;
//   - the paper position moves past the text; a new line moves it to
//     column 1 of the next row;
//   - the screen scrolls exactly as far as needed to show what was drawn
//     and the new position (not further for a pending wrap);
//   - every other cell keeps what it showed, moved up by the scrolls;
//   - the terminal shows its cursor at the paper position, or at column 1
//     of the bottom row while a wrap is pending;
//   - an operation that changes anything hands the terminal one update.
TEST(ScreenConsolePropertiesTest, RandomRunsKeepTheStatedRules) {
  struct Screen {
    int columns;
    int rows;
  };
  const Screen screens[] = {{80, 25}, {40, 25}, {80, 50}, {10, 3}, {1, 1}, {2, 1}};
  std::mt19937 random(4);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (const Screen screen : screens) {
    const long columns = screen.columns;
    for (int run = 0; run < 200; ++run) {
      const Position start{pick(1, screen.columns), pick(1, screen.rows)};
      MemoryTerminal terminal({screen.columns, screen.rows}, start);
      for (int row = 1; row <= screen.rows; ++row) {
        terminal.given_row(row, std::string(static_cast<std::size_t>(screen.columns), '.'));
      }
      ScreenConsole console(terminal);
      console.start();
      std::string trace = std::to_string(screen.columns) + "x" + std::to_string(screen.rows) +
                          " from " + std::to_string(start.column) + "," +
                          std::to_string(start.row) + ":";
      for (int step = 0; step < 30; ++step) {
        const PaperPosition before = paper_position(console, terminal);
        const int scrolls_before = terminal.scrolls();
        const int updates_before = terminal.updates();
        std::map<long, std::string> shown_before;  // by paper row
        for (int row = 1; row <= screen.rows; ++row) {
          shown_before[row + scrolls_before] = terminal.row_text(row);
        }

        const int what = pick(0, 2);
        // Lengths around one and two rows are the interesting ones.
        const auto length = static_cast<long>(pick(0, 2 * screen.columns + 2));
        std::string text;
        for (long i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + (step + i) % 26));
        PaperPosition from = before;
        PaperPosition expected = before;
        long last_row_needed = 0;                     // nothing to show
        std::map<std::pair<long, long>, char> drawn;  // (paper row, column)
        if (what == 2) {
          trace += " nl";
          console.new_line();
          expected = {1, before.row + 1};
          last_row_needed = expected.row;
        } else {
          trace += (what == 0 ? " show(" : " put(") + std::to_string(length) + ")";
          if (what == 0) {
            if (!console.wrap_pending() && length <= columns &&
                before.column + length - 1 > columns) {
              from = {1, before.row + 1};
            }
            console.show_text(text);
          } else {
            console.put_text(text);
          }
          const long first = (from.row - 1) * columns + (from.column - 1);
          for (long i = 0; i < length; ++i) {
            drawn[{(first + i) / columns + 1, (first + i) % columns + 1}] =
                text[static_cast<std::size_t>(i)];
          }
          if (length > 0) {
            expected = {(first + length) % columns + 1, (first + length) / columns + 1};
            last_row_needed = (first + length - 1) / columns + 1;
          }
        }
        SCOPED_TRACE(trace);

        const PaperPosition after = paper_position(console, terminal);
        ASSERT_EQ(after.column, expected.column);
        ASSERT_EQ(after.row, expected.row);
        ASSERT_EQ(terminal.scrolls(),
                  std::max<long>(scrolls_before, last_row_needed - screen.rows));
        ASSERT_EQ(terminal.updates() - updates_before, what != 2 && length == 0 ? 0 : 1);
        for (int row = 1; row <= screen.rows; ++row) {
          const long paper_row = row + terminal.scrolls();
          const auto old = shown_before.find(paper_row);
          for (long column = 1; column <= columns; ++column) {
            const auto at = drawn.find({paper_row, column});
            const char cell = at != drawn.end()           ? at->second
                              : old != shown_before.end() ? old->second[column - 1]
                                                          : ' ';
            ASSERT_EQ(terminal.row_text(row)[column - 1], cell)
                << "row " << row << " column " << column;
          }
        }
        const bool below = after.row > screen.rows + terminal.scrolls();
        ASSERT_EQ(terminal.cursor().column, below ? 1 : after.column);
        ASSERT_EQ(terminal.cursor().row, below ? screen.rows : after.row - terminal.scrolls());
      }
    }
  }
}

}  // namespace
}  // namespace varnock
