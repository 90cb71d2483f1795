#pragma once

#include <string_view>

namespace varnock {

// The glyph that a PC text screen shows for a byte (code page 437), as
// UTF-8: a smiley for 0x01, box drawing for 0xC4, and so on. Bytes 0x20 to
// 0x7E are themselves; 0x00 and 0xFF show as blanks, as on the PC.
std::string_view cp437_glyph(unsigned char byte);

// The same glyph as one UTF-16 code unit (every one lies in the Basic
// Multilingual Plane), for consoles that take UTF-16 cells.
char16_t cp437_code_unit(unsigned char byte);

}  // namespace varnock
