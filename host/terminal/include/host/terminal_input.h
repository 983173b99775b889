// Terminal input decoding: the bytes a terminal sends for keys and mouse
// clicks, turned into the keystrokes a US enhanced PC keyboard hands to the
// BIOS and into mouse button presses. Pure: no I/O; time comes in from the
// caller, so the lone-Esc timeout can be driven by a test clock.
//
// A key comes out as the (ASCII, scan) word the keyboard interrupt stores in
// the BIOS buffer, which interrupt 16h function 10h reports as it is. Function
// 00h, which the routines use, reports the old keyboard's codes for the
// enhanced keyboard's own keys and skips the keys the old keyboard lacks
// (F11, F12): the keypad's Enter, stored as E00Dh, reads there as 1C0Dh, the
// same as the main Enter.
//
// What is understood:
// - printable ASCII with the US layout's scan codes; UTF-8 for the characters
//   code page 437 has (as ASCII code with scan 0), others dropped;
// - control bytes as Ctrl+letter, Enter (CR), Tab, Backspace (BS or DEL); a
//   line feed is Ctrl+J;
// - cursor, editing and function keys in their xterm, VT220, rxvt and Linux
//   console forms, with xterm's Shift, Ctrl, Alt and Meta parameter;
// - ESC before a key as Alt with that key; an ESC alone is the Esc key once
//   kEscTimeout passes without the rest of a sequence;
// - the numeric keypad in application mode (ESC O M for Enter, ESC O j to
//   ESC O y for * + , - . / and the digits) as the PC's keypad with NumLock
//   on: Enter E00Dh, / E02Fh, * 372Ah, - 4A2Dh, + 4E2Bh (also for the VT
//   keypad's comma), . 532Eh, digits with their keypad scan codes (7 is
//   4737h); with Shift a digit gives the cursor key it shares, with Ctrl that
//   key's Ctrl code, with Alt nothing (the PC builds character codes from Alt
//   and digits); ESC O X (keypad =) has no PC key and is dropped;
// - SGR mouse reports (ESC [ < ... M): presses of the left and right buttons
//   at 0-based cells; releases, motion, the wheel and other buttons dropped.
// Any other sequence is dropped whole, and what follows it still decodes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct InputEvent {
    enum class Kind : uint8_t { Key, MousePress };
    Kind kind = Kind::Key;
    uint8_t ascii = 0;      // Key
    uint8_t scan = 0;       // Key
    uint8_t button = 0;     // MousePress: 0 left, 1 right
    uint16_t column = 0;    // MousePress: 0-based cell
    uint16_t row = 0;

    static InputEvent key(uint8_t ascii, uint8_t scan) { return {Kind::Key, ascii, scan, 0, 0, 0}; }
    static InputEvent press(uint8_t button, uint16_t column, uint16_t row) {
        return {Kind::MousePress, 0, 0, button, column, row};
    }
    uint16_t keyword() const { return uint16_t(scan << 8 | ascii); }
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

class InputDecoder {
public:
    using Clock = std::chrono::steady_clock;
    // How long an Esc waits for the rest of a sequence before it counts as the Esc key.
    static constexpr std::chrono::milliseconds kEscTimeout{20};
    // Longest incomplete sequence kept; a longer one is dropped whole.
    static constexpr std::size_t kMaxPending = 64;

    // Decodes `bytes`, which arrived at `now`, appending what they complete to `out`.
    // Bytes of an unfinished sequence are kept for the next call.
    void feed(std::string_view bytes, Clock::time_point now, std::vector<InputEvent>& out);
    // Settles a sequence that has waited past its timeout (a lone Esc becomes the Esc key).
    void tick(Clock::time_point now, std::vector<InputEvent>& out);
    // When tick() has something to settle, or nothing.
    std::optional<Clock::time_point> deadline() const;
    // Bytes held back, waiting for the rest of a sequence.
    std::size_t pending() const { return pending_.size(); }

private:
    void drain(bool timedOut, std::vector<InputEvent>& out);

    std::string pending_;
    Clock::time_point lastByte_{};
    bool skippingCsi_ = false;   // inside an overlong control sequence, dropped up to its final byte
};

}  // namespace host
