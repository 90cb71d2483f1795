/*
 * Cuts a listing line into views by byte position, with helpers that raise 5 on a negative count,
 * and names each step's location first so that a failure is reported where it happened.
 */
#include "conversion/listing_split.h"

#include <algorithm>
#include <cstddef>

#include "errors/run_time_error.h"

namespace varnock {
namespace {

constexpr auto kFieldWidth = static_cast<std::ptrdiff_t>(kFileFieldWidth);
constexpr char kBlank = ' ';

// The last `count` bytes of `text` (all of them if it is shorter); a
// negative count raises 5.
std::string_view right_part(std::string_view text, std::ptrdiff_t count) {
  if (count < 0) throw_error(ErrorNumber::kInvalidArgument);
  const auto taken = std::min(static_cast<std::size_t>(count), text.size());
  return text.substr(text.size() - taken);
}

std::string_view left_part(std::string_view text, std::ptrdiff_t count) {
  if (count < 0) throw_error(ErrorNumber::kInvalidArgument);
  return text.substr(0, static_cast<std::size_t>(count));
}

}  // namespace

ListingEntry split_listing_line(std::string_view line, ErrorSite& site) {
  // Signed, so that a short line gives a negative count instead of wrapping: 12 bytes give 12 - 12
  // - 1 = -1, which raises 5.
  const auto length = static_cast<std::ptrdiff_t>(line.size());
  ListingEntry entry;
  site.at(Location::kSplitFileField);
  entry.file_field = left_part(line, kFieldWidth);
  site.at(Location::kSplitDescription);
  entry.description = right_part(line, length - kFieldWidth - 1);
  site.at(Location::kSplitFirstCharacter);
  const std::string_view first = left_part(entry.description, 1);
  site.at(Location::kSplitBlank);
  // An empty description (a 13-byte line) does not match, so the count below cannot become -1; 14
  // bytes ending in a blank give 0.
  if (first == std::string_view(&kBlank, 1)) {
    site.at(Location::kSplitDescriptionAfterBlank);
    entry.description = right_part(line, length - kFieldWidth - 2);
  }
  return entry;
}

}  // namespace varnock
