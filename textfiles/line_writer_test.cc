/*
 * Checks what write_text and end_line hand to the file system, byte for byte and request by
 * request, and which error number a refused or failed write raises. The tests write through a
 * ChannelTable to files in memory, which log each request and can be told to run out of space or
 * fail at a chosen one. Afterwards they compare the file with the channel's length_written,
 * because closing an output channel sets the file's length and must keep exactly the bytes that
 * were taken.
 */
#include "textfiles/line_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors/run_time_error.h"
#include "testing/error_of.h"
#include "testing/memory_file_system.h"
#include "textfiles/channel_table.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

constexpr std::int16_t kListing = 1;
constexpr std::int16_t kPage = 2;

// Keeps the order and the boundaries of the requests, so a text split in two or joined with its
// line end shows up even where the file's content would be the same.
std::vector<std::string> requests(const MemoryFileSystem& fs) {
  std::vector<std::string> bytes;
  bytes.reserve(fs.writes.size());
  for (const MemoryFileSystem::Write& write : fs.writes) bytes.push_back(write.bytes);
  return bytes;
}

// A listing open for reading on 1 and the page open for writing on 2.
class LineWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.files["files.bbs"] = "FOO.ZIP      A file\r\n";
    table_.open_channel("files.bbs", kListing, ChannelMode::Input);
    table_.open_channel("files.htm", kPage, ChannelMode::Output);
  }

  FileChannel& page() { return *table_.find_channel(kPage); }

  // Declared before the table, which is built on it and so must be constructed later and destroyed
  // earlier.
  MemoryFileSystem fs_;
  ChannelTable table_{fs_};
};

// One page line is a write_text of its text and an end_line; a text left
// without its line end stands last.
struct PageCase {
  const char* what;
  std::vector<std::string> lines;
  std::string unended;
  std::vector<std::string> requests;
};

TEST(LineWriterPageTest, HandsEveryTextAndLineEndOverInOneRequest) {
  const std::string wide(300, 'w');
  const std::string longest(kMaxTextLength, 'L');
  // An empty line expects a single "\r\n" request, since write_text returns before writing when
  // its text is empty. Line breaks, NULs and end marks inside a text go out unchanged.
  const PageCase cases[] = {
      {"empty line writes only the line end", {""}, "", {"\r\n"}},
      {"one line", {"<html>"}, "", {"<html>", "\r\n"}},
      {"lines in order", {"<p>", "", "</p>"}, "", {"<p>", "\r\n", "\r\n", "</p>", "\r\n"}},
      {"300 bytes on one line", {wide}, "", {wide, "\r\n"}},
      {"longest text on one line", {longest}, "", {longest, "\r\n"}},
      {"line break inside a text", {"a\r\nb"}, "", {"a\r\nb", "\r\n"}},
      {"end mark, NUL and high bytes inside a text",
       {std::string("a\x1A\0\xFF", 4)},
       "",
       {std::string("a\x1A\0\xFF", 4), "\r\n"}},
      {"a text without a line end stands last", {"x"}, "abc", {"x", "\r\n", "abc"}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    ChannelTable table(fs);
    // The old content must be gone after the open: the first check below expects the new line
    // alone.
    fs.files["files.htm"] = "old page";
    table.open_channel("files.htm", kPage, ChannelMode::Output);
    std::string content;
    for (const std::string& line : c.lines) {
      write_text(table, kPage, line);
      end_line(table, kPage);
      content += line + "\r\n";
      // Nothing waits in memory: the file holds each line once it returns.
      EXPECT_EQ(fs.files["files.htm"], content);
    }
    // Most cases leave `unended` empty, and then this call adds no request to the log.
    write_text(table, kPage, c.unended);
    content += c.unended;
    EXPECT_EQ(requests(fs), c.requests);
    EXPECT_EQ(table.find_channel(kPage)->length_written, content.size());
    table.close_channel(kPage);
    EXPECT_EQ(fs.files["files.htm"], content);
  }
}

// An `error` without a value means that the call must succeed, and still write nothing.
struct RefusalCase {
  const char* what;
  std::int16_t number;
  bool line_end;  // end_line, else write_text of `text`
  std::string text;
  std::optional<int> error;
};

TEST_F(LineWriterTest, RefusesChannelsNotOpenForWriting) {
  table_.open_channel("other.htm", 3, ChannelMode::Output);
  table_.close_channel(3);
  // Starts the log afresh, so that the check for no writes after the loop covers the refused calls
  // alone.
  fs_.writes.clear();
  // write_text looks up the number first, then returns on an empty text, and checks the mode last.
  // An empty text therefore passes on the reading channel but gives 52 on a number that is not
  // open. end_line has no such early return and gives 54 on the reading channel.
  const RefusalCase cases[] = {
      {"text on a reading channel", kListing, false, "x", 54},
      {"line end on a reading channel", kListing, true, "", 54},
      {"empty text on a reading channel", kListing, false, "", std::nullopt},
      {"text on a number never opened", 4, false, "x", 52},
      {"line end on a number never opened", 4, true, "", 52},
      {"empty text on a number never opened", 4, false, "", 52},
      {"text on a closed number", 3, false, "x", 52},
      {"line end on a closed number", 3, true, "", 52},
      {"empty text on a closed number", 3, false, "", 52},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of([&] {
                if (c.line_end) {
                  end_line(table_, c.number);
                } else {
                  write_text(table_, c.number, c.text);
                }
              }),
              c.error);
  }
  EXPECT_TRUE(fs_.writes.empty());
  EXPECT_EQ(fs_.files["files.bbs"], "FOO.ZIP      A file\r\n");
}

