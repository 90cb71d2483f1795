/*
 * Checks how read_line and at_end cut an Input channel into lines, using files held in memory so
 * that read requests can be counted and their offsets compared. The tests open a content through
 * MemoryReader, read until the data ends or an error comes, and compare lines, error numbers and
 * the channel's state with what they expect. Filler puts known short lines ahead of a tail, so
 * that a line end, an end mark or a long line falls at a chosen place relative to a block edge.
 * Tests that run through a table of cases build a new reader for each one, because a channel keeps
 * its buffer and position between calls.
 */
#include "textfiles/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/run_time_error.h"
#include "testing/error_of.h"
#include "testing/memory_file_system.h"
#include "testing/memory_reader.h"
#include "textfiles/channel_table.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

constexpr std::int16_t kChannel = 1;

// Short CR LF lines that fill exactly `bytes` bytes, and the lines they read as.
struct Filler {
  std::string bytes;
  std::vector<std::string> lines;
};

// Cuts off lines of 100 bytes plus CR LF while at least 102 bytes remain, so the subtraction
// cannot wrap below zero, and turns the rest into one last line. For 126 bytes that is one full
// line, then 24 bytes: 22 x and CR LF. Zero bytes give no line. A result that is not empty ends in
// a line end, so text appended to it starts a new line.
Filler filler(std::size_t bytes) {
  constexpr std::size_t kLine = 100;
  Filler made;
  while (bytes > kLine + 1) {
    made.bytes += std::string(kLine, 'x') + "\r\n";
    made.lines.emplace_back(kLine, 'x');
    bytes -= kLine + 2;
  }
  // One byte has no room for CR LF, so a lone CR makes an empty line. Bytes appended after it must
  // not begin with an LF, which read_line would take as part of the same line end.
  if (bytes == 1) {
    made.bytes += "\r";
    made.lines.emplace_back();
  } else if (bytes >= 2) {
    // With two bytes left there is no x at all, and the bare CR LF reads as an empty line.
    made.bytes += std::string(bytes - 2, 'x') + "\r\n";
    made.lines.emplace_back(bytes - 2, 'x');
  }
  return made;
}

// GoogleTest makes a new object for each test, so the request log and the channel never carry over
// from one test to the next.
class LineReaderTest : public ::testing::Test {
 protected:
  void open(const std::string& content, const std::string& name = "files.bbs") {
    reader_.open(content, name, kChannel);
  }
  // The namespace qualifier is needed: without it, lookup would find this member function first
  // and not the free function.
  std::vector<std::string> read_until_end() { return varnock::read_until_end(table_, kChannel); }
  std::uint64_t read_position() { return varnock::read_position(table_, kChannel); }

  // Once the data is used up, the channel stays at its end whatever is asked.
  void expect_stays_at_end() {
    // At an end mark read_line finds zero bytes before it and moves nothing; at the physical end
    // it asks for a block again and gets none. In both cases the position noted here has to
    // survive every round.
    const std::uint64_t at = read_position();
    std::string line;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(at_end(table_, kChannel));
      EXPECT_EQ(error_of([&] { read_line(table_, kChannel, line); }), 62);
      EXPECT_EQ(read_position(), at);
    }
  }

  // Declared before the two references below, which bind to its members and so need it constructed
  // first.
  MemoryReader reader_;
  MemoryFileSystem& fs_ = reader_.files;
  ChannelTable& table_ = reader_.table;
};

// `content` is the whole file and `lines` what comes out before error 62. An empty list means that
// the first read_line already raises it.
struct LinesCase {
  const char* what;
  std::string content;
  std::vector<std::string> lines;
};

