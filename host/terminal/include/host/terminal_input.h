// Terminal input decoding: the bytes a terminal sends for keys and mouse
// clicks, turned into the keystrokes a US PC keyboard hands to the BIOS
// (ASCII code and scan code, as interrupt 16h function 00h reports them) and
// into mouse button presses. Pure: no I/O; time comes in from the caller, so
// the lone-Esc timeout can be driven by a test clock.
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
