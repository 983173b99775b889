// The character set of the simulated display adapter: each of the 256 byte
// values drawn as a glyph, given here as its UTF-8 encoding.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// The UTF-8 bytes of the glyph that the adapter draws for byte b (one column wide).
// Byte 00h is drawn as a blank.
std::string_view cp437Glyph(uint8_t b);

// The byte whose glyph is the Unicode code point cp, or -1 when no byte has it.
int cp437FromCodePoint(uint32_t cp);

}  // namespace pc