// Literals are split after \x1A where a hex digit follows, because the escape would otherwise
// swallow it: "\x1AB" is one escape, not a mark and a B. The case with a NUL passes its lengths,
// 17 and 12, since a string built from a plain literal stops at the NUL.
const LinesCase kLinesCases[] = {
    {"empty file", "", {}},
    {"text without a line end", "A", {"A"}},
    {"CR LF at the end makes no empty line", "A\r\n", {"A"}},
    {"CR LF then the end mark", "A\r\n\x1A", {"A"}},
    {"two line ends", "A\r\n\r\n", {"A", ""}},
    {"lone CR at the end", "A\r", {"A"}},
    {"CR CR LF", "A\r\r\n", {"A", ""}},
    {"CR CR", "A\r\r", {"A", ""}},
    {"only a line end", "\r\n", {""}},
    {"line feeds alone end nothing", "A\nB\n", {"A\nB\n"}},
    {"LF before CR belongs to the line", "A\n\rB", {"A\n", "B"}},
    {"only one LF belongs to the line end", "A\r\n\nB", {"A", "\nB"}},
    {"CR then a byte other than LF", "A\rB\r\n", {"A", "B"}},
    {"end mark inside a line",
     "A\x1A"
     "B\r\n",
     {"A"}},
    {"end mark right after a CR", "A\r\x1A\n", {"A"}},
    {"end mark on a later line",
     "A\r\nB\x1A"
     "C\r\nD",
     {"A", "B"}},
    {"file beginning with the end mark",
     "\x1A"
     "A\r\n",
     {}},
    {"tabs, NULs, blanks and high bytes unchanged",
     std::string("  \tA\0B\x7F\x80\xC4\xFF  \r\n\t\r\n", 17),
     {std::string("  \tA\0B\x7F\x80\xC4\xFF  ", 12), "\t"}},
};

TEST(LineReaderLinesTest, SplitsTheDataAtEveryCarriageReturn) {
  for (const LinesCase& c : kLinesCases) {
    SCOPED_TRACE(c.what);
    MemoryReader reader;
    reader.open(c.content, "files.bbs", kChannel);
    EXPECT_EQ(read_until_end(reader.table, kChannel), c.lines);
    std::string line;
    // An empty line and the end of the data must stay distinct: "\r\n" yields one empty line
    // without an error, and only the read after it raises 62.
    EXPECT_EQ(error_of([&] { read_line(reader.table, kChannel, line); }), 62);
  }
}

TEST_F(LineReaderTest, StaysAtTheEndMarkAndNeverReadsPastIt) {
  // The D bytes fill three more blocks, so looking beyond the mark for more data would show up as
  // further read requests.
  open(
      "A\r\nB\x1A"
      "C\r\n" +
      std::string(3 * kInputBlockSize, 'D'));
  EXPECT_EQ(read_until_end(), (std::vector<std::string>{"A", "B"}));
  const FileChannel* channel = table_.find_channel(kChannel);
  // The mark is left unread in the buffer, and that is what makes every later call stop at the
  // same place without a new request.
  EXPECT_EQ(channel->buffer[channel->position], '\x1A');
  expect_stays_at_end();
  // Everything after the mark lies beyond the block read at the open.
  EXPECT_EQ(fs_.reads.size(), 1u);
}

TEST_F(LineReaderTest, StaysAtThePhysicalEndAndAsksAgainAtTheSameOffset) {
  open("A\r\nB");
  EXPECT_EQ(read_until_end(), (std::vector<std::string>{"A", "B"}));
  expect_stays_at_end();
  // Entry 0 is the read made at the open. The later ones start at offset 4, the content's length:
  // a refill that gets no bytes still sets file_offset to 4 and position to 0, so the next attempt
  // computes 4 again.
  ASSERT_GE(fs_.reads.size(), 2u);
  for (std::size_t i = 1; i < fs_.reads.size(); ++i) EXPECT_EQ(fs_.reads[i].offset, 4u);
}

TEST_F(LineReaderTest, AtEndConsumesNothing) {
  open("A\r\nB\r\n");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(at_end(table_, kChannel));
  EXPECT_EQ(read_position(), 0u);
  std::string line;
  read_line(table_, kChannel, line);
  EXPECT_EQ(line, "A");
  // The LF was consumed together with its CR, so the channel stands at offset 3, on the B. Were
  // the LF left behind, the next line would read as "\nB".
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(at_end(table_, kChannel));
  read_line(table_, kChannel, line);
  EXPECT_EQ(line, "B");
}

// Line ends and end marks that straddle the edge of a block read read as
// they do anywhere else. `at` is the file offset of the tail's second byte.
struct BlockEdgeTail {
  const char* what;
  std::string tail;
  std::vector<std::string> lines;
};

