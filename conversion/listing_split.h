#pragma once

#include <cstddef>
#include <string_view>

#include "conversion/location.h"

namespace varnock {

// The file name field's width; a listing line has that and one byte more
// at least.
inline constexpr std::size_t kFileFieldWidth = 12;
inline constexpr std::size_t kShortestListingLine = kFileFieldWidth + 1;

// One listing line cut by its columns. Both fields view the line they were
// cut from and live no longer than it.
struct ListingEntry {
  std::string_view file_field;   // columns 1-12, trailing blanks kept
  std::string_view description;  // from column 14, or 15 if column 14 is a blank
};

// Cuts a listing line: the first 12 bytes are the file name field, the 13th
// is dropped whatever it is, and one blank (0x20) at column 14 is dropped.
// Raises 5 for a line shorter than 13 bytes, an empty one included.
ListingEntry split_listing_line(std::string_view line, ErrorSite& site);

}  // namespace varnock
