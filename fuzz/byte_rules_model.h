#pragma once

// What the fuzz targets hold the program to, written apart from it.

#include <cstdlib>
#include <string_view>
#include <vector>

namespace fuzz_model {

// A broken rule stops the fuzzer with the input that broke it.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// The lines of `data` by the byte rules: the bytes before the first 0x1A,
// cut at every CR; an LF right after a CR belongs to the line end; a line
// end at the very end makes no empty last line.
inline std::vector<std::string_view> model_lines(std::string_view data) {
  data = data.substr(0, data.find('\x1A'));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t cr = data.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, cr - start));
    start = cr + 1;
    if (start < data.size() && data[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace fuzz_model
