#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/location.h"
#include "errors/run_time_error.h"

namespace varnock {

// What the run knew of a failure besides its two numbers.
struct FailureFacts {
  ErrorNumber error = ErrorNumber::kInvalidArgument;
  Location location = Location::kBanner;
  // The three files under the names they were found by in the directory;
  // empty for one the run had not come to.
  std::string_view listing;
  std::string_view page;
  std::string_view settings;
  // The listing line being read or converted, counted from 1.
  std::uint64_t listing_line = 0;
  // What the file system said of the failure, when it reported it.
  FsFailure cause = FsFailure::kNone;
  // At an open: why the file system refused the file because of who owns
  // it or a link to it, in words to follow its name; empty when it did not.
  std::string_view refusal;
  // At the page's open that raised 55: the input the page is the same file as.
  std::string_view same_file_as;
  // The line being read or converted (for settings without a line 2, line
  // 1) holds an LF: the file's lines end in LF only, where a DOS file has
  // CR LF, so one "line" took several.
  bool lf_line_ends = false;
};

// Appends a short plain-words explanation of the failure to `out`, one
// line without its line end: the meaning of the number, the file it
// concerns and, for a listing line, which one. For example
// "invalid argument: line 6 of files.bbs is shorter than 13 bytes".
void explain_failure(const FailureFacts& facts, std::string& out);

}  // namespace varnock