TEST(LineReaderBlockEdgeTest, LineEndsAcrossReadsAreOneLineEnd) {
  const BlockEdgeTail tails[] = {
      {"CR LF", "A\r\nB", {"A", "B"}},
      {"CR then other byte", "A\rB", {"A", "B"}},
      {"CR CR LF", "A\r\r\n", {"A", ""}},
      {"LF CR", "A\n\rB", {"A\n", "B"}},
      {"end mark inside the line",
       "A\x1A"
       "B\r\n",
       {"A"}},
      {"end mark after the CR",
       "A\r\x1A"
       "B",
       {"A"}},
  };
  // With `at` one below the block size, the tail's second byte is the last of the first block: for
  // "A\r\nB" the CR ends that block and the LF opens the next. At the block size, the A comes last
  // and the CR first. No offset may be 0, since `at - 1` is unsigned and would wrap.
  const std::size_t offsets[] = {1,
                                 127,
                                 128,
                                 129,
                                 kInputBlockSize - 1,
                                 kInputBlockSize,
                                 kInputBlockSize + 1,
                                 2 * kInputBlockSize - 1};
  for (const BlockEdgeTail& t : tails) {
    for (const std::size_t at : offsets) {
      SCOPED_TRACE(std::string(t.what) + " at offset " + std::to_string(at));
      // The filler covers everything before the tail's first byte, which therefore lies at offset
      // `at - 1`.
      const Filler before = filler(at - 1);
      MemoryReader reader;
      reader.open(before.bytes + t.tail, "files.bbs", kChannel);
      std::vector<std::string> expected = before.lines;
      expected.insert(expected.end(), t.lines.begin(), t.lines.end());
      EXPECT_EQ(read_until_end(reader.table, kChannel), expected);
    }
  }
}

struct LengthCase {
  const char* what;
  std::size_t before;  // bytes of short lines ahead of the long one
  std::size_t length;
  std::string line_end;
  std::optional<int> error;
};

TEST(LineReaderLengthTest, DeliversLinesUpToTheTextLimitWhole) {
  // Leaves 1000 bytes of the long line in the first block. The longest line then needs 31750 more
  // from the second, so the limit is checked against the sum of two pieces and not against one.
  const std::size_t straddling = kInputBlockSize - 1000;
  // The multiples of 256 lie on both sides of the limit of 32750: 127 times 256 is 32512 and fits,
  // 128 times 256 is 32768 and does not.
  const LengthCase cases[] = {
      {"255 bytes at the end", 0, 255, "", std::nullopt},
      {"256 bytes at the end", 0, 256, "", std::nullopt},
      {"257 bytes at the end", 0, 257, "", std::nullopt},
      {"512 bytes at the end", 0, 512, "", std::nullopt},
      {"127 times 256 bytes at the end", 0, 127 * 256, "", std::nullopt},
      {"longest line at the end", 0, kMaxTextLength, "", std::nullopt},
      {"longest line with CR LF", 0, kMaxTextLength, "\r\n", std::nullopt},
      {"longest line across a block edge", straddling, kMaxTextLength, "\r\n", std::nullopt},
      {"one byte too long with CR LF", 0, kMaxTextLength + 1, "\r\n", 15},
      {"one byte too long at the end", 0, kMaxTextLength + 1, "", 15},
      {"too long across a block edge", straddling, kMaxTextLength + 1, "", 15},
      {"128 times 256 bytes", 0, 128 * 256, "", 15},
      {"longer than a block", 0, kInputBlockSize + 5, "\r\n", 15},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Filler before = filler(c.before);
    std::string long_line;
    // Running through the alphabet makes a piece that is dropped, repeated or out of order at a
    // block edge visible, which a single repeated letter would not.
    for (std::size_t i = 0; i < c.length; ++i) long_line.push_back(static_cast<char>('a' + i % 26));
    MemoryReader reader;
    reader.open(before.bytes + long_line + c.line_end, "files.bbs", kChannel);
    ChannelTable& table = reader.table;
    std::string line;
    for (const std::string& short_line : before.lines) {
      read_line(table, kChannel, line);
      ASSERT_EQ(line, short_line);
    }
    const std::optional<int> error = error_of([&] { read_line(table, kChannel, line); });
    EXPECT_EQ(error, c.error);
    if (!c.error) {
      EXPECT_EQ(line, long_line);
      EXPECT_TRUE(at_end(table, kChannel));
    } else {
      // Compared inside EXPECT_TRUE so that a mismatch prints the size and not two texts of up to
      // 32750 bytes.
      EXPECT_TRUE(line == long_line.substr(0, kMaxTextLength)) << line.size() << " bytes kept";
    }
    // Gathered block by block: the open's read, the next block, the end.
    EXPECT_LE(reader.files.reads.size(), 3u);
  }
}

