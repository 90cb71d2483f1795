#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"
#include "platform/native_terminal.h"
#include "platform/posix_call.h"
#include "platform/posix_write.h"

namespace varnock {
namespace {

// Shared with the signal handlers, which may touch nothing else. The modes
// are written before the flag that says they are to be put back.
volatile std::sig_atomic_t g_cursor_hidden = 0;
volatile std::sig_atomic_t g_modes_changed = 0;
volatile std::sig_atomic_t g_signal_tty = -1;
termios g_saved_modes{};

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kCursorReportRequest[] = "\x1b[6n";
constexpr char kNormalRendition[] = "\x1b[m";
// No screen has a row or column of more than 4 digits.
constexpr int kMostReportedDigits = 4;
// How long the run waits for the answer before it starts from the bottom
// row. A terminal that answers is waited for only until it does; this is
// what one that never answers costs, and it covers links of a few hundred
// milliseconds.
constexpr long kCursorReportWaitMs = 500;
// An answer that comes later still is taken at the run's end, waiting until
// this long after the question at most, so it is not left for the shell to
// read as typed keys.
constexpr long kLateCursorReportMs = 2000;

// The question on its way, if its answer has not been read yet. One
// terminal per process asks it.
bool g_cursor_report_owed = false;
long g_cursor_asked_at_ms = 0;

bool names_utf8(std::string_view name) {
  for (const std::string_view spelling : {"UTF-8", "utf-8", "UTF8", "utf8"}) {
    if (name.find(spelling) != std::string_view::npos) return true;
  }
  return false;
}

// A terminal that takes escape sequences; "dumb" ones (and an unknown one)
// would show them as text.
bool term_takes_escape_sequences() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// The controlling terminal, if the process has one and is in its
// foreground; a background job drawing on it would be stopped by it.
int open_foreground_tty() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (tcgetpgrp(fd) != getpgrp()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

// Waits until `fd` has a byte to read or the clock reaches `deadline_ms`.
bool wait_readable(int fd, long deadline_ms) {
  const SystemCall ready = retrying_interrupted([&] {
    // Never negative: poll would take that as for ever. Worked out again
    // for each try, so that a wait a signal cut short ends in time.
    const long left = std::max(deadline_ms - monotonic_ms(), 0L);
    pollfd wait_for{fd, POLLIN, 0};
    return poll(&wait_for, 1, static_cast<int>(left));
  });
  return ready.result > 0;
}

bool read_byte(int fd, char& byte) {
  return retrying_interrupted([&] { return ::read(fd, &byte, 1); }).result == 1;
}

// Appends what waits to be read, without waiting for more.
void take_waiting_input(int fd, std::string& bytes) {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0) return;
  char byte = 0;
  for (int i = 0; i < waiting && read_byte(fd, byte); ++i) bytes.push_back(byte);
}

// Gives typed keys back to the terminal's input, in order, for the shell or
// whoever reads next. A kernel that refuses this to users other than root
// (TIOCSTI turned off) loses them; only keys typed within the question's
// round trip, before its answer, are ever read.
void put_back_typed(int fd, std::string_view keys) {
  for (const char key : keys) {
    if (ioctl(fd, TIOCSTI, &key) != 0) return;
  }
}

// The first whole cursor report in `bytes`, taken out of them.
std::optional<Terminal::Position> take_cursor_report(std::string& bytes) {
  for (std::size_t start = bytes.find('\x1b'); start != std::string::npos;
       start = bytes.find('\x1b', start + 1)) {
    CursorReportMatcher matcher;
    for (std::size_t i = start; i < bytes.size(); ++i) {
      const CursorReportMatcher::State state = matcher.take(bytes[i]);
      if (state == CursorReportMatcher::State::kNotAReport) break;
      if (state == CursorReportMatcher::State::kWhole) {
        bytes.erase(start, i + 1 - start);
        return matcher.position();
      }
    }
  }
  return std::nullopt;
}

std::string cursor_move(Terminal::Position at) {
  return "\x1b[" + std::to_string(at.row) + ';' + std::to_string(at.column) + 'H';
}

}  // namespace

std::string cell_bytes(std::string_view bytes, bool utf8) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(c);
    } else if (utf8) {
      out.append(cp437_glyph(byte));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

CursorReportMatcher::State CursorReportMatcher::take(char byte) {
  const bool digit = byte >= '0' && byte <= '9';
  switch (field_) {
    case Field::kEscape:
      return expect(byte == '\x1b', Field::kBracket);
    case Field::kBracket:
      return expect(byte == '[', Field::kRow);
    case Field::kRow:
      if (digit) return add_digit(row_, byte);
      return expect(byte == ';' && digits_ > 0, Field::kColumn);
    case Field::kColumn:
      if (digit) return add_digit(column_, byte);
      if (byte != 'R' || digits_ == 0 || row_ < 1 || column_ < 1) return refuse();
      field_ = Field::kDone;
      return State::kWhole;
    case Field::kDone:
      break;
  }
  return refuse();
}

CursorReportMatcher::State CursorReportMatcher::expect(bool fits, Field next) {
  if (!fits) return refuse();
  field_ = next;
  digits_ = 0;
  return State::kPartial;
}

CursorReportMatcher::State CursorReportMatcher::add_digit(int& number, char digit) {
  if (++digits_ > kMostReportedDigits) return refuse();
  number = number * 10 + (digit - '0');
  return State::kPartial;
}

CursorReportMatcher::State CursorReportMatcher::refuse() {
  field_ = Field::kDone;
  return State::kNotAReport;
}

std::optional<Terminal::Position> read_cursor_report(int fd, long deadline_ms) {
  std::string taken;
  CursorReportMatcher matcher;
  char byte = 0;
  while (wait_readable(fd, deadline_ms) && read_byte(fd, byte)) {
    taken.push_back(byte);
    const CursorReportMatcher::State state = matcher.take(byte);
    if (state == CursorReportMatcher::State::kWhole) return matcher.position();
    if (state == CursorReportMatcher::State::kNotAReport) {
      // Keys typed before the answer: it may stand among what waits behind
      // them.
      take_waiting_input(fd, taken);
      const std::optional<Terminal::Position> at = take_cursor_report(taken);
      put_back_typed(fd, taken);
      return at;
    }
  }
  // An Escape key, say, or an answer cut off by the time.
  put_back_typed(fd, taken);
  return std::nullopt;
}

void put_back_terminal_in_signal_handler() {
  const int tty = g_signal_tty;
  if (tty < 0) return;
  if (g_modes_changed != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
    tcsetattr(tty, TCSANOW, &g_saved_modes);
  }
  if (g_cursor_hidden != 0) {
    // Nothing is left to do if the terminal takes it not. A fortified C
    // library marks write's result as not to be dropped, which a cast to
    // void does not satisfy for g++.
    [[maybe_unused]] const ssize_t written = ::write(tty, kShowCursor, sizeof kShowCursor - 1);
  }
}

bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && *value != '\0') return names_utf8(value);
  }
  return false;
}

