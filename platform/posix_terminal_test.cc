// The terminal's byte protocol that needs no terminal: the cells drawn for
// each byte, the cursor report's parse, the locale test.

#include "platform/posix_terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace varnock {
namespace {

TEST(CellBytesTest, PrintableAsciiGoesOutAsItIs) {
  EXPECT_EQ(cell_bytes("Error 53 at pgm-ctr: 2", true), "Error 53 at pgm-ctr: 2");
  EXPECT_EQ(cell_bytes("Error 53 at pgm-ctr: 2", false), "Error 53 at pgm-ctr: 2");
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

TEST(CursorReportTest, ReadsRowAndColumn) {
  const auto at = parse_cursor_report("\x1b[10;1R");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->row, 10);
  EXPECT_EQ(at->column, 1);
  const auto far = parse_cursor_report("\x1b[9999;9999R");
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->row, 9999);
}

TEST(CursorReportTest, SkipsKeysTypedAhead) {
  const auto at = parse_cursor_report("abR\x1b[A\x1b[25;80R");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->row, 25);
  EXPECT_EQ(at->column, 80);
}

TEST(CursorReportTest, RefusesWhatIsNotAWholeReport) {
  for (const char* answer : {"", "R", "abcR", "\x1b[R", "\x1b[10R", "\x1b[;5R", "\x1b[10;R",
                             "[10;5R", "\x1b[10;5", "\x1b[0;5R", "\x1b[5;0R", "\x1b[10;5Rx",
                             "\x1b[12345;5R", "\x1b[5;12345R", "\x1b[1x;5R", "\x1b[-1;5R"}) {
    EXPECT_FALSE(parse_cursor_report(answer).has_value()) << answer;
  }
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
