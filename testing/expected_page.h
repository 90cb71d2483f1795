#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnock {

// The page lines the rules predict, written apart from the page writer so
// that the tests hold the program to them. The lines come without their
// line ends; page_text joins them as the page holds them.

std::vector<std::string> header_lines(std::string_view title, std::string_view subtitle);
std::vector<std::string> entry_lines(std::string_view file_field, std::string_view description);
// The entry of a listing line of 13 bytes or more, cut by its columns:
// the first 12 bytes, then from column 14, or 15 after a blank.
std::vector<std::string> entry_lines_of(std::string_view listing_line);
// The footer of a run at the time a MemoryClock gives unless told
// otherwise: 5 January 2024, 14:07:09.
std::vector<std::string> footer_lines();

// Each line ended by CR LF.
std::string page_text(const std::vector<std::string>& lines);

// The same as page text, for the tests that compare whole pages.
std::string header_text(std::string_view title, std::string_view subtitle);
std::string entry_text(std::string_view file_field, std::string_view description);
std::string footer_text();

}  // namespace varnock
