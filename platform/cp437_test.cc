// The PC glyphs drawn for bytes outside the printable ASCII range.

#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace varnock {
namespace {

// The number of code points in a UTF-8 text, or -1 when it is not UTF-8.
int code_points(std::string_view text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The tests run from the highest lead down, so each needs only a lower bound: 0xE2 fails the
    // 0xF0 test and gives 3. Bytes 0x80 to 0xC1 give 0, being continuation bytes or leads of
    // overlong forms.
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    // Must come before the inner loop: a length of 0 would leave i where it is for ever, and a
    // sequence cut short would be read past the end.
    if (length == 0 || i + length > text.size()) return -1;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
    }
    i += length;
    ++count;
  }
  return count;
}

TEST(Cp437Test, PrintableAsciiIsItself) {
  for (int byte = 0x20; byte <= 0x7E; ++byte) {
    EXPECT_EQ(cp437_glyph(static_cast<unsigned char>(byte)),
              std::string(1, static_cast<char>(byte)))
        << byte;
  }
}

TEST(Cp437Test, EveryByteIsOneCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    // An empty glyph counts 0 and malformed UTF-8 counts -1, so both fail here too.
    EXPECT_EQ(code_points(cp437_glyph(static_cast<unsigned char>(byte))), 1) << byte;
  }
}

TEST(Cp437Test, ControlCodesAndHighBytesShowTheirPcGlyphs) {
  const struct {
    unsigned char byte;
    const char* glyph;
  } cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
      {0x1A, "\u2192"}, {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"}, {0x80, "\u00C7"},
      {0x9B, "\u00A2"}, {0xB0, "\u2591"}, {0xC4, "\u2500"}, {0xC9, "\u2554"}, {0xDB, "\u2588"},
      {0xE1, "\u00DF"}, {0xE3, "\u03C0"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  // The int makes a failure print the byte's number instead of a raw character.
  for (const auto& c : cases) EXPECT_EQ(cp437_glyph(c.byte), c.glyph) << int{c.byte};
}

TEST(Cp437Test, CodeUnitsAreTheGlyphsInUtf16) {
  const struct {
    unsigned char byte;
    char16_t unit;
  } cases[] = {
      {0x00, u' '},      {0x01, u'\u263A'}, {0x41, u'A'},      {0x7E, u'~'},
      {0x7F, u'\u2302'}, {0x80, u'\u00C7'}, {0xC4, u'\u2500'}, {0xFF, u'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_code_unit(c.byte), c.unit) << int{c.byte};
  // Every unit, written back as UTF-8, is the byte's glyph.
  for (int byte = 0; byte < 256; ++byte) {
    const unsigned unit = cp437_code_unit(static_cast<unsigned char>(byte));
    std::string utf8;
    if (unit < 0x80) {
      utf8 = {static_cast<char>(unit)};
    } else if (unit < 0x800) {
      // Six low bits go in the second byte, the rest in the first: 0x00C7 gives 0xC3 0x87.
      utf8 = {static_cast<char>(0xC0 | (unit >> 6)), static_cast<char>(0x80 | (unit & 0x3F))};
    } else {
      // 0x2500 gives 0xE2 0x94 0x80. Three bytes are enough for any single UTF-16 unit.
      utf8 = {static_cast<char>(0xE0 | (unit >> 12)),
              static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
              static_cast<char>(0x80 | (unit & 0x3F))};
    }
    EXPECT_EQ(utf8, cp437_glyph(static_cast<unsigned char>(byte))) << byte;
  }
}

}  // namespace
}  // namespace varnock