namespace {

// The terminal's size, 80 by 25 where it reports none.
Terminal::Size window_size(int tty) {
  Terminal::Size size;
  winsize window{};
  if (ioctl(tty, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    size.columns = window.ws_col;
    size.rows = window.ws_row;
  }
  return size;
}

}  // namespace

struct NativeTerminal::State {
  State();
  void send(std::string_view bytes);
  bool enter_quiet_modes();
  void leave_quiet_modes();
  void take_late_cursor_report();

  int tty_ = -1;  // the controlling terminal, open for reading and writing
  bool screen_ = false;
  int plain_fd_ = -1;  // where a plain text stream goes
  bool utf8_ = false;
  Size size_;  // read once, so a scroll and the console's rows agree
};

NativeTerminal::State::State()
    : tty_(open_foreground_tty()),
      screen_(tty_ >= 0 && term_takes_escape_sequences()),
      plain_fd_(tty_ >= 0 ? tty_ : STDERR_FILENO),
      utf8_(locale_is_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))),
      size_(window_size(tty_)) {}

NativeTerminal::State& NativeTerminal::make_state() {
  static std::optional<State> state;
  return state.emplace();
}

NativeTerminal::NativeTerminal() : state_(make_state()) { g_signal_tty = state_.tty_; }

NativeTerminal::~NativeTerminal() {
  g_signal_tty = -1;
  if (state_.tty_ >= 0) ::close(state_.tty_);
}

