#include "host/terminal_input.h"

#include <array>

#include "pc/cp437.h"

namespace host {
namespace {

constexpr uint8_t kEsc = 0x1B;

// Scan codes of the US PC keyboard's keys for the printable ASCII bytes 20h-7Eh.
constexpr std::array<uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

uint8_t printableScan(uint8_t c) { return kPrintableScan[c - 0x20]; }
uint8_t letterScan(uint8_t letterIndex) { return printableScan(uint8_t('a' + letterIndex)); }

// The keys without a character, and what the BIOS gives for them plain, with
// Shift, with Ctrl and with Alt (ASCII 0 and this scan code).
// clang-format off
enum class Special { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
                     F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12 };
// clang-format on

struct SpecialCodes {
    uint8_t plain, shift, ctrl, alt;
};

constexpr std::array<SpecialCodes, 22> kSpecial = {{
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
}};

// Modifier bits as xterm numbers them in its modifier parameter (value - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

InputEvent special(Special k, int mods) {
    const SpecialCodes& c = kSpecial[size_t(k)];
    uint8_t scan = (mods & (kAlt | kMeta)) ? c.alt : (mods & kCtrl) ? c.ctrl : (mods & kShift) ? c.shift : c.plain;
    return InputEvent::key(0, scan);
}

// A byte typed on its own.
InputEvent plainByte(uint8_t b) {
    switch (b) {
        case 0x00: return InputEvent::key(0x00, 0x03);  // Ctrl+2 / Ctrl+Space
        case 0x08:
        case 0x7F: return InputEvent::key(0x08, 0x0E);  // Backspace
        case 0x09: return InputEvent::key(0x09, 0x0F);  // Tab
        case 0x0D: return InputEvent::key(0x0D, 0x1C);  // Enter
        case 0x1C: return InputEvent::key(0x1C, 0x2B);  // Ctrl+backslash
        case 0x1D: return InputEvent::key(0x1D, 0x1B);  // Ctrl+]
        case 0x1E: return InputEvent::key(0x1E, 0x07);  // Ctrl+6
        case 0x1F: return InputEvent::key(0x1F, 0x0C);  // Ctrl+-
        default: break;
    }
    if (b < 0x20) return InputEvent::key(b, letterScan(uint8_t(b - 1)));  // Ctrl+letter
    return InputEvent::key(b, printableScan(b));
}

// ESC followed by a printable byte: that key with Alt held.
InputEvent altPrintable(uint8_t c) {
    if (c == ' ') return InputEvent::key(0x20, 0x39);
    uint8_t scan = printableScan(c);
    // The top row (1 to 0, - and =) has its own Alt codes, 78h-83h.
    if (scan >= 0x02 && scan <= 0x0D) scan = uint8_t(scan + 0x76);
    return InputEvent::key(0, scan);
}

// ESC followed by a control byte.
std::optional<InputEvent> altControl(uint8_t c) {
    switch (c) {
        case 0x08:
        case 0x7F: return InputEvent::key(0, 0x0E);  // Alt+Backspace
        case 0x09: return InputEvent::key(0, 0xA5);  // Alt+Tab
        case 0x0D: return InputEvent::key(0, 0x1C);  // Alt+Enter
        default: break;
    }
    if (c >= 0x01 && c <= 0x1A) return InputEvent::key(0, letterScan(uint8_t(c - 1)));
    return std::nullopt;
}

struct Step {
    bool needMore = false;             // the bytes so far start a sequence that is not finished
    std::size_t used = 0;              // bytes settled (at least 1 unless needMore)
    std::optional<InputEvent> event;   // what they came to, if anything
    bool overlong = false;             // a control sequence too long to keep; skip to its end
};

Step done(std::size_t used, std::optional<InputEvent> ev = std::nullopt) { return Step{false, used, ev, false}; }
Step more() { return Step{true, 0, std::nullopt, false}; }

bool isParam(uint8_t c) { return c >= 0x30 && c <= 0x3F; }
bool isIntermediate(uint8_t c) { return c >= 0x20 && c <= 0x2F; }
bool isFinal(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

// Decimal parameters separated by ';' (each saturating at 9999); false when the
// text holds anything else.
bool parseParams(std::string_view text, std::array<int, 4>& p, int& count) {
    count = 0;
    p.fill(-1);
    if (text.empty()) return true;
    int cur = -1;
    for (char ch : text) {
        if (ch == ';') {
            if (count < int(p.size())) p[size_t(count)] = cur;
            ++count;
            cur = -1;
        } else if (ch >= '0' && ch <= '9') {
            cur = cur < 0 ? ch - '0' : std::min(cur * 10 + (ch - '0'), 9999);
        } else {
            return false;
        }
    }
    if (count < int(p.size())) p[size_t(count)] = cur;
    ++count;
    return true;
}

int modifiersFrom(int param) { return param >= 1 ? (param - 1) & 0x0F : 0; }

std::optional<Special> letterKey(uint8_t final) {
    switch (final) {
        case 'A': return Special::Up;
        case 'B': return Special::Down;
        case 'C': return Special::Right;
        case 'D': return Special::Left;
        case 'H': return Special::Home;
        case 'F': return Special::End;
        case 'P': return Special::F1;
        case 'Q': return Special::F2;
        case 'R': return Special::F3;
        case 'S': return Special::F4;
        default: return std::nullopt;
    }
}

// The number of a "CSI n ~" key, with the Shift it implies for the shifted
// function keys that some terminals number on from F13.
std::optional<Special> tildeKey(int n, int& impliedMods) {
    impliedMods = 0;
    switch (n) {
        case 1: case 7: return Special::Home;
        case 2: return Special::Ins;
        case 3: return Special::Del;
        case 4: case 8: return Special::End;
        case 5: return Special::PgUp;
        case 6: return Special::PgDn;
        case 11: return Special::F1;
        case 12: return Special::F2;
        case 13: return Special::F3;
        case 14: return Special::F4;
        case 15: return Special::F5;
        case 17: return Special::F6;
        case 18: return Special::F7;
        case 19: return Special::F8;
        case 20: return Special::F9;
        case 21: return Special::F10;
        case 23: return Special::F11;
        case 24: return Special::F12;
        default: break;
    }
    impliedMods = kShift;
    switch (n) {
        case 25: return Special::F3;
        case 26: return Special::F4;
        case 28: return Special::F5;
        case 29: return Special::F6;
        case 31: return Special::F7;
        case 32: return Special::F8;
        case 33: return Special::F9;
        case 34: return Special::F10;
        default: return std::nullopt;
    }
}

std::optional<InputEvent> sgrMouse(std::string_view params, uint8_t final) {
    std::array<int, 4> p;
    int count = 0;
    if (!parseParams(params, p, count) || count != 3 || p[0] < 0 || p[1] < 1 || p[2] < 1) return std::nullopt;
    if (final != 'M') return std::nullopt;               // a release
    int b = p[0];
    if (b & (32 | 64 | 128)) return std::nullopt;         // motion, wheel, extra buttons
    int button = b & 3;
    if (button != 0 && button != 2) return std::nullopt;  // middle button
    return InputEvent::press(uint8_t(button == 0 ? 0 : 1), uint16_t(p[1] - 1), uint16_t(p[2] - 1));
}

std::optional<InputEvent> csiKey(std::string_view params, uint8_t final, int extraMods) {
    if (!params.empty() && params[0] == '<') return sgrMouse(params.substr(1), final);
    std::array<int, 4> p;
    int count = 0;
    if (!parseParams(params, p, count)) return std::nullopt;
    int mods = extraMods | (count >= 2 ? modifiersFrom(p[1]) : 0);
    if (final == 'Z') return InputEvent::key(0, 0x0F);  // Shift+Tab
    if (auto k = letterKey(uint8_t(final))) return special(*k, mods);
    if (final >= 'a' && final <= 'd')                  // Shift+arrow, older form
        return special(*letterKey(uint8_t(final - 'a' + 'A')), mods | kShift);
    if (final == '~' || final == '^' || final == '@') {
        int implied = 0;
        auto k = tildeKey(p[0], implied);
        if (!k) return std::nullopt;
        if (final != '~') implied |= kCtrl;            // Ctrl forms of the same keys
        return special(*k, mods | implied);
    }
    return std::nullopt;
}

// The numeric keypad in application mode (DECKPAM): ESC O and a letter per
// key. What the PC's keypad puts into the BIOS buffer with NumLock on (the
// digits; with Shift the cursor keys they share, with Ctrl those keys' Ctrl
// codes), and for the enhanced keyboard's keypad Enter and / the E0h scan byte
// that the old read functions turn into 1Ch and 35h. 0000h: the PC gives no
// key (Alt with a digit builds a character code instead).
struct KeypadKey {
    uint8_t final;
    uint16_t plain, shift, ctrl, alt;
};

constexpr KeypadKey kKeypad[] = {
    {'M', 0xE00D, 0xE00D, 0xE00A, 0xA600},  // Enter
    {'o', 0xE02F, 0xE02F, 0x9500, 0xA400},  // /
    {'j', 0x372A, 0x372A, 0x9600, 0x3700},  // *
    {'m', 0x4A2D, 0x4A2D, 0x8E00, 0x4A00},  // -
    {'k', 0x4E2B, 0x4E2B, 0x9000, 0x4E00},  // +
    {'l', 0x4E2B, 0x4E2B, 0x9000, 0x4E00},  // the VT keypad's comma, where the PC has + (the Linux console's +)
    {'n', 0x532E, 0x5300, 0x9300, 0x0000},  // . and Del
    {'p', 0x5230, 0x5200, 0x9200, 0x0000},  // 0 and Ins
    {'q', 0x4F31, 0x4F00, 0x7500, 0x0000},  // 1 and End
    {'r', 0x5032, 0x5000, 0x9100, 0x0000},  // 2 and Down
    {'s', 0x5133, 0x5100, 0x7600, 0x0000},  // 3 and PgDn
    {'t', 0x4B34, 0x4B00, 0x7300, 0x0000},  // 4 and Left
    {'u', 0x4C35, 0x0000, 0x8F00, 0x0000},  // 5
    {'v', 0x4D36, 0x4D00, 0x7400, 0x0000},  // 6 and Right
    {'w', 0x4737, 0x4700, 0x7700, 0x0000},  // 7 and Home
    {'x', 0x4838, 0x4800, 0x8D00, 0x0000},  // 8 and Up
    {'y', 0x4939, 0x4900, 0x8400, 0x0000},  // 9 and PgUp
};

std::optional<InputEvent> keypadKey(uint8_t final, int mods) {
    for (const KeypadKey& k : kKeypad) {
        if (k.final != final) continue;
        uint16_t word = (mods & (kAlt | kMeta)) ? k.alt : (mods & kCtrl) ? k.ctrl : (mods & kShift) ? k.shift : k.plain;
        if (word == 0) return std::nullopt;
        return InputEvent::key(uint8_t(word & 0xFF), uint8_t(word >> 8));
    }
    return std::nullopt;
}

std::optional<InputEvent> ss3Key(std::string_view params, uint8_t final, int extraMods) {
    std::array<int, 4> p;
    int count = 0;
    if (!parseParams(params, p, count)) return std::nullopt;
    int mods = extraMods | (count >= 1 ? modifiersFrom(p[count >= 2 ? 1 : 0]) : 0);
    if (auto k = keypadKey(final, mods)) return k;
    if (auto k = letterKey(final)) return special(*k, mods);
    if (final >= 'a' && final <= 'd')                    // Ctrl+arrow, older form
        return special(*letterKey(uint8_t(final - 'a' + 'A')), mods | kCtrl);
    return std::nullopt;
}

// A control sequence whose introducer ends at `start` (after "ESC [" or "ESC O").
Step sequence(std::string_view s, std::size_t start, bool ss3, int mods, bool timedOut) {
    if (s.size() == start) {
        if (!timedOut) return more();
        // "ESC [" or "ESC O" with nothing after it: Alt with that key.
        return done(start, altPrintable(uint8_t(ss3 ? 'O' : '[')));
    }
    if (!ss3 && uint8_t(s[start]) == '[') {
        // The Linux console's F1-F5: ESC [ [ A to E.
        if (s.size() == start + 1) return timedOut ? done(s.size()) : more();
        uint8_t c = uint8_t(s[start + 1]);
        if (c >= 'A' && c <= 'E') return done(start + 2, special(Special(int(Special::F1) + (c - 'A')), mods));
        return done(start + 2);
    }
    std::size_t i = start;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        if (isParam(c) || isIntermediate(c)) {
            ++i;
            continue;
        }
        if (isFinal(c)) {
            std::string_view params = s.substr(start, i - start);
            for (char ch : params)
                if (isIntermediate(uint8_t(ch))) return done(i + 1);  // no key has intermediates
            return done(i + 1, ss3 ? ss3Key(params, c, mods) : csiKey(params, c, mods));
        }
        // A byte that cannot be part of a sequence: drop what came before it.
        return done(i);
    }
    if (timedOut) return done(s.size());
    if (s.size() > InputDecoder::kMaxPending) return Step{false, s.size(), std::nullopt, true};
    return more();
}

Step utf8(std::string_view s, bool timedOut) {
    uint8_t b = uint8_t(s[0]);
    std::size_t len = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return done(1);  // a stray continuation byte or a byte UTF-8 never uses
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= s.size()) return timedOut ? done(s.size()) : more();
        uint8_t c = uint8_t(s[i]);
        if ((c & 0xC0) != 0x80) return done(i);
        cp = (cp << 6) | (c & 0x3F);
    }
    bool valid = !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                 !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) return done(len);
    int byte = pc::cp437FromCodePoint(cp);
    if (byte < 0) return done(len);
    return done(len, InputEvent::key(uint8_t(byte), 0));
}

