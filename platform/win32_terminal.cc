#include "platform/win32_terminal.h"

#include <windows.h>

#include <atomic>
#include <optional>

#include "platform/cp437.h"
#include "platform/native_terminal.h"
#include "platform/win32_write.h"

namespace varnock {
namespace {

// Shared with the console control handler's thread. The saved shape is
// written before the hidden mark is set and read only after it is taken.
std::atomic<HANDLE> g_console_output{nullptr};
std::atomic<bool> g_cursor_hidden{false};
CONSOLE_CURSOR_INFO g_saved_cursor{};

void show_saved_cursor(HANDLE output) {
  if (output != nullptr && g_cursor_hidden.exchange(false)) {
    SetConsoleCursorInfo(output, &g_saved_cursor);
  }
}

HANDLE open_console(const wchar_t* name) {
  HANDLE handle =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

COORD cell(int x, int y) { return {static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

// Whether the window station of this process is one a user sees; none
// where the system can't say.
std::optional<bool> window_station_is_seen() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return std::nullopt;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

bool console_is_seen(std::optional<bool> station_is_seen, bool console_has_window) {
  return console_has_window && station_is_seen.value_or(true);
}

std::u16string console_cells(std::string_view bytes) {
  std::u16string cells;
  cells.reserve(bytes.size());
  for (const char c : bytes) cells.push_back(cp437_code_unit(static_cast<unsigned char>(c)));
  return cells;
}

void show_cursor_from_control_handler() { show_saved_cursor(g_console_output.load()); }

struct NativeTerminal::State {
  State();
  bool read_window();
  void draw(Position at, std::string_view bytes);
  void scroll_up();

  HANDLE output_ = nullptr;  // CONOUT$, or none without a console
  HANDLE input_ = nullptr;   // CONIN$
  bool screen_ = false;
  WORD attributes_ = 0;  // the colours at the start
  // The window within the screen buffer, in buffer cells (0-based).
  int left_ = 0;
  int top_ = 0;
  int right_ = 79;
  int bottom_ = 24;
  int buffer_width_ = 80;
};

NativeTerminal::State::State()
    : output_(open_console(L"CONOUT$")), input_(open_console(L"CONIN$")) {}

NativeTerminal::State& NativeTerminal::make_state() {
  static std::optional<State> state;
  return state.emplace();
}

NativeTerminal::NativeTerminal() : state_(make_state()) {
  state_.screen_ = console_is_seen(window_station_is_seen(), GetConsoleWindow() != nullptr) &&
                   state_.read_window();
  if (!state_.screen_) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(state_.output_, &info);
  state_.attributes_ = info.wAttributes;
  g_console_output = state_.output_;
}

NativeTerminal::~NativeTerminal() {
  g_console_output = nullptr;
  if (state_.output_ != nullptr) CloseHandle(state_.output_);
  if (state_.input_ != nullptr) CloseHandle(state_.input_);
}

bool NativeTerminal::State::read_window() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (output_ == nullptr || !GetConsoleScreenBufferInfo(output_, &info)) return false;
  left_ = info.srWindow.Left;
  top_ = info.srWindow.Top;
  right_ = info.srWindow.Right;
  bottom_ = info.srWindow.Bottom;
  buffer_width_ = info.dwSize.X;
  return right_ >= left_ && bottom_ >= top_;
}

bool NativeTerminal::is_screen() const { return state_.screen_; }

// A process with a console always gets it as a screen.
bool NativeTerminal::is_present() const { return state_.screen_; }

Terminal::Size NativeTerminal::size() {
  state_.read_window();
  return {state_.right_ - state_.left_ + 1, state_.bottom_ - state_.top_ + 1};
}

std::optional<Terminal::Position> NativeTerminal::cursor_position() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(state_.output_, &info)) return std::nullopt;
  const int column = info.dwCursorPosition.X - state_.left_ + 1;
  const int row = info.dwCursorPosition.Y - state_.top_ + 1;
  // A cursor outside the window (scrolled away from it) is not on the
  // screen the program draws on.
  if (column < 1 || row < 1 || column > state_.right_ - state_.left_ + 1 ||
      row > state_.bottom_ - state_.top_ + 1) {
    return std::nullopt;
  }
  return Position{column, row};
}

void NativeTerminal::apply(const Update& update) {
  for (const Update::Step& step : update.steps) {
    if (step.scroll_up) {
      state_.scroll_up();
    } else {
      state_.draw(step.at, step.bytes);
    }
  }
  SetConsoleCursorPosition(state_.output_, cell(state_.left_ + update.cursor.column - 1,
                                                state_.top_ + update.cursor.row - 1));
}

void NativeTerminal::State::draw(Position at, std::string_view bytes) {
  const std::u16string cells = console_cells(bytes);
  const COORD from = cell(left_ + at.column - 1, top_ + at.row - 1);
  const auto count = static_cast<DWORD>(cells.size());
  DWORD done = 0;
  WriteConsoleOutputCharacterW(output_, reinterpret_cast<const wchar_t*>(cells.data()), count, from,
                               &done);
  // In the console's own colours, whatever the cells held before.
  FillConsoleOutputAttribute(output_, attributes_, count, from, &done);
}

void NativeTerminal::State::scroll_up() {
  // Everything from the buffer's top to the window's bottom row moves up,
  // so the rows that leave the window stay in the scroll-back; the bottom
  // row comes in blank.
  const SMALL_RECT moved{0, 1, static_cast<SHORT>(buffer_width_ - 1), static_cast<SHORT>(bottom_)};
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = attributes_;
  ScrollConsoleScreenBufferW(output_, &moved, nullptr, cell(0, 0), &blank);
}

void NativeTerminal::hide_cursor() {
  CONSOLE_CURSOR_INFO shape{};
  if (!GetConsoleCursorInfo(state_.output_, &shape)) return;
  if (!g_cursor_hidden) g_saved_cursor = shape;
  g_cursor_hidden = true;
  shape.bVisible = FALSE;
  SetConsoleCursorInfo(state_.output_, &shape);
}

void NativeTerminal::show_cursor() { show_saved_cursor(state_.output_); }

void NativeTerminal::write_plain(std::string_view bytes) {
  // A standard error that takes no more leaves nobody to tell.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    (void)write_all(error, bytes, WriteAt::kHandlePosition);
  }
}

void NativeTerminal::discard_typed_input() {
  if (state_.input_ != nullptr) FlushConsoleInputBuffer(state_.input_);
}

}  // namespace varnock
