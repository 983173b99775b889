// The console device CON behind a DOS handle: what a program writes to it goes
// to the screen through the BIOS teletype service, byte by byte, so the text
// takes the attribute the cells already have, CR and LF move the cursor and the
// page scrolls when the cursor passes the bottom row.
#pragma once

#include "pc/dos.h"

namespace pc {

class ConsoleDevice : public OpenFile {
public:
    explicit ConsoleDevice(Machine& machine) : machine_(machine) {}

    // Keyboard input is not read through this device: reads deliver nothing.
    IoOutcome read(std::span<uint8_t> into) override;
    // Every byte goes through interrupt 10h function 0Eh; all bytes count as written.
    IoOutcome write(std::span<const uint8_t> from) override;
    // A character device has no position: seeks succeed and stay at 0.
    IoOutcome seek(uint8_t method, uint32_t offset) override;
    uint16_t deviceInfo() const override;

private:
    Machine& machine_;
};

}  // namespace pc
