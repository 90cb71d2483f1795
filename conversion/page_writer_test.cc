/*
 * Checks the exact bytes PageWriter sends through a channel table into an in-memory file system.
 * The fixture opens the page channel, a test calls the writer, and the result is read back either
 * as the whole page or as the separate write requests. Two parameterised suites cover entries
 * copied unchanged and lines near the text limit, where the error number, the recorded location
 * and the complete lines are compared.
 */
#include "conversion/page_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/error_of.h"
#include "testing/expected_page.h"
#include "testing/memory_clock.h"
#include "testing/memory_file_system.h"
#include "textfiles/channel_table.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

class PageWriterTest : public ::testing::Test {
 protected:
  PageWriterTest() : channels_(file_system_), writer_(channels_, clock_, site_) {
    channels_.open_channel("files.htm", kPageChannel, ChannelMode::Output);
  }

  std::string page() { return file_system_.files["files.htm"]; }

  // The text of every write request, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> texts;
    texts.reserve(file_system_.writes.size());
    for (const auto& write : file_system_.writes) texts.push_back(write.bytes);
    return texts;
  }

  // Members are built in the order declared, so the file system, clock and site must stay above
  // the channel table and writer that are built from them.
  MemoryFileSystem file_system_;
  MemoryClock clock_;
  ErrorSite site_;
  ChannelTable channels_;
  PageWriter writer_;
};

TEST_F(PageWriterTest, HeaderCarriesTitleAndSubtitle) {
  writer_.write_header({"Example Board", "File Areas"});
  EXPECT_EQ(page(),
            "<TITLE>Example Board | File Areas</TITLE>\r\n"
            "<CENTER><H1><B>Example Board</B></H1></CENTER>\r\n"
            "<CENTER><H2><B><I>File Areas</I></B></H2></CENTER><BR><BR>\r\n");
}

TEST_F(PageWriterTest, EachLineIsOneTextAndOneLineEnd) {
  writer_.write_header({"T", "S"});
  writer_.write_entry({"FOO.ZIP     ", "Desc"});
  writer_.write_footer();
  const std::vector<std::string> texts = requests();
  // Header, entry and footer make 3 + 3 + 4 = 10 lines, each a text request and a line-end
  // request, so 20. It asserts because the checks below index the vector.
  ASSERT_EQ(texts.size(), 2U * (3 + 3 + 4));
  for (std::size_t i = 1; i < texts.size(); i += 2) EXPECT_EQ(texts[i], "\r\n") << i;
  // The header takes requests 0 to 5, so 6 is the text of the entry's first line.
  EXPECT_EQ(texts[6], "<B>Filename:</B> <a href=\"FOO.ZIP     \">FOO.ZIP     </a><BR><BR>");
}

struct EntryCase {
  // Also the suffix of the test's name, so it must be unique in its suite and hold only characters
  // GoogleTest accepts there.
  const char* what;
  ListingEntry entry;
  std::string lines;
};

// Test listings name the case by its words, not by its bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.what; }

// Each case gets a fixture of its own, so the page starts empty and the expected lines are the
// whole of it.
class PageWriterEntryTest : public PageWriterTest,
                            public ::testing::WithParamInterface<EntryCase> {};