TEST_F(LineReaderTest, LineFeedOnlyListingLongerThanTheLimitIsTooLong) {
  // Each entry is 20 bytes, so the loop stops at 32760, the first multiple above the limit.
  // Without a CR the whole content is one line.
  std::string content;
  while (content.size() <= kMaxTextLength) content += "FOO.ZIP      A file\n";
  open(content);
  std::string line;
  // at_end looks at the next byte only, so it gives no hint that the line ahead is too long.
  EXPECT_FALSE(at_end(table_, kChannel));
  EXPECT_EQ(error_of([&] { read_line(table_, kChannel, line); }), 15);
  // What fits stays, for the failure's explanation to see the LFs in.
  EXPECT_TRUE(line == content.substr(0, kMaxTextLength)) << line.size() << " bytes kept";
}

TEST_F(LineReaderTest, ReadsTheFileInWholeBlocks) {
  // Five full blocks and a rest of 17 bytes take six requests, and the seventh returns nothing.
  const Filler content = filler(5 * kInputBlockSize + 17);
  open(content.bytes);
  EXPECT_EQ(read_until_end(), content.lines);
  // One request per block, and one more that finds the end.
  EXPECT_EQ(fs_.reads.size(), 7u);
  for (std::size_t i = 0; i < fs_.reads.size(); ++i) {
    // The last request starts at the content's end, not at a multiple of the block size, because
    // the sixth block brought only 17 bytes. The minimum covers that one case.
    EXPECT_EQ(fs_.reads[i].offset, std::min(i * kInputBlockSize, content.bytes.size()));
    EXPECT_GE(fs_.reads[i].size, kInputBlockSize);
  }
}

struct SettingsCase {
  const char* what;
  std::string content;
  std::vector<std::string> lines;  // the lines read before the error, if any
  std::optional<int> error;
};

