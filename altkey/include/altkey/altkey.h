// Alt+letter chords to letters.
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// `letter` becomes the capital letter of the Alt+letter chord with scan code
// `scan` (ascii 0), or the empty string for any other keystroke.
void AltKey(const int16_t& ascii, const int16_t& scan, std::string& letter);

}  // namespace pcr
