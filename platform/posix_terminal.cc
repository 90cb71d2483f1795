#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/cp437.h"

namespace varnock {
namespace {

// Shared with the signal handlers, which may touch nothing else.
volatile std::sig_atomic_t g_break_requested = 0;
volatile std::sig_atomic_t g_cursor_hidden = 0;
volatile std::sig_atomic_t g_signal_tty = -1;

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr int kCursorReportTimeoutMs = 250;
constexpr std::size_t kLongestCursorReport = 32;
constexpr int kFirstExitStatusForSignals = 128;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // nobody is left to tell
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void note_break_key(int /*signal*/) { g_break_requested = 1; }

// Ended from outside: the cursor comes back, then the process goes with
// the status a shell gives a signal. Every byte written so far is already
// in the page file, so the kernel's close of the files loses nothing.
void end_on_signal(int signal) {
  if (g_cursor_hidden != 0 && g_signal_tty >= 0) {
    (void)::write(g_signal_tty, kShowCursor, sizeof kShowCursor - 1);
  }
  _exit(kFirstExitStatusForSignals + signal);
}

void set_handler(int signal, void (*handler)(int), struct sigaction* saved) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, saved);
}

bool locale_is_utf8() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name = value;
    return name.find("UTF-8") != std::string_view::npos ||
           name.find("utf-8") != std::string_view::npos ||
           name.find("UTF8") != std::string_view::npos ||
           name.find("utf8") != std::string_view::npos;
  }
  return false;
}

bool term_takes_cursor_control() {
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

// Collects the answer to a cursor report request, up to its final "R".
std::string read_cursor_report(int fd) {
  std::string answer;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (answer.size() < kLongestCursorReport) {
    const long left = kCursorReportTimeoutMs - milliseconds_since(start);
    if (left <= 0) break;
    pollfd wait_for{fd, POLLIN, 0};
    const int ready = poll(&wait_for, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.push_back(byte);
    if (byte == 'R') break;
  }
  return answer;
}

// "ESC [ row ; column R", possibly after keys the user typed ahead.
std::optional<Terminal::Position> parse_cursor_report(const std::string& answer) {
  const std::size_t start = answer.rfind("\x1b[");
  if (start == std::string::npos) return std::nullopt;
  int row = 0;
  int column = 0;
  char end = 0;
  if (std::sscanf(answer.c_str() + start + 2, "%d;%d%c", &row, &column, &end) != 3 || end != 'R' ||
      row < 1 || column < 1) {
    return std::nullopt;
  }
  return Terminal::Position{column, row};
}

}  // namespace

PosixTerminal::PosixTerminal()
    : tty_(open_foreground_tty()),
      cursor_control_(term_takes_cursor_control()),
      utf8_(locale_is_utf8()) {}

PosixTerminal::~PosixTerminal() {
  if (tty_ >= 0) ::close(tty_);
}

Terminal::Size PosixTerminal::size() {
  Size size;
  winsize window{};
  if (ioctl(tty_, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    size.columns = window.ws_col;
    size.rows = window.ws_row;
  }
  rows_ = size.rows;
  return size;
}

std::optional<Terminal::Position> PosixTerminal::cursor_position() {
  // A dumb terminal answers no queries; it would only show the request.
  if (!cursor_control_) return std::nullopt;
  termios saved{};
  if (tcgetattr(tty_, &saved) != 0) return std::nullopt;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(tty_, TCSANOW, &quiet) != 0) return std::nullopt;
  send("\x1b[6n");
  const std::string answer = read_cursor_report(tty_);
  tcsetattr(tty_, TCSANOW, &saved);
  return parse_cursor_report(answer);
}

void PosixTerminal::draw(Position at, std::string_view bytes) {
  std::string out = "\x1b[" + std::to_string(at.row) + ';' + std::to_string(at.column) + 'H';
  for (const char byte : bytes) append_cell(out, static_cast<unsigned char>(byte));
  send(out);
}

void PosixTerminal::scroll_up() {
  // A line feed on the bottom row scrolls the whole screen by one row.
  send("\x1b[" + std::to_string(rows_) + ";1H\n");
}

void PosixTerminal::place_cursor(Position at) {
  send("\x1b[" + std::to_string(at.row) + ';' + std::to_string(at.column) + 'H');
}

void PosixTerminal::hide_cursor() {
  if (!cursor_control_) return;
  send(kHideCursor);
  g_cursor_hidden = 1;
}

void PosixTerminal::show_cursor() {
  if (!cursor_control_ || g_cursor_hidden == 0) return;
  send(kShowCursor);
  g_cursor_hidden = 0;
}

void PosixTerminal::write_plain(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

void PosixTerminal::watch_break_key() {
  g_signal_tty = tty_;
  g_break_requested = 0;
  set_handler(SIGINT, note_break_key, &saved_int_);
  set_handler(SIGQUIT, SIG_IGN, &saved_quit_);
  set_handler(SIGTSTP, SIG_IGN, &saved_tstp_);
  set_handler(SIGTERM, end_on_signal, &saved_term_);
  set_handler(SIGHUP, end_on_signal, &saved_hup_);
  // A reader of standard error that went away must not end the run, and a
  // file size limit is a full disk (error 61), not a killed process.
  set_handler(SIGPIPE, SIG_IGN, &saved_pipe_);
  set_handler(SIGXFSZ, SIG_IGN, &saved_xfsz_);
  // A break key pressed before the program got here is still pending if
  // the caller blocked it; unblocking delivers it to the new handler.
  sigset_t watched;
  sigemptyset(&watched);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal);
  sigprocmask(SIG_UNBLOCK, &watched, &saved_mask_);
  watching_ = true;
}

bool PosixTerminal::break_requested() { return g_break_requested != 0; }

void PosixTerminal::clear_break_request() { g_break_requested = 0; }

void PosixTerminal::discard_typed_input() {
  if (tty_ >= 0) tcflush(tty_, TCIFLUSH);
}

void PosixTerminal::restore() {
  if (!watching_) return;
  watching_ = false;
  sigaction(SIGINT, &saved_int_, nullptr);
  sigaction(SIGQUIT, &saved_quit_, nullptr);
  sigaction(SIGTSTP, &saved_tstp_, nullptr);
  sigaction(SIGTERM, &saved_term_, nullptr);
  sigaction(SIGHUP, &saved_hup_, nullptr);
  sigaction(SIGPIPE, &saved_pipe_, nullptr);
  sigaction(SIGXFSZ, &saved_xfsz_, nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

void PosixTerminal::send(std::string_view bytes) { write_all(tty_, bytes); }

void PosixTerminal::append_cell(std::string& out, unsigned char byte) const {
  if (byte >= 0x20 && byte <= 0x7E) {
    out.push_back(static_cast<char>(byte));
  } else if (utf8_) {
    out.append(cp437_glyph(byte));
  } else {
    out.push_back('?');
  }
}

}  // namespace varnock
