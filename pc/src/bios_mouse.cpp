// Interrupt 33h: the mouse driver's press counters.
#include "pc/bios.h"

namespace pc {
namespace {

// In the text modes the driver reports positions in a 640-pixel-wide virtual
// screen: 8 pixels per cell each way.
constexpr uint16_t kPixelsPerCell = 8;

}  // namespace

MouseDriver::MouseDriver(Machine& machine) : machine_(machine) {}

void MouseDriver::press(uint16_t button, uint16_t column, uint16_t row) {
    if (button > 1) return;
    if (counts_[button] != 0xFFFF) ++counts_[button];
    lastX_[button] = uint16_t(column * kPixelsPerCell);
    lastY_[button] = uint16_t(row * kPixelsPerCell);
}

MouseDriver::PressInfo MouseDriver::pressInfo(uint16_t button) {
    if (!queried_ && host_) {
        queried_ = true;
        host_->mouseQueried();
    }
    // Presses are counted as they arrive; which buttons are down now is not tracked.
    PressInfo info{0, 0, 0, 0};
    if (button > 1) return info;
    info.count = counts_[button];
    info.x = lastX_[button];
    info.y = lastY_[button];
    counts_[button] = 0;
    return info;
}

}  // namespace pc
