#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/break_key.h"
#include "platform/terminal.h"

namespace varnock {

// A screen of character cells in memory, or a plain text stream. Drawing
// past a row's end, a cursor outside the screen, and screen operations on a
// plain stream (or plain text on a screen) are faults of the caller and
// throw std::logic_error.
class MemoryTerminal final : public Terminal {
 public:
  // A screen of `size` with the cursor where a shell left it (none: the
  // terminal does not say).
  MemoryTerminal(Size size, std::optional<Position> start);
  // A plain text stream on a terminal: no screen at all.
  MemoryTerminal();
  // No terminal: the plain text stream stands for standard error.
  static MemoryTerminal absent();

  // Row `row` (1-based) as drawn, trailing blanks included.
  const std::string& row_text(int row) const {
    return cells_.at(static_cast<std::size_t>(row - 1));
  }
  // The rows without their trailing blanks, the last non-empty one last.
  std::vector<std::string> screen_lines() const;
  // Draws `text` from the start of row `row`, as a shell's earlier output.
  void given_row(int row, std::string_view text);

  Position cursor() const { return cursor_; }
  bool cursor_hidden() const { return cursor_hidden_; }
  int scrolls() const { return scrolls_; }
  // How many updates were applied: one for each console operation that
  // changed the screen.
  int updates() const { return updates_; }
  // The set-up and put-back calls in the order they came: "size", "query",
  // "hide", "show", and those of a MemoryBreakKey on this terminal.
  const std::vector<std::string>& calls() const { return calls_; }
  void record_call(std::string call) { calls_.push_back(std::move(call)); }
  const std::string& plain_text() const { return plain_; }
  // Called before each draw: lets a test press the break key mid-banner.
  std::function<void(int draw_index)> before_draw;

  bool is_screen() const override { return screen_; }
  bool is_present() const override { return present_; }
  Size size() override {
    calls_.push_back("size");
    return size_;
  }
  std::optional<Position> cursor_position() override {
    calls_.push_back("query");
    return start_;
  }
  void apply(const Update& update) override;
  void hide_cursor() override {
    calls_.push_back("hide");
    cursor_hidden_ = true;
  }
  void show_cursor() override {
    calls_.push_back("show");
    cursor_hidden_ = false;
  }
  void write_plain(std::string_view bytes) override;
  // Nothing is ever typed on it; the break key's double counts discards.
  void discard_typed_input() override {}

 private:
  void draw(Position at, std::string_view bytes);
  void scroll_up();

  bool screen_;
  bool present_ = true;
  Size size_;
  std::optional<Position> start_;
  std::vector<std::string> cells_;
  Position cursor_;
  std::string plain_;
  bool cursor_hidden_ = false;
  int scrolls_ = 0;
  int draws_ = 0;
  int updates_ = 0;
  std::vector<std::string> calls_;
};

// A break key a test can press, recording its set-up and put-back ("watch",
// "discard", "restore") among the calls of its terminal.
class MemoryBreakKey final : public BreakKey {
 public:
  explicit MemoryBreakKey(MemoryTerminal& terminal) : terminal_(terminal) {}

  void press() { requested_ = true; }
  bool watching() const { return watching_; }
  bool restored() const { return restored_; }
  int discarded_input() const { return discarded_input_; }

  void watch() override {
    terminal_.record_call("watch");
    watching_ = true;
  }
  bool requested() const override { return requested_; }
  void take_request() override {
    terminal_.record_call("discard");
    requested_ = false;
    ++discarded_input_;
  }
  void restore() override {
    terminal_.record_call("restore");
    restored_ = true;
    watching_ = false;
  }

 private:
  MemoryTerminal& terminal_;
  bool requested_ = false;
  bool watching_ = false;
  bool restored_ = false;
  int discarded_input_ = 0;
};

}  // namespace varnock
