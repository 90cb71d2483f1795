// Fuzz target: line reading and the end test over an in-memory file.
//
// Input: byte 0 caps every read the file system answers (0: no cap, k: at
// most k bytes), so refills land anywhere in a line and between a CR and its
// LF; byte 1 (low four bits, plus one) says how often the rest is repeated
// to make the file, so lines past the length limit are within reach.
//
// Checked against a plain model of the byte rules: the lines delivered are
// the model's lines; each read consumes exactly its line and its line end
// (CR, CR LF, or nothing at the end of the data), so the lines with their
// consumed ends give back every byte before the first 0x1A; no line is
// longer than the limit, and a longer one stops the reading with 15; the
// end test consumes nothing, answers alike when asked twice, and says what
// the next read does (true: 62 with nothing consumed; false: a line or 15).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "errors/run_time_error.h"
#include "fuzz/byte_rules_model.h"
#include "testing/error_of.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_file_system.h"
#include "testing/memory_reader.h"
#include "textfiles/channel_table.h"
#include "textfiles/line_reader.h"
#include "textfiles/text_value.h"

namespace {

using varnock::ChannelMode;
using varnock::ChannelTable;

constexpr std::int16_t kChannel = 1;

// Answers reads with at most `cap_` bytes, as a file system may.
class ShortReadFileSystem final : public varnock::FileSystemWrapper {
 public:
  ShortReadFileSystem(varnock::MemoryFileSystem& files, std::size_t cap)
      : FileSystemWrapper(files), cap_(cap) {}

  varnock::IoResult read_at(varnock::FileHandle handle, std::uint64_t offset, char* buffer,
                            std::size_t size) override {
    return FileSystemWrapper::read_at(handle, offset, buffer,
                                      cap_ == 0 || size < cap_ ? size : cap_);
  }

 private:
  std::size_t cap_;
};

using fuzz_model::check;
using fuzz_model::model_lines;

// The number of the error the next read raises; 0 when it raises none.
int error_of_reading(ChannelTable& table, std::string& line) {
  return varnock::error_of([&] { varnock::read_line(table, kChannel, line); }).value_or(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = bytes[0];
  const int repeats = 1 + (bytes[1] & 0x0F);
  const std::string_view payload(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  std::string data;
  for (int i = 0; i < repeats; ++i) data += payload;

  varnock::MemoryFileSystem files;
  files.files["files.bbs"] = data;
  ShortReadFileSystem file_system(files, cap);
  ChannelTable table(file_system);
  table.open_channel("files.bbs", kChannel, ChannelMode::Input);

  const std::string_view before_mark = std::string_view(data).substr(0, data.find('\x1A'));
  const std::vector<std::string_view> expected = model_lines(data);
  std::string line;
  std::size_t delivered = 0;
  std::uint64_t consumed = 0;
  for (;;) {
    const bool end = varnock::at_end(table, kChannel);
    check(varnock::at_end(table, kChannel) == end);
    check(varnock::read_position(table, kChannel) == consumed);
    const int error = error_of_reading(table, line);
    if (end) {
      check(error == static_cast<int>(varnock::ErrorNumber::kInputPastEnd));
      check(varnock::read_position(table, kChannel) == consumed);
      break;
    }
    check(delivered < expected.size());
    if (expected[delivered].size() > varnock::kMaxTextLength) {
      check(error == static_cast<int>(varnock::ErrorNumber::kTextTooLong));
      return 0;
    }
    check(error == 0);
    check(line.size() <= varnock::kMaxTextLength);
    check(line == expected[delivered]);
    // What the read consumed is the line and then its line end.
    const std::uint64_t now = varnock::read_position(table, kChannel);
    check(now > consumed && now <= before_mark.size());
    const std::string_view taken = before_mark.substr(consumed, now - consumed);
    check(taken.substr(0, line.size()) == line);
    const std::string_view line_end = taken.substr(line.size());
    check(line_end == "\r\n" || line_end == "\r" ||
          (line_end.empty() && now == before_mark.size()));
    check(line_end != "\r" || now == before_mark.size() || before_mark[now] != '\n');
    consumed = now;
    ++delivered;
  }
  check(delivered == expected.size());
  check(consumed == before_mark.size());
  return 0;
}
