/*
 * Checks the column cut of a listing line from both sides of its 13-byte minimum. A parameterized
 * table covers lines long enough to cut, each row becoming a test named from its own words, and a
 * plain loop covers shorter lines, which must raise 5 at the description.
 */
#include "conversion/listing_split.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "testing/error_of.h"

namespace varnock {
namespace {

struct SplitCase {
  const char* what;
  // Held as std::string and not as a pointer, so that a row can contain a NUL byte.
  std::string line;
  std::string file_field;
  std::string description;
};

// Test listings name the case by its words, not by its bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.what; }

class ListingSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ListingSplitTest, CutsTheLineByItsColumns) {
  const SplitCase& c = GetParam();
  ErrorSite site;
  // The entry's fields are views into c.line, which stays alive as the test's parameter while they
  // are compared.
  const ListingEntry entry = split_listing_line(c.line, site);
  EXPECT_EQ(entry.file_field, c.file_field);
  EXPECT_EQ(entry.description, c.description);
}

// The last row passes its lengths, 16 and 12, because a string made from the bare literal would
// end at the NUL in column 13.
INSTANTIATE_TEST_SUITE_P(
    Columns, ListingSplitTest,
    ::testing::Values(
        SplitCase{"name padded, one separator", "FOO.ZIP      Utility to do things", "FOO.ZIP     ",
                  "Utility to do things"},
        SplitCase{"description from column 15", "FOO.ZIP       Utility to do things",
                  "FOO.ZIP     ", "Utility to do things"},
        SplitCase{"only one extra blank dropped", "FOO.ZIP        Utility to do things",
                  "FOO.ZIP     ", " Utility to do things"},
        SplitCase{"exactly 13 bytes", "ABCDEFGHIJKL ", "ABCDEFGHIJKL", ""},
        SplitCase{"exactly 14 bytes ending in a blank", "ABCDEFGHIJKLx ", "ABCDEFGHIJKL", ""},
        SplitCase{"exactly 14 bytes ending in text", "ABCDEFGHIJKLxy", "ABCDEFGHIJKL", "y"},
        SplitCase{"name longer than the field", "LONGFILENAME.ZIP desc", "LONGFILENAME",
                  "ZIP desc"},
        SplitCase{"continuation line", std::string(31, ' ') + "| more text", std::string(12, ' '),
                  std::string(17, ' ') + "| more text"},
        SplitCase{"tab in column 14 stays", "FOO.ZIP      \tTabbed", "FOO.ZIP     ", "\tTabbed"},
        SplitCase{"13th column dropped whatever it is", "FOO.ZIP     XYdescription", "FOO.ZIP     ",
                  "Ydescription"},
        SplitCase{"bytes above 0x7F and NUL kept", std::string("NAME\xB0.ZIP   \x00 \xC4\xC4", 16),
                  std::string("NAME\xB0.ZIP   ", 12), "\xC4\xC4"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
      // "name padded, one separator" becomes NamePaddedOneSeparator.
      std::string name;
      // GoogleTest takes only letters, digits and underscores in these names and wants them
      // unique, so two rows must not differ in punctuation or capitals of first letters alone.
      bool word_start = true;
      for (const char c : std::string(info.param.what)) {
        // std::isalnum is undefined for negative values, which a plain char can hold.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0) {
          word_start = true;
          continue;
        }
        name.push_back(word_start ? static_cast<char>(std::toupper(byte)) : c);
        word_start = false;
      }
      return name;
    });

TEST(ListingSplitShortLineTest, RaisesInvalidArgumentAtTheDescriptionCut) {
  // Lengths 0, 1, 7 and 12, the last being the longest that must fail.
  for (const std::string line : {"", "A", "FOO.ZIP", "ABCDEFGHIJKL"}) {
    // A fresh site for each line, so the location checked below cannot be left over from the line
    // before.
    ErrorSite site;
    EXPECT_EQ(error_of([&] { split_listing_line(line, site); }), 5) << line;
    EXPECT_EQ(site.current(), Location::kSplitDescription) << line;
  }
}

}  // namespace
}  // namespace varnock
