#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace varnock {

// A screen of character cells in memory, or a plain text stream, with a
// break key a test can press. Drawing past a row's end, a cursor outside the
// screen, and screen operations on a plain stream (or plain text on a
// screen) are faults of the caller and throw std::logic_error.
class MemoryTerminal final : public Terminal {
 public:
  // A screen of `size` with the cursor where a shell left it (none: the
  // terminal does not say).
  MemoryTerminal(Size size, std::optional<Position> start);
  // A plain text stream: no screen at all.
  MemoryTerminal();

  // Row `row` (1-based) as drawn, trailing blanks included.
  const std::string& row_text(int row) const {
    return cells_.at(static_cast<std::size_t>(row - 1));
  }
  // The rows without their trailing blanks, the last non-empty one last.
  std::vector<std::string> screen_lines() const;

  Position cursor() const { return cursor_; }
  bool cursor_hidden() const { return cursor_hidden_; }
  bool restored() const { return restored_; }
  bool watching() const { return watching_; }
  int scrolls() const { return scrolls_; }
  int discarded_input() const { return discarded_input_; }
  // The set-up and put-back calls in the order they came: "watch", "size",
  // "query", "hide", "show", "discard", "restore".
  const std::vector<std::string>& calls() const { return calls_; }
  const std::string& plain_text() const { return plain_; }
  // Called before each draw: lets a test press the break key mid-banner.
  std::function<void(int draw_index)> before_draw;
  void press_break_key() { break_requested_ = true; }

  bool is_screen() const override { return screen_; }
  Size size() override {
    calls_.push_back("size");
    return size_;
  }
  std::optional<Position> cursor_position() override {
    calls_.push_back("query");
    return start_;
  }
  void draw(Position at, std::string_view bytes) override;
  void scroll_up() override;
  void place_cursor(Position at) override;
  void hide_cursor() override {
    calls_.push_back("hide");
    cursor_hidden_ = true;
  }
  void show_cursor() override {
    calls_.push_back("show");
    cursor_hidden_ = false;
  }
  void write_plain(std::string_view bytes) override;
  void watch_break_key() override {
    calls_.push_back("watch");
    watching_ = true;
  }
  bool break_requested() const override { return break_requested_; }
  void clear_break_request() override { break_requested_ = false; }
  void discard_typed_input() override {
    calls_.push_back("discard");
    ++discarded_input_;
  }
  void restore() override {
    calls_.push_back("restore");
    restored_ = true;
    watching_ = false;
  }

 private:
  bool screen_;
  Size size_;
  std::optional<Position> start_;
  std::vector<std::string> cells_;
  Position cursor_;
  std::string plain_;
  bool cursor_hidden_ = false;
  bool restored_ = false;
  bool watching_ = false;
  bool break_requested_ = false;
  int scrolls_ = 0;
  int draws_ = 0;
  int discarded_input_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace varnock
