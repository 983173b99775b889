// The simulated PC's BIOS services for the text screen, the keyboard and the
// mouse driver. Their state lives where a PC keeps it: the BIOS data area at
// segment 0040h and the video memory at B800h (B000h on a monochrome adapter).
// Host backends (a terminal) show the active page as VideoBios::activePage()
// describes it, at the machine's wait points, and feed keys and clicks in.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/machine.h"

namespace pc {

// Offsets in the BIOS data area (segment 0040h).
namespace bda {
inline constexpr uint16_t kSegment = 0x0040;
inline constexpr uint16_t kShiftFlags = 0x17;      // byte: keyboard shift and lock state
inline constexpr uint16_t kKeyBufferHead = 0x1A;   // word: offset of the next key to take
inline constexpr uint16_t kKeyBufferTail = 0x1C;   // word: offset where the next key goes
inline constexpr uint16_t kKeyBufferStart = 0x1E;  // 16 words, one always kept free
inline constexpr uint16_t kKeyBufferEnd = 0x3E;
inline constexpr uint16_t kVideoMode = 0x49;       // byte
inline constexpr uint16_t kColumns = 0x4A;         // word
inline constexpr uint16_t kPageLength = 0x4C;      // word, bytes per page
inline constexpr uint16_t kPageStart = 0x4E;       // word, offset of the active page
inline constexpr uint16_t kCursorPos = 0x50;       // 8 words: column in the low byte, row in the high byte (0-based)
inline constexpr uint16_t kCursorShape = 0x60;     // word: end line in the low byte, start line in the high byte
inline constexpr uint16_t kActivePage = 0x62;      // byte
inline constexpr uint16_t kCrtPort = 0x63;         // word: 3D4h colour, 3B4h monochrome
inline constexpr uint16_t kRowsMinusOne = 0x84;    // byte
}  // namespace bda

inline constexpr uint16_t kColourVideoSegment = 0xB800;
inline constexpr uint16_t kMonoVideoSegment = 0xB000;
inline constexpr uint32_t kColourVideoMemory = 0x8000;  // B800:0000-7FFF
inline constexpr uint32_t kMonoVideoMemory = 0x1000;    // B000:0000-0FFF
inline constexpr uint16_t kColourCrtPort = 0x3D4;
inline constexpr uint16_t kMonoCrtPort = 0x3B4;
// The adapter's status port is the CRT controller's port + 6 (3DAh, 3BAh).
// Bit 0 is set during a retrace; in this machine it flips on every read, so a
// loop waiting for either level ends after at most two reads.
inline constexpr uint16_t kStatusPortOffset = 6;

// What the display asks of its host: called at the machine's wait points, so
// that the host can show what the program has drawn (VideoBios::activePage).
// A host that draws only what changed makes no frame when nothing did.
class DisplayHost {
public:
    virtual ~DisplayHost() = default;
    virtual void present() = 0;
};

// Interrupt 10h, text modes only.
class VideoBios {
public:
    explicit VideoBios(Machine& machine);

    // Power-on set-up: a colour adapter in mode 3, or a monochrome one in mode 7,
    // with the given geometry (columns capped at 255, rows at what fits the adapter's
    // memory), page 0 active, cursor shape 0607h, the screen blank in attribute 07h.
    void setTextMode(int columns, int rows, bool monochrome = false);

    struct ModeInfo {
        uint8_t mode;
        uint8_t columns;
        uint8_t page;
    };
    ModeInfo getMode();                                        // function 0Fh
    void setCursorShape(uint8_t startLine, uint8_t endLine);   // function 01h
    void setCursor(uint8_t page, uint8_t row, uint8_t col);    // function 02h, 0-based
    // Function 06h: scroll the window up by `lines` (0 clears it), filling with `attr`.
    void scrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
    void teletype(uint8_t ch);                                 // function 0Eh, active page

    struct CursorInfo {
        uint8_t row, col;          // 0-based
        uint8_t startLine, endLine;
    };
    CursorInfo getCursor(uint8_t page) const;                  // function 03h

    // The active page as a display shows it, from the BIOS data area and the
    // adapter's memory. The geometry and the cursor are those of the moment
    // of the call; `cells` points into the machine's memory, and so shows
    // what the program stores there afterwards too.
    struct PageView {
        const uint8_t* cells = nullptr;   // rows x columns cells, row by row: character byte, then attribute byte
        int columns = 0;                  // the data area's count (a count of 0 is taken as 80)
        int rows = 0;                     // the data area's count, cut to the rows the adapter's memory holds
                                          // from the page's start on
        int cursorRow = 0;                // the active page's cursor, 0-based
        int cursorColumn = 0;
        bool cursorVisible = true;        // bit 5 of the cursor's start line clear
        bool monochrome = false;
    };
    PageView activePage() const;

    // The monochrome rule: the data area names the monochrome adapter's CRT
    // controller (3B4h). Only the low byte is compared, as programs test it.
    static bool monochromeCrtPort(uint16_t crtPort) { return uint8_t(crtPort) == uint8_t(kMonoCrtPort); }