TEST_P(PageWriterEntryTest, WritesThreeLinesUnchanged) {
  writer_.write_entry(GetParam().entry);
  EXPECT_EQ(page(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PageWriterEntryTest,
    ::testing::Values(
        EntryCase{"TrailingBlanksKeptTwice",
                  {"FOO.ZIP     ", "Utility to do things"},
                  "<B>Filename:</B> <a href=\"FOO.ZIP     \">FOO.ZIP     </a><BR><BR>\r\n"
                  "    <B>Desc:</B> Utility to do things<BR>\r\n"
                  "<HR>\r\n"},
        EntryCase{"EmptyDescription",
                  {"ABCDEFGHIJKL", ""},
                  "<B>Filename:</B> <a href=\"ABCDEFGHIJKL\">ABCDEFGHIJKL</a><BR><BR>\r\n"
                  "    <B>Desc:</B> <BR>\r\n"
                  "<HR>\r\n"},
        EntryCase{"MarkupNotEscaped",
                  {"NEW.ZIP     ", "<b>new</b> & \"improved\""},
                  "<B>Filename:</B> <a href=\"NEW.ZIP     \">NEW.ZIP     </a><BR><BR>\r\n"
                  "    <B>Desc:</B> <b>new</b> & \"improved\"<BR>\r\n"
                  "<HR>\r\n"},
        EntryCase{"ControlAndHighBytesCopied",
                  {"\xC4\x1A\r\n        ", "\t\xB0\x1A"},
                  "<B>Filename:</B> <a href=\"\xC4\x1A\r\n        \">\xC4\x1A\r\n        "
                  "</a><BR><BR>\r\n"
                  "    <B>Desc:</B> \t\xB0\x1A<BR>\r\n"
                  "<HR>\r\n"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PageWriterTest, FooterTakesTheDateBeforeTheTime) {
  // The time is read after the date; a clock that passes midnight between
  // the two readings pairs the old date with the new time.
  clock_.date = {1999, 12, 31};
  // The expected text reads 00:00:00, so this time is rounded up past midnight while the date
  // stays at 12-31-1999.
  clock_.time = {23, 59, 59, 75};
  writer_.write_footer();
  EXPECT_EQ(clock_.date_reads, 1);
  EXPECT_EQ(clock_.time_reads, 1);
  const std::string text = page();
  EXPECT_TRUE(text.ends_with("<BR><BR>Last Updated: 12-31-1999 at 00:00:00\r\n")) << text;
}

TEST_F(PageWriterTest, FooterAfterEmptyListing) {
  writer_.write_footer();
  EXPECT_EQ(page(), footer_text());
}

struct LongLineCase {
  const char* what;
  std::size_t title;
  std::size_t subtitle;
  std::size_t description;
  std::optional<Location> fails_at;
  std::size_t lines_written;
};

void PrintTo(const LongLineCase& c, std::ostream* out) { *out << c.what; }

class PageWriterLimitTest : public PageWriterTest,
                            public ::testing::WithParamInterface<LongLineCase> {};

// A page line longer than the longest text fails at the join that makes it
// so, and nothing of that line reaches the file.
TEST_P(PageWriterLimitTest, FailsAtTheFirstJoinPastTheLimit) {
  const LongLineCase& c = GetParam();
  const std::optional<int> number = error_of([&] {
    writer_.write_header({std::string(c.title, 'T'), std::string(c.subtitle, 'S')});
    // The entry's description views a temporary string, which lives until the call has returned.
    writer_.write_entry({"FOO.ZIP     ", std::string(c.description, 'D')});
  });
  EXPECT_EQ(number, c.fails_at ? std::optional(15) : std::nullopt);
  // The site holds a location after a successful run too, so it is compared only when an error was
  // raised.
  EXPECT_EQ(number ? std::optional(site_.current()) : std::nullopt, c.fails_at);
  const std::string text = page();
  std::size_t line_ends = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    ++line_ends;
  }
  EXPECT_EQ(line_ends, c.lines_written);
  // Counting line ends alone would miss a partial line after the last one; this check does not.
  EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
}

constexpr std::size_t kMax = kMaxTextLength;

INSTANTIATE_TEST_SUITE_P(
    Limits, PageWriterLimitTest,
    ::testing::Values(
        // "<TITLE>" + title: 7 + title bytes.
        LongLineCase{"TitleAloneTooLong", kMax - 6, 0, 0, Location::kHeader1JoinTitle, 0},
        LongLineCase{"TitleFillsFirstJoin", kMax - 7, 0, 0, Location::kHeader1Join3, 0},
        LongLineCase{"SubtitleOverflows", 10, kMax - 19, 0, Location::kHeader1JoinSubtitle, 0},
        LongLineCase{"ClosingTagOverflows", 10, kMax - 25, 0, Location::kHeader1Join5, 0},
        // Line 1 holds 18 + both; line 2 holds 33 + title.
        LongLineCase{"TitleAtLimitOfLine2", kMax - 33, 0, 0, std::nullopt, 6},
        LongLineCase{"TitleAtLimitOfLine1", kMax - 18, 0, 0, Location::kHeader2Join3, 1},
        LongLineCase{"SubtitleAtLimitOfLine1", 0, kMax - 18, 0, Location::kHeader3Join3, 2},
        LongLineCase{"DescriptionAtLimit", 1, 1, kMax - 21, std::nullopt, 6},
        LongLineCase{"DescriptionOneOver", 1, 1, kMax - 20, Location::kEntry2Join3, 4}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace varnock