// Settles the bytes at the start of `s`.
Step step(std::string_view s, bool timedOut) {
    uint8_t b = uint8_t(s[0]);
    if (b >= 0x80) return utf8(s, timedOut);
    if (b != kEsc) return done(1, plainByte(b));
    if (s.size() == 1) return timedOut ? done(1, InputEvent::key(0x1B, 0x01)) : more();
    uint8_t c = uint8_t(s[1]);
    if (c == '[') return sequence(s, 2, false, 0, timedOut);
    if (c == 'O') return sequence(s, 2, true, 0, timedOut);
    if (c == kEsc) {
        // ESC ESC: Alt+Esc, or Alt on the sequence that follows.
        if (s.size() == 2) return timedOut ? done(2, InputEvent::key(0, 0x01)) : more();
        uint8_t d = uint8_t(s[2]);
        if (d == '[') return sequence(s, 3, false, kAlt, timedOut);
        if (d == 'O') return sequence(s, 3, true, kAlt, timedOut);
        return done(1, InputEvent::key(0x1B, 0x01));
    }
    if (c >= 0x20 && c <= 0x7E) return done(2, altPrintable(c));
    if (c < 0x20 || c == 0x7F) return done(2, altControl(c));
    return done(1);  // ESC before a UTF-8 character: the character alone counts
}

}  // namespace

void InputDecoder::drain(bool timedOut, std::vector<InputEvent>& out) {
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        Step st = step(std::string_view(pending_).substr(pos), timedOut);
        if (st.needMore) break;
        if (st.event) out.push_back(*st.event);
        if (st.overlong) skippingCsi_ = true;
        pos += st.used;
    }
    pending_.erase(0, pos);
}

void InputDecoder::feed(std::string_view bytes, Clock::time_point now, std::vector<InputEvent>& out) {
    if (bytes.empty()) return;
    tick(now, out);
    lastByte_ = now;
    for (char ch : bytes) {
        uint8_t c = uint8_t(ch);
        if (skippingCsi_) {
            if (isParam(c) || isIntermediate(c)) continue;
            skippingCsi_ = false;
            if (isFinal(c)) continue;
        }
        pending_.push_back(ch);
        drain(false, out);
    }
}

void InputDecoder::tick(Clock::time_point now, std::vector<InputEvent>& out) {
    if (!pending_.empty() && now - lastByte_ >= kEscTimeout) drain(true, out);
}

std::optional<InputDecoder::Clock::time_point> InputDecoder::deadline() const {
    if (pending_.empty()) return std::nullopt;
    return lastByte_ + kEscTimeout;
}

}  // namespace host
