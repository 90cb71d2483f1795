#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/cp437.h"
#include "platform/native_terminal.h"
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
// An answer is at most ESC [ 4 digits ; 4 digits R; what comes before it
// in the window is keys typed ahead.
constexpr std::size_t kCursorReportWindow = 32;
constexpr std::size_t kMostReportedDigits = 4;
constexpr int kCursorReportTimeoutMs = 250;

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

long milliseconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Collects bytes until they end in a whole cursor report, or the time is up.
std::optional<Terminal::Position> read_cursor_report(int fd, int timeout_ms) {
  std::string window;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const long left = timeout_ms - milliseconds_since(start);
    if (left <= 0) return std::nullopt;
    pollfd wait_for{fd, POLLIN, 0};
    const int ready = poll(&wait_for, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (window.size() == kCursorReportWindow) window.erase(0, 1);
    window.push_back(byte);
    if (byte != 'R') continue;
    if (const auto at = parse_cursor_report(window)) return at;
  }
}

// The digits that stand in `text` just before `end`, as a number, and `end`
// moved to the first of them; 0 when there are none or too many.
int number_before(std::string_view text, std::size_t& end) {
  int value = 0;
  int scale = 1;
  std::size_t digits = 0;
  while (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') {
    if (++digits > kMostReportedDigits) return 0;
    value += (text[end - 1] - '0') * scale;
    scale *= 10;
    --end;
  }
  return value;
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

std::optional<Terminal::Position> parse_cursor_report(std::string_view answer) {
  if (answer.empty() || answer.back() != 'R') return std::nullopt;
  std::size_t end = answer.size() - 1;
  const int column = number_before(answer, end);
  if (end == 0 || answer[end - 1] != ';') return std::nullopt;
  --end;
  const int row = number_before(answer, end);
  if (end < 2 || answer.substr(end - 2, 2) != "\x1b[") return std::nullopt;
  if (row < 1 || column < 1) return std::nullopt;
  return Terminal::Position{column, row};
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

std::optional<Terminal::Position> NativeTerminal::cursor_position() {
  termios saved{};
  if (tcgetattr(state_.tty_, &saved) != 0) return std::nullopt;
  // Without echo, so the answer does not show, and without line editing,
  // so it can be read before a line end; the interrupt keys still work.
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  g_saved_modes = saved;
  std::atomic_signal_fence(std::memory_order_release);
  g_modes_changed = 1;
  std::optional<Position> at;
  if (tcsetattr(state_.tty_, TCSANOW, &quiet) == 0) {
    // Keys typed ahead would have to be read, and so lost to the shell,
    // before the answer: with any waiting the terminal is not asked. Without
    // line editing the count includes an unfinished line.
    int typed_ahead = 0;
    if (ioctl(state_.tty_, FIONREAD, &typed_ahead) == 0 && typed_ahead == 0) {
      state_.send(kCursorReportRequest);
      at = read_cursor_report(state_.tty_, kCursorReportTimeoutMs);
    }
  }
  tcsetattr(state_.tty_, TCSANOW, &saved);
  g_modes_changed = 0;
  return at;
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

void NativeTerminal::show_cursor() {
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