    // The host that shows the screen, or null. present() asks it to bring
    // its display up to date; the machine calls it where it waits (a program
    // polling or waiting for a key finds the keyboard buffer empty).
    void setHost(DisplayHost* host) { host_ = host; }
    DisplayHost* host() const { return host_; }
    void present();

    // The adapter as the host sees it.
    bool monochrome() const;
    uint16_t segment() const;
    int columns() const;
    int rows() const;
    uint32_t pageLength() const;
    uint32_t activePageOffset() const;     // byte offset of the active page in video memory
    uint32_t videoMemorySize() const;      // 32 KiB colour, 4 KiB monochrome
    uint16_t statusPort() const;           // the CRT port in the BIOS data area + 6

    // The text size setTextMode gives for a wish: columns 1-255, rows 1 up to what
    // one page of the adapter's memory holds.
    static int clampColumns(int columns);
    static int clampRows(int columns, int rows, bool monochrome);

private:
    Machine& machine_;
    DisplayHost* host_ = nullptr;
};

// What the keyboard asks of its host: called from function 01h whenever the
// buffer is empty, with the number of empty polls in a row, so that the host
// can take in what was typed and, after a run of empty polls, wait a few
// milliseconds for input. The display's host has been asked to present just
// before.
class KeyboardHost {
public:
    virtual ~KeyboardHost() = default;
    virtual void idle(uint64_t emptyPolls) = 0;
};

// Interrupt 16h functions 00h and 01h over the BIOS keyboard buffer.
class KeyboardBios {
public:
    explicit KeyboardBios(Machine& machine);

    // The keyboard interrupt's side: stores a keystroke (ASCII, scan), as the
    // enhanced keyboard delivers it. False when the buffer is full.
    bool push(uint8_t ascii, uint8_t scan);
    int buffered() const;

    // Function 01h: the waiting keystroke (AX), left in the buffer, or nothing.
    // Keystrokes that the old functions cannot report are dropped on the way
    // (scan codes 85h and up such as F11 and F12, and the F0h-marked ones), and
    // the enhanced keys are reported with their plain codes (grey keys' E0h
    // ASCII byte becomes 00h; the keypad Enter and / get scan codes 1Ch and 35h).
    // With the buffer empty the machine waits: the display presents
    // (VideoBios::present), then the host's idle() takes in input. It never
    // throws: with no host an empty buffer simply answers "no key".
    std::optional<uint16_t> check();
    // Function 00h: takes the next keystroke, waiting for one (through check(),
    // so the host is asked for input on every empty pass). With no host and an
    // empty buffer nothing could ever arrive, so it throws std::logic_error
    // saying that the keyboard host is missing.
    uint16_t read();
    // Functions 11h and 10h: the same for the enhanced keyboard, every keystroke
    // reported as stored (only an F0h ASCII marker becomes 00h).
    std::optional<uint16_t> checkEnhanced();
    uint16_t readEnhanced();

    void setHost(KeyboardHost* host) { host_ = host; }
    KeyboardHost* host() const { return host_; }

private:
    std::optional<uint16_t> peek(bool enhanced);
    // Functions 01h/11h and 00h/10h: the same buffer, reported plain or enhanced.
    std::optional<uint16_t> checkKey(bool enhanced);
    uint16_t readKey(bool enhanced);
    void pop();

    Machine& machine_;
    KeyboardHost* host_ = nullptr;
    uint64_t emptyPolls_ = 0;
};

// What the mouse driver asks of its host: told at the first query, so that a
// terminal can start reporting clicks.
class MouseHost {
public:
    virtual ~MouseHost() = default;
    virtual void mouseQueried() = 0;
};

// Interrupt 33h function 05h.
class MouseDriver {
public:
    explicit MouseDriver(Machine& machine);

    // The host reports a press of button 0 (left) or 1 (right) at a 0-based cell.
    // Other buttons are ignored; counts stop at FFFFh.
    void press(uint16_t button, uint16_t column = 0, uint16_t row = 0);

    struct PressInfo {
        uint16_t status;   // AX: buttons down now
        uint16_t count;    // BX: presses since the last query for this button
        uint16_t x, y;     // CX, DX: position of the last press, in pixels (8 per cell)
    };
    // Resets that button's count. The first query tells the host (once); a button
    // other than 0 and 1 has no presses.
    PressInfo pressInfo(uint16_t button);

    void setHost(MouseHost* host) { host_ = host; }

private:
    [[maybe_unused]] Machine& machine_;
    MouseHost* host_ = nullptr;
    bool queried_ = false;
    uint16_t counts_[2] = {0, 0};
    uint16_t lastX_[2] = {0, 0};
    uint16_t lastY_[2] = {0, 0};
};

// Points interrupts 10h, 16h and 33h at the machine's BIOS and mouse driver and
// attaches the adapters' status ports (3DAh and 3BAh). The Machine does this
// when it is built.
void installBiosServices(Machine& machine);

}  // namespace pc