// Reads two lines in a row without asking at_end first, so running out of data has to show as
// error 62. A title without a line end still counts as a line, and the error comes with the second
// read.
TEST(LineReaderSettingsTest, ReadsTitleAndSubtitleWithoutAnEndTest) {
  const SettingsCase cases[] = {
      {"empty", "", {}, 62},
      {"only the end mark", "\x1A", {}, 62},
      {"title with a line end", "T\r\n", {"T"}, 62},
      {"title alone", "T", {"T"}, 62},
      {"title and end mark",
       "T\r\n\x1A"
       "S\r\n",
       {"T"},
       62},
      {"empty subtitle", "T\r\n\r\n", {"T", ""}, std::nullopt},
      {"subtitle without a line end", "T\r\nS", {"T", "S"}, std::nullopt},
      {"further lines ignored", "T\r\nS\r\nX\r\n", {"T", "S"}, std::nullopt},
      {"line feeds only", "T\nS\n", {"T\nS\n"}, 62},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader reader;
    reader.open(c.content, "config.dat", 3);
    ChannelTable& table = reader.table;
    std::vector<std::string> lines;
    std::optional<int> error;
    std::string line;
    // Stops at the first error, so `lines` holds just the reads that succeeded before it.
    for (int i = 0; i < 2 && !error; ++i) {
      error = error_of([&] { read_line(table, 3, line); });
      if (!error) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(LineReaderTest, RefusesChannelsThatAreNotOpenForReading) {
  open("A\r\n");
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  table_.open_channel("config.dat", 3, ChannelMode::Output);
  table_.close_channel(3);
  struct Case {
    std::int16_t number;
    int error;
  };
  // The number is looked up before the mode is checked: 4 was never opened, 3 is closed again and
  // -1 names no channel, so all three give 52. Only 2 gets as far as the mode and gives 54.
  for (const Case c : {Case{4, 52}, Case{3, 52}, Case{-1, 52}, Case{2, 54}}) {
    SCOPED_TRACE(c.number);
    std::string line = "kept";
    EXPECT_EQ(error_of([&] { read_line(table_, c.number, line); }), c.error);
    EXPECT_EQ(error_of([&] { (void)at_end(table_, c.number); }), c.error);
  }
  // The one request is the read at the open of channel 1; refused calls neither read nor move that
  // channel.
  EXPECT_EQ(fs_.reads.size(), 1u);
  EXPECT_EQ(read_position(), 0u);
}

struct ReadFailureCase {
  const char* what;
  std::string content;
  std::size_t lines_before;  // lines that come whole out of the first block
  bool fails_in_read_line;   // the failing read is the one for a line's last bytes
};

TEST(LineReaderFailureTest, AFailedReadRaisesTheNumberForItsKind) {
  // Exactly one block of filler, so that the B appended to it is the first byte of the second
  // block. The filler two bytes shorter leaves room for "A\r" or "AB" at the end of the first
  // block.
  const Filler first_block = filler(kInputBlockSize);
  const Filler up_to_cr = filler(kInputBlockSize - 2);
  const ReadFailureCase layouts[] = {
      {"at the end test after a block of whole lines", first_block.bytes + "B\r\n",
       first_block.lines.size(), false},
      {"looking for the LF after a block's last CR", up_to_cr.bytes + "A\r\nB",
       up_to_cr.lines.size(), true},
      {"inside a line that crosses the block edge", up_to_cr.bytes + "ABCD\r\n",
       up_to_cr.lines.size(), true},
  };
  struct Kind {
    FsFailure failure;
    int error;
  };
  const Kind kinds[] = {{FsFailure::kMediumError, 72},
                        {FsFailure::kDriveNotReady, 71},
                        {FsFailure::kAccessDenied, 70},
                        {FsFailure::kInvalidHandle, 51}};
  for (const ReadFailureCase& c : layouts) {
    for (const Kind kind : kinds) {
      SCOPED_TRACE(std::string(c.what) + ", error " + std::to_string(kind.error));
      MemoryReader reader;
      reader.files.read_fails_from = kInputBlockSize;  // every read after the first
      reader.files.read_failure = kind.failure;
      reader.open(c.content, "files.bbs", kChannel);
      ChannelTable& table = reader.table;
      std::string line;
      for (std::size_t i = 0; i < c.lines_before; ++i) read_line(table, kChannel, line);
      if (c.fails_in_read_line) {
        EXPECT_EQ(error_of([&] { read_line(table, kChannel, line); }), kind.error);
      } else {
        // The failure is raised before the channel's offset, position and fill change, so the same
        // refill is tried again and read_line meets the same error after at_end.
        EXPECT_EQ(error_of([&] { (void)at_end(table, kChannel); }), kind.error);
        EXPECT_EQ(error_of([&] { read_line(table, kChannel, line); }), kind.error);
      }
    }
  }
}

TEST_F(LineReaderTest, ReadsOnPastFourGibibytes) {
  open("A\r\n");
  FileChannel* channel = table_.find_channel(kChannel);
  // Three buffered bytes from here put the next read at 4294967298, which needs more than 32 bits.
  // Cut to 32 bits it would be 2, where the LF of the content lies, and at_end would be false.
  const std::uint64_t far = (std::uint64_t{1} << 32) - 1;
  channel->file_offset = far;
  // Marks the buffer as used up, so that at_end has to compute the next offset and issue a read.
  channel->position = channel->buffer_fill;
  EXPECT_TRUE(at_end(table_, kChannel));
  EXPECT_EQ(fs_.reads.back().offset, far + 3);
  EXPECT_EQ(channel->file_offset, far + 3);
}

}  // namespace
}  // namespace varnock
