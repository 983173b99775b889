// Keyboard and mouse input through the BIOS keyboard service and the mouse driver.
//
// A key comes as two values, each 0-255: its ASCII code and its scan code
// (which key it was). Keys without an ASCII code give ASCII 0 and tell
// themselves by the scan code: 59-68 F1-F10, 71 Home, 72 Up, 73 PgUp, 75
// Left, 77 Right, 79 End, 80 Down, 81 PgDn, 82 Ins, 83 Del, 15 Shift+Tab, and
// the scan code of the letter's key for an Alt+letter chord (see
// altkey/altkey.h). The grey cursor keys give the same codes as their keypad
// twins; keys that only the enhanced keyboard has (F11, F12) are passed over.
//
// Keys and clicks reach the machine through its keyboard host: a terminal
// attached to it (host::Terminal) types into the BIOS keyboard buffer, and
// every empty look at the buffer lets it draw the screen and read what was
// typed. A test pushes keys into the buffer instead (pc::KeyboardBios::push).
#pragma once

#include <cstdint>

namespace pcr {

// Takes one waiting keystroke, or gives 0, 0 at once when none waits.
// (Interrupt 16h functions 01h and 00h.) A poll never waits and never
// throws, with or without a keyboard host. A keystroke stored as 0, 0
// (Ctrl+Break) cannot be told from none.
void KeyPoll(int16_t& ascii, int16_t& scan);

// Presses of the left and right mouse buttons since they were last asked for.
// (Interrupt 33h function 05h; each query starts that button's count again.)
// Both are 0 when no mouse driver is installed. The first query tells the
// host, so a terminal starts reporting clicks from then on.
void MousePresses(int16_t& leftPresses, int16_t& rightPresses);

// Waits for a key or, when `useMouse` is not 0, for a mouse button press.
// Returns as soon as a key (any keystroke but 0, 0) or, with the mouse, a
// press is there: the key in `ascii` and `scan` (0, 0 when only presses came)
// and the presses counted in `leftPresses` and `rightPresses` (always 0
// without the mouse; presses are then left for a later query). Both may come
// back at once. With no keyboard host on the machine nothing could ever
// arrive: once what is buffered is taken, GetKey throws std::logic_error
// saying so instead of waiting forever.
void GetKey(const int16_t& useMouse, int16_t& ascii, int16_t& scan, int16_t& leftPresses, int16_t& rightPresses);

}  // namespace pcr
