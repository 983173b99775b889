#include "pc/console.h"

#include "pc/bios.h"

namespace pc {

IoOutcome ConsoleDevice::read(std::span<uint8_t>) { return IoOutcome::ok(0); }

IoOutcome ConsoleDevice::write(std::span<const uint8_t> from) {
    for (uint8_t b : from) {
        Regs r;
        r.ax = uint16_t(0x0E00 | b);
        // BH: the active page; BL only matters in graphics modes, text keeps the cell's attribute.
        r.bx = uint16_t((machine_.memory().read8(bda::kSegment, bda::kActivePage) << 8) | 0x07);
        machine_.interrupt(0x10, r);
    }
    return IoOutcome::ok(uint32_t(from.size()));
}

IoOutcome ConsoleDevice::seek(uint8_t, uint32_t) { return IoOutcome::ok(0); }

uint16_t ConsoleDevice::deviceInfo() const {
    return devinfo::kIsDevice | devinfo::kConsoleIn | devinfo::kConsoleOut;
}

}  // namespace pc