TEST(LineWriterDiskFullTest, KeepsTheBytesTakenAndEndsTheFileAfterThem) {
  const std::string done = "<p>\r\n";
  const std::string text = "<b>FOO.ZIP</b>";
  const std::string whole = done + text + "\r\n";
  // Tries every amount of room from 5 bytes, where only the first line fits, to 21, where all of
  // it does. The first two calls below can thus run without an error check.
  for (std::size_t room = done.size(); room <= whole.size(); ++room) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    MemoryFileSystem fs;
    ChannelTable table(fs);
    table.open_channel("files.htm", kPage, ChannelMode::Output);
    fs.space_left = room;
    write_text(table, kPage, "<p>");
    end_line(table, kPage);
    const std::optional<int> text_error = error_of([&] { write_text(table, kPage, text); });
    // The text ends at byte 19. With room for 5 to 18 bytes it is cut short and raises 61; with 19
    // or 20 it fits and the line end fails, having written nothing or just its CR.
    EXPECT_EQ(text_error, room < done.size() + text.size() ? std::optional<int>(61) : std::nullopt);
    if (!text_error) {
      EXPECT_EQ(error_of([&] { end_line(table, kPage); }),
                room < whole.size() ? std::optional<int>(61) : std::nullopt);
    }
    // Holds in every round, because the bytes taken are counted before the error is raised.
    EXPECT_EQ(table.find_channel(kPage)->length_written, room);
    table.close_channel(kPage);
    EXPECT_EQ(fs.files["files.htm"], whole.substr(0, room));
    EXPECT_EQ(fs.events.back(), "close files.htm");
    // The length has to be set while the file is still open, so this event comes right before the
    // close.
    EXPECT_EQ(fs.events[fs.events.size() - 2], "set-length files.htm " + std::to_string(room));
  }
}

// `taken` is how many bytes of the failing request still reach the file.
struct WriteFailureCase {
  const char* what;
  std::size_t failing_request;  // 0: the text, 1: its line end
  FsFailure failure;
  std::size_t taken;
  int error;
};

TEST(LineWriterFailureTest, RaisesTheNumberOfTheReportedFailure) {
  // A named failure other than a full disk keeps its own number even when part of the bytes was
  // taken, so a write fault after 3 bytes is 72 and not 61.
  const WriteFailureCase cases[] = {
      {"text, no space", 0, FsFailure::kDiskFull, 0, 61},
      {"text, no space after part of it", 0, FsFailure::kDiskFull, 4, 61},
      {"text, write fault", 0, FsFailure::kMediumError, 0, 72},
      {"text, write fault after part of it", 0, FsFailure::kMediumError, 3, 72},
      {"text, access denied", 0, FsFailure::kAccessDenied, 0, 70},
      {"text, device not ready", 0, FsFailure::kDriveNotReady, 2, 71},
      {"text, bad handle", 0, FsFailure::kInvalidHandle, 0, 51},
      {"text, unnamed failure", 0, FsFailure::kOther, 0, 75},
      {"line end, no space after its CR", 1, FsFailure::kDiskFull, 1, 61},
      {"line end, write fault", 1, FsFailure::kMediumError, 0, 72},
      {"line end, general failure after its CR", 1, FsFailure::kGeneralFailure, 1, 57},
      // A file system that takes less and names no failure has run out of room.
      {"text, part of it taken, no failure named", 0, FsFailure::kNone, 4, 61},
      {"line end, its CR taken, no failure named", 1, FsFailure::kNone, 1, 61},
  };
  const std::string text = "<td>text</td>";
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    ChannelTable table(fs);
    table.open_channel("files.htm", kPage, ChannelMode::Output);
    fs.write_fails_at = c.failing_request;
    fs.write_failure = c.failure;
    fs.write_failure_takes = c.taken;
    // When the text's request fails, the exception leaves the lambda before end_line runs, so
    // nothing follows the bytes kept.
    const std::optional<int> error = error_of([&] {
      write_text(table, kPage, text);
      end_line(table, kPage);
    });
    EXPECT_EQ(error, c.error);
    // A failing request 0 keeps `taken` bytes of the text, such as "<td>" for 4. A failing request
    // 1 keeps the 13 bytes of text as well: with 1 taken, 14 bytes that end in the CR. The product
    // works because no case fails later than request 1.
    const std::string kept = (text + "\r\n").substr(0, c.failing_request * text.size() + c.taken);
    EXPECT_EQ(table.find_channel(kPage)->length_written, kept.size());
    table.close_channel(kPage);
    EXPECT_EQ(fs.files["files.htm"], kept);
  }
}

}  // namespace
}  // namespace varnock
