// The terminal's byte protocol: the cells drawn for each byte, the cursor
// report's parse and its reading from a real pseudo-terminal, the locale
// test.

#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace varnock {
namespace {

// Every byte from the blank to the tilde, the ends of the range among them.
TEST(CellBytesTest, PrintableAsciiGoesOutAsItIs) {
  for (const char* text : {"Error 53 at pgm-ctr: 2", " ~ first and last ~ "}) {
    EXPECT_EQ(cell_bytes(text, true), text);
    EXPECT_EQ(cell_bytes(text, false), text);
  }
}

TEST(CellBytesTest, ControlAndHighBytesAreGlyphsInUtf8) {
  EXPECT_EQ(cell_bytes(std::string("A\rB\nC\x1b[2J\xC4\x7F\0", 12), true),
            "A\u266AB\u25D9C\u2190[2J\u2500\u2302 ");
}

TEST(CellBytesTest, ControlAndHighBytesAreQuestionMarksOtherwise) {
  EXPECT_EQ(cell_bytes(std::string("A\rB\nC\x1b[2J\xC4\x7F\0", 12), false), "A?B?C?[2J???");
}

TEST(CellBytesTest, NoByteReachesTheTerminalAsAControl) {
  for (int byte = 0; byte < 256; ++byte) {
    for (const bool utf8 : {true, false}) {
      const std::string out = cell_bytes(std::string(1, static_cast<char>(byte)), utf8);
      for (const char c : out) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 && u != 0x7F && (utf8 || u < 0x80)) << byte << " " << utf8;
      }
    }
  }
}

// The position when `bytes` make exactly one whole report.
std::optional<Terminal::Position> matched(std::string_view bytes) {
  CursorReportMatcher matcher;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const CursorReportMatcher::State state = matcher.take(bytes[i]);
    if (state == CursorReportMatcher::State::kNotAReport) return std::nullopt;
    if (state == CursorReportMatcher::State::kWhole) {
      if (i + 1 != bytes.size()) return std::nullopt;
      return matcher.position();
    }
  }
  return std::nullopt;
}

// A report's column and row, to compare whole (and no report with any).
std::optional<std::pair<int, int>> column_and_row(const std::optional<Terminal::Position>& at) {
  if (!at) return std::nullopt;
  return std::pair(at->column, at->row);
}

// From the top left cell to the farthest a report of 4 digits names.
TEST(CursorReportTest, ReadsRowAndColumn) {
  const struct {
    const char* answer;
    int row;
    int column;
  } cases[] = {
      {"\x1b[1;1R", 1, 1},
      {"\x1b[10;1R", 10, 1},
      {"\x1b[1;80R", 1, 80},
      {"\x1b[9999;9999R", 9999, 9999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + 1);
    EXPECT_EQ(column_and_row(matched(c.answer)), std::pair(c.column, c.row));
  }
}

// A whole report is the end of it: any byte after it is no part of it and
// leaves the position as it was.
TEST(CursorReportTest, TakesNothingAfterAWholeReport) {
  for (const char after : {'5', ';', 'R', '\x1b', '['}) {
    SCOPED_TRACE(after);
    CursorReportMatcher matcher;
    for (const char byte : std::string_view("\x1b[7;3R")) (void)matcher.take(byte);
    EXPECT_EQ(matcher.take(after), CursorReportMatcher::State::kNotAReport);
    EXPECT_EQ(matcher.position().row, 7);
    EXPECT_EQ(matcher.position().column, 3);
  }
}

// A number of more digits than any screen has is refused, never read as
// some row or column.
TEST(CursorReportTest, RefusesWhatIsNotAWholeReport) {
  for (const char* answer :
       {"", "R", "abcR", "\x1b[R", "\x1b[10R", "\x1b[;5R", "\x1b[10;R", "[10;5R", "\x1b[10;5",
        "\x1b[0;5R", "\x1b[5;0R", "\x1b[10;5Rx", "\x1b[12345;5R", "\x1b[5;12345R", "\x1b[10000;1R",
        "\x1b[1;10000R", "\x1b[1x;5R", "\x1b[-1;5R", "\x1b[A"}) {
    EXPECT_FALSE(matched(answer).has_value()) << answer;
  }
}