bool NativeTerminal::is_screen() const { return state_.screen_; }

bool NativeTerminal::is_present() const { return state_.tty_ >= 0; }

Terminal::Size NativeTerminal::size() { return state_.size_; }

// Echo and line editing off, so an answer does not show and can be read
// before a line end; the interrupt keys still work. The signal handlers put
// the saved modes back if the process is ended meanwhile.
bool NativeTerminal::State::enter_quiet_modes() {
  termios saved{};
  if (tcgetattr(tty_, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  g_saved_modes = saved;
  std::atomic_signal_fence(std::memory_order_release);
  g_modes_changed = 1;
  if (tcsetattr(tty_, TCSANOW, &quiet) == 0) return true;
  leave_quiet_modes();
  return false;
}

void NativeTerminal::State::leave_quiet_modes() {
  tcsetattr(tty_, TCSANOW, &g_saved_modes);
  g_modes_changed = 0;
}

std::optional<Terminal::Position> NativeTerminal::cursor_position() {
  if (!state_.enter_quiet_modes()) return std::nullopt;
  // Keys typed ahead would have to be read, and so taken from the shell,
  // before the answer: with any waiting the terminal is not asked. Without
  // line editing the count includes an unfinished line.
  int typed_ahead = 0;
  if (ioctl(state_.tty_, FIONREAD, &typed_ahead) != 0 || typed_ahead != 0) {
    state_.leave_quiet_modes();
    return std::nullopt;
  }
  state_.send(kCursorReportRequest);
  g_cursor_asked_at_ms = monotonic_ms();
  const std::optional<Position> at =
      read_cursor_report(state_.tty_, g_cursor_asked_at_ms + kCursorReportWaitMs);
  if (at.has_value()) {
    state_.leave_quiet_modes();
  } else {
    // The modes stay quiet until the run's end, so that an answer coming
    // meanwhile is not echoed onto the screen.
    g_cursor_report_owed = true;
  }
  return at;
}

void NativeTerminal::State::take_late_cursor_report() {
  if (!g_cursor_report_owed) return;
  g_cursor_report_owed = false;
  (void)read_cursor_report(tty_, g_cursor_asked_at_ms + kLateCursorReportMs);
  leave_quiet_modes();
}

void NativeTerminal::apply(const Update& update) {
  std::string bytes;
  for (const Update::Step& step : update.steps) {
    if (step.scroll_up) {
      // A line feed on the bottom row; the new row comes in blank in the
      // normal rendition.
      bytes += cursor_move({1, state_.size_.rows}) + kNormalRendition + "\n";
    } else {
      bytes += cursor_move(step.at) + kNormalRendition + cell_bytes(step.bytes, state_.utf8_);
    }
  }
  bytes += cursor_move(update.cursor);
  state_.send(bytes);
}

void NativeTerminal::hide_cursor() {
  g_cursor_hidden = 1;
  state_.send(kHideCursor);
}

// The run's end on a screen: the last moment to take an answer that came
// late, before the shell reads the terminal.
void NativeTerminal::show_cursor() {
  state_.take_late_cursor_report();
  if (g_cursor_hidden == 0) return;
  state_.send(kShowCursor);
  g_cursor_hidden = 0;
}

// A terminal or standard error that takes no more leaves nobody to tell.
void NativeTerminal::write_plain(std::string_view bytes) {
  (void)write_all(state_.plain_fd_, bytes);
}

void NativeTerminal::discard_typed_input() {
  if (state_.tty_ >= 0) tcflush(state_.tty_, TCIFLUSH);
}

void NativeTerminal::State::send(std::string_view bytes) { (void)write_all(tty_, bytes); }

}  // namespace varnock
