// Keyboard and mouse input through the BIOS keyboard service and the mouse driver.
#pragma once

#include <cstdint>

namespace pcr {

// Takes one waiting keystroke, or gives 0, 0 at once when none waits.
void KeyPoll(int16_t& ascii, int16_t& scan);

// Presses of the left and right mouse buttons since they were last asked for.
void MousePresses(int16_t& leftPresses, int16_t& rightPresses);

// Waits for a key or, when `useMouse` is not 0, for a mouse button press.
void GetKey(const int16_t& useMouse, int16_t& ascii, int16_t& scan, int16_t& leftPresses, int16_t& rightPresses);

}  // namespace pcr