// A pseudo-terminal in the modes of the query: the test plays the terminal
// on the master side, the program's side reads from the other.
class CursorReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // A chroot without /dev/ptmx and /dev/pts mounted has no terminals to
    // play; the runs elsewhere show these.
    if (master_ < 0 && (errno == ENOENT || errno == ENODEV)) {
      GTEST_SKIP() << "no pseudo-terminals here";
    }
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    side_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (side_ < 0 && errno == ENOENT) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_GE(side_, 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(side_, &modes), 0);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(side_, TCSANOW, &modes), 0);
  }
  void TearDown() override {
    if (side_ >= 0) ::close(side_);
    if (master_ >= 0) ::close(master_);
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The bytes reach the other side's input queue a moment later.
    for (int tries = 0; tries < 1000 && waiting() < bytes.size(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::size_t waiting() const {
    int count = 0;
    ioctl(side_, FIONREAD, &count);
    return static_cast<std::size_t>(count);
  }

  // What is left for the next reader, the shell.
  std::string left_for_the_shell() const {
    std::string left(waiting(), '\0');
    if (!left.empty()) {
      EXPECT_EQ(::read(side_, left.data(), left.size()), static_cast<ssize_t>(left.size()));
    }
    return left;
  }

  // Whether keys can be given back here (root, or a kernel with TIOCSTI on).
  bool can_put_keys_back() const {
    const char probe = 'p';
    if (ioctl(side_, TIOCSTI, &probe) != 0) return false;
    char taken = 0;
    return ::read(side_, &taken, 1) == 1;
  }

  static long in_ms(long ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1'000'000 + ms;
  }

  int master_ = -1;
  int side_ = -1;
};

TEST_F(CursorReadTest, TakesTheAnswerAndNothingTypedAfterIt) {
  type("\x1b[7;3Rls");
  const auto at = read_cursor_report(side_, in_ms(5000));
  EXPECT_EQ(column_and_row(at), std::pair(3, 7));
  EXPECT_EQ(left_for_the_shell(), "ls");
}

// The answer is found among keys typed before it, also right after an
// Escape key; the keys go back in order where the kernel takes them back.
TEST_F(CursorReadTest, KeysTypedBeforeTheAnswerGoBackInOrder) {
  const bool put_back = can_put_keys_back();
  const struct {
    const char* typed;
    const char* left;
  } cases[] = {
      {"x\x1b[A\x1b[7;3Ry", "x\x1b[Ay"},
      {"\x1b\x1b[7;3R", "\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.typed);
    EXPECT_EQ(column_and_row(read_cursor_report(side_, in_ms(5000))), std::pair(3, 7));
    const std::string left = left_for_the_shell();
    if (put_back) {
      EXPECT_EQ(left, c.left);
    }
  }
}

TEST_F(CursorReadTest, KeysWithNoAnswerAmongThemGoBackToo) {
  if (!can_put_keys_back()) GTEST_SKIP() << "this kernel takes no keys back (TIOCSTI)";
  for (const char* keys : {"\x1b", "q", "\x1b[12345;1R"}) {
    SCOPED_TRACE(keys);
    type(keys);
    EXPECT_FALSE(read_cursor_report(side_, in_ms(50)).has_value());
    EXPECT_EQ(left_for_the_shell(), keys);
  }
}

// The wait ends at its deadline whatever errno held before it (an old
// EINTR is no reason to wait again), in a child, so that a wait that never
// ends fails the test rather than hanging it.
TEST_F(CursorReadTest, NoAnswerEndsTheWaitAtTheDeadline) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    errno = EINTR;
    const bool answered = read_cursor_report(side_, in_ms(100)).has_value();
    _exit(answered ? 1 : 0);
  }
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 1000 && ended == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = waitpid(child, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the wait for an answer that never comes did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LocaleTest, TheFirstSetVariableDecides) {
  EXPECT_TRUE(locale_is_utf8(nullptr, nullptr, "C.UTF-8"));
  EXPECT_TRUE(locale_is_utf8("en_US.utf8", nullptr, "C"));
  EXPECT_FALSE(locale_is_utf8("C", "en_US.UTF-8", "en_US.UTF-8"));
  EXPECT_TRUE(locale_is_utf8("", "de_DE.UTF-8", nullptr));
  EXPECT_FALSE(locale_is_utf8(nullptr, nullptr, nullptr));
  EXPECT_FALSE(locale_is_utf8(nullptr, nullptr, "POSIX"));
}

}  // namespace
}  // namespace varnock
