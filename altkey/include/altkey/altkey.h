// Alt+letter chords to letters.
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// `letter` becomes the capital letter of the Alt+letter chord with scan code
// `scan` (ascii 0), or the empty string for any other keystroke.
// The letter keys have scan codes 16-25 (Q W E R T Y U I O P), 30-38
// (A S D F G H J K L) and 44-50 (Z X C V B N M). Any nonzero `ascii` (a plain
// letter, a Ctrl chord) and Alt with a digit or another key give "".
void AltKey(const int16_t& ascii, const int16_t& scan, std::string& letter);

}  // namespace pcr
