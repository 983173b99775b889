// The terminal input decoder on bytes cut into chunks, with the clock stepped
// between them from the input. Checked: the bytes held back stay bounded, the
// deadline is there exactly while bytes are held back, a tick at the deadline
// settles them all, no byte yields more than one event, and without a timeout
// in between the chunks decode exactly as the bytes fed in one piece.
#include <chrono>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "host/terminal_input.h"

namespace pcrfuzz {
namespace {

using host::InputDecoder;
using host::InputEvent;

struct Chunk {
    std::chrono::milliseconds step;
    bool tick;
    std::string bytes;
};

void checkHeldBack(const InputDecoder& d) {
    PCRFUZZ_CHECK(d.pending() <= InputDecoder::kMaxPending, "held-back bytes grew past the limit");
    PCRFUZZ_CHECK(d.deadline().has_value() == (d.pending() > 0), "deadline and held-back bytes disagree");
}

void checkEvents(const std::vector<InputEvent>& events) {
    for (const InputEvent& e : events) {
        if (e.kind == InputEvent::Kind::MousePress) {
            PCRFUZZ_CHECK(e.button <= 1, "a press of a button other than left and right");
            PCRFUZZ_CHECK(e.ascii == 0 && e.scan == 0, "a press with a key code");
        } else {
            PCRFUZZ_CHECK(e.kind == InputEvent::Kind::Key, "an event of no known kind");
            PCRFUZZ_CHECK(e.button == 0 && e.column == 0 && e.row == 0, "a key with a mouse position");
        }
    }
}

}  // namespace

void TerminalInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    std::vector<Chunk> chunks;
    std::string all;
    while (!in.empty()) {
        const uint8_t flags = in.u8();
        Chunk c{std::chrono::milliseconds(flags & 0x3F), (flags & 0x80) != 0, in.bytes(in.u8() % 32)};
        all += c.bytes;
        chunks.push_back(std::move(c));
    }

    const InputDecoder::Clock::time_point start{std::chrono::hours(1)};

    // The same bytes in one piece, at one instant.
    InputDecoder whole;
    std::vector<InputEvent> wholeOut;
    whole.feed(all, start, wholeOut);

    // With the clock running as the input says.
    {
        InputDecoder d;
        std::vector<InputEvent> out;
        auto now = start;
        auto lastBytes = start;
        // Only the timeout or more since the last bytes lets held-back bytes settle.
        bool timeoutPossible = false;
        for (const Chunk& c : chunks) {
            now += c.step;
            if ((!c.bytes.empty() || c.tick) && now - lastBytes >= InputDecoder::kEscTimeout) timeoutPossible = true;
            if (!c.bytes.empty()) lastBytes = now;
            d.feed(c.bytes, now, out);
            checkHeldBack(d);
            if (c.tick) {
                d.tick(now, out);
                checkHeldBack(d);
            }
        }
        if (!timeoutPossible) {
            PCRFUZZ_CHECK(out == wholeOut, "bytes within the timeout decoded otherwise than the whole");
            PCRFUZZ_CHECK(d.pending() == whole.pending(), "bytes within the timeout held back otherwise");
        }
        if (auto due = d.deadline()) {
            d.tick(*due, out);
            PCRFUZZ_CHECK(d.pending() == 0, "a tick at the deadline left bytes held back");
        }
        checkHeldBack(d);
        PCRFUZZ_CHECK(out.size() <= all.size(), "more events than bytes");
        checkEvents(out);
    }

    // The same bytes in chunks, all at one instant.
    InputDecoder split;
    std::vector<InputEvent> splitOut;
    for (const Chunk& c : chunks) split.feed(c.bytes, start, splitOut);
    PCRFUZZ_CHECK(splitOut == wholeOut, "chunked bytes decoded otherwise than the whole");
    PCRFUZZ_CHECK(split.pending() == whole.pending(), "chunked bytes held back otherwise than the whole");
    const auto later = start + InputDecoder::kEscTimeout;
    split.tick(later, splitOut);
    whole.tick(later, wholeOut);
    PCRFUZZ_CHECK(splitOut == wholeOut, "the timeout settled chunked bytes otherwise than the whole");
    PCRFUZZ_CHECK(split.pending() == 0 && whole.pending() == 0, "bytes held back past the timeout");
    checkEvents(wholeOut);
}

}  // namespace pcrfuzz
