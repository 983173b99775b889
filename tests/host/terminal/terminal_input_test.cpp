/*
 * Tests host::InputDecoder, which turns raw terminal bytes into PC key words and mouse presses.
 * The table cases are fed whole, then split at every cut, then byte by byte, through decode, which
 * moves a fake clock 5 ms per chunk and ticks one second later so a trailing Esc times out. show
 * turns event lists into text so a mismatch prints readably. Further tests pin the Esc timeout,
 * how late bytes are treated, and that the decoder's pending bytes stay within kMaxPending + 1 for
 * overlong or random input.
 */
#include "host/terminal_input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using host::InputDecoder;
using host::InputEvent;
using namespace std::chrono_literals;

namespace {

// The tests use only offsets from this zero time point, so its absolute value plays no part.
const InputDecoder::Clock::time_point t0{};

// Splits a test word into its low byte, the ASCII code, and its high byte, the scan code:
// key(0x1E61) is ASCII 0x61 with scan 0x1E.
InputEvent key(uint16_t word) { return InputEvent::key(uint8_t(word & 0xFF), uint8_t(word >> 8)); }

// Feeds the chunks 5 ms apart, then lets any timeout run out.
std::vector<InputEvent> decode(const std::vector<std::string>& chunks) {
    InputDecoder d;
    std::vector<InputEvent> out;
    auto t = t0;
    for (const auto& c : chunks) {
        d.feed(c, t, out);
        // Each chunk is stamped 5 ms after the one before; SequencesSplitAcrossReadsStillDecode
        // depends on this gap keeping the pieces of one sequence together.
        t += 5ms;
    }
    // One second is far past kEscTimeout, which is at most 25 ms, so a trailing lone Esc becomes a
    // key here and nothing may stay pending.
    d.tick(t + 1s, out);
    EXPECT_EQ(d.pending(), 0u);
    return out;
}

// Keys print as their four-digit word and presses as pressN@column,row, each followed by a space:
// key 0x4800 gives "4800 ".
std::string show(const std::vector<InputEvent>& events) {
    std::string s;
    char buf[40];
    for (const auto& e : events) {
        if (e.kind == InputEvent::Kind::Key)
            std::snprintf(buf, sizeof buf, "%04X ", e.keyword());
        else
            std::snprintf(buf, sizeof buf, "press%d@%d,%d ", e.button, e.column, e.row);
        s += buf;
    }
    return s;
}

// An empty expected list means the bytes must be swallowed without producing any event.
struct Case {
    const char* bytes;
    std::vector<InputEvent> expected;
};

const std::vector<Case>& cases() {
    // Each bytes entry is a C string, so no case can hold a NUL byte; NulIsCtrlTwo covers that
    // separately. A column too large to read, as in the 99999999999 case, must still give a
    // bounded press.
    static const std::vector<Case> table = {
        // Letters, digits and punctuation, unshifted and shifted.
        {"a", {key(0x1E61)}}, {"A", {key(0x1E41)}}, {"t", {key(0x1474)}}, {"z", {key(0x2C7A)}}, {"M", {key(0x324D)}},
        {"1", {key(0x0231)}}, {"0", {key(0x0B30)}}, {"!", {key(0x0221)}}, {"@", {key(0x0340)}}, {")", {key(0x0B29)}},
        {"-", {key(0x0C2D)}}, {"_", {key(0x0C5F)}}, {"=", {key(0x0D3D)}}, {"+", {key(0x0D2B)}}, {"[", {key(0x1A5B)}},
        {"}", {key(0x1B7D)}}, {";", {key(0x273B)}}, {":", {key(0x273A)}}, {"'", {key(0x2827)}}, {"\"", {key(0x2822)}},
        {"`", {key(0x2960)}}, {"~", {key(0x297E)}}, {"\\", {key(0x2B5C)}}, {"|", {key(0x2B7C)}}, {",", {key(0x332C)}},
        {"<", {key(0x333C)}}, {".", {key(0x342E)}}, {"/", {key(0x352F)}}, {"?", {key(0x353F)}}, {"^", {key(0x075E)}},
        // Named keys and Ctrl+letter.
        {"\r", {key(0x1C0D)}}, {"\x1b", {key(0x011B)}}, {"\x7f", {key(0x0E08)}}, {"\x08", {key(0x0E08)}},
        {"\t", {key(0x0F09)}}, {"\x1b[Z", {key(0x0F00)}}, {" ", {key(0x3920)}}, {"\x01", {key(0x1E01)}},
        {"\x14", {key(0x1414)}}, {"\x1a", {key(0x2C1A)}}, {"\n", {key(0x240A)}},
        // Cursor keys: CSI and SS3 forms, xterm modifiers (Shift 2, Alt 3, Ctrl 5, Meta 9).
        {"\x1b[A", {key(0x4800)}}, {"\x1bOA", {key(0x4800)}}, {"\x1b[B", {key(0x5000)}}, {"\x1b[C", {key(0x4D00)}},
        {"\x1b[D", {key(0x4B00)}}, {"\x1bOD", {key(0x4B00)}}, {"\x1b[1;2A", {key(0x4800)}},
        {"\x1b[1;5A", {key(0x8D00)}},
        {"\x1b[1;3A", {key(0x9800)}}, {"\x1b[1;5D", {key(0x7300)}}, {"\x1b[1;5C", {key(0x7400)}},
        {"\x1b[1;3B", {key(0xA000)}}, {"\x1b[1;9C", {key(0x9D00)}}, {"\x1b[1;7D", {key(0x9B00)}},
        {"\x1b[1;5B", {key(0x9100)}}, {"\x1b[a", {key(0x4800)}}, {"\x1bOd", {key(0x7300)}},
        // Home, End, PgUp, PgDn, Ins, Del in their xterm, VT220, rxvt and console forms.
        {"\x1b[H", {key(0x4700)}}, {"\x1bOH", {key(0x4700)}}, {"\x1b[1~", {key(0x4700)}}, {"\x1b[7~", {key(0x4700)}},
        {"\x1b[F", {key(0x4F00)}}, {"\x1bOF", {key(0x4F00)}}, {"\x1b[4~", {key(0x4F00)}}, {"\x1b[8~", {key(0x4F00)}},
        {"\x1b[1;5H", {key(0x7700)}}, {"\x1b[1;5F", {key(0x7500)}}, {"\x1b[1;3H", {key(0x9700)}},
        {"\x1b[5~", {key(0x4900)}}, {"\x1b[5;5~", {key(0x8400)}}, {"\x1b[5;3~", {key(0x9900)}},
        {"\x1b[6~", {key(0x5100)}}, {"\x1b[6;5~", {key(0x7600)}}, {"\x1b[6;2~", {key(0x5100)}},
        {"\x1b[2~", {key(0x5200)}}, {"\x1b[2;5~", {key(0x9200)}}, {"\x1b[2;3~", {key(0xA200)}},
        {"\x1b[2^", {key(0x9200)}},
        {"\x1b[3~", {key(0x5300)}}, {"\x1b[3;5~", {key(0x9300)}}, {"\x1b[3;3~", {key(0xA300)}},
        {"\x1b[3;2~", {key(0x5300)}},
        // Function keys.
        {"\x1bOP", {key(0x3B00)}}, {"\x1bOS", {key(0x3E00)}}, {"\x1b[11~", {key(0x3B00)}}, {"\x1b[[A", {key(0x3B00)}},
        {"\x1b[[E", {key(0x3F00)}}, {"\x1b[15~", {key(0x3F00)}}, {"\x1b[17~", {key(0x4000)}},
        {"\x1b[21~", {key(0x4400)}},
        {"\x1b[23~", {key(0x8500)}}, {"\x1b[24~", {key(0x8600)}}, {"\x1b[1;2P", {key(0x5400)}},
        {"\x1b[1;5P", {key(0x5E00)}}, {"\x1b[1;3P", {key(0x6800)}}, {"\x1bO2Q", {key(0x5500)}},
        {"\x1b[15;2~", {key(0x5800)}}, {"\x1b[21;5~", {key(0x6700)}}, {"\x1b[21;3~", {key(0x7100)}},
        {"\x1b[23;2~", {key(0x8700)}}, {"\x1b[24;2~", {key(0x8800)}}, {"\x1b[23;5~", {key(0x8900)}},
        {"\x1b[24;3~", {key(0x8C00)}}, {"\x1b[25~", {key(0x5600)}}, {"\x1b[34~", {key(0x5D00)}},
        // The keypad in application mode, as the PC's keypad with NumLock on: Enter and /
        // with the enhanced keyboard's E0h scan byte (which the old read functions turn
        // into 1Ch and 35h), the digits with their own scan codes; Shift gives the cursor
        // key a digit shares, Ctrl its Ctrl code, Alt the operators' Alt codes.
        {"\x1bOM", {key(0xE00D)}}, {"\x1bOo", {key(0xE02F)}}, {"\x1bOj", {key(0x372A)}}, {"\x1bOm", {key(0x4A2D)}},
        {"\x1bOk", {key(0x4E2B)}}, {"\x1bOl", {key(0x4E2B)}}, {"\x1bOn", {key(0x532E)}}, {"\x1bOp", {key(0x5230)}},
        {"\x1bOq", {key(0x4F31)}}, {"\x1bOr", {key(0x5032)}}, {"\x1bOs", {key(0x5133)}}, {"\x1bOt", {key(0x4B34)}},
        {"\x1bOu", {key(0x4C35)}}, {"\x1bOv", {key(0x4D36)}}, {"\x1bOw", {key(0x4737)}}, {"\x1bOx", {key(0x4838)}},
        {"\x1bOy", {key(0x4939)}}, {"\x1bO2M", {key(0xE00D)}}, {"\x1bO5M", {key(0xE00A)}}, {"\x1bO3M", {key(0xA600)}},
        {"\x1b\x1bOM", {key(0xA600)}}, {"\x1bO5o", {key(0x9500)}}, {"\x1bO3j", {key(0x3700)}},
        {"\x1bO5m", {key(0x8E00)}}, {"\x1bO3k", {key(0x4E00)}}, {"\x1bO2w", {key(0x4700)}}, {"\x1bO2p", {key(0x5200)}},
        {"\x1bO2n", {key(0x5300)}}, {"\x1bO5x", {key(0x8D00)}}, {"\x1bO5u", {key(0x8F00)}}, {"\x1bO5s", {key(0x7600)}},
        {"\x1bO3q", {}}, {"\x1bO2u", {}}, {"\x1bOXq", {key(0x1071)}}, {"\x1bOMq", {key(0xE00D), key(0x1071)}},
        // Alt as an ESC prefix.
        {"\x1bt", {key(0x1400)}}, {"\x1bT", {key(0x1400)}}, {"\x1b" "a", {key(0x1E00)}}, {"\x1b" "1", {key(0x7800)}},
        {"\x1b" "0", {key(0x8100)}}, {"\x1b-", {key(0x8200)}}, {"\x1b=", {key(0x8300)}}, {"\x1b!", {key(0x7800)}},
        {"\x1b;", {key(0x2700)}}, {"\x1b ", {key(0x3920)}}, {"\x1b\x7f", {key(0x0E00)}}, {"\x1b\r", {key(0x1C00)}},
        {"\x1b\t", {key(0xA500)}}, {"\x1b\x14", {key(0x1400)}}, {"\x1b[", {key(0x1A00)}}, {"\x1bO", {key(0x1800)}},
        {"\x1b\x1b", {key(0x0100)}}, {"\x1b\x1b[A", {key(0x9800)}}, {"\x1b\x1bOP", {key(0x6800)}},
        {"\x1b\x1bx", {key(0x011B), key(0x2D00)}},
        // UTF-8 for characters the adapter has; others are dropped.
        {"\xc3\xa9", {key(0x0082)}}, {"\xe2\x96\x91", {key(0x00B0)}}, {"\xe2\x98\xba", {key(0x0001)}},
        {"\xc2\xa0", {key(0x00FF)}}, {"\xce\xb1", {key(0x00E0)}}, {"\xe2\x82\xac", {}}, {"\xf0\x9f\x98\x80", {}},
        {"\x1b\xc3\xa9", {key(0x0082)}},
        // SGR mouse reports: presses only, of the left and right buttons, 0-based cells.
        {"\x1b[<0;5;3M", {InputEvent::press(0, 4, 2)}}, {"\x1b[<2;1;1M", {InputEvent::press(1, 0, 0)}},
        {"\x1b[<4;2;9M", {InputEvent::press(0, 1, 8)}}, {"\x1b[<16;300;200M", {InputEvent::press(0, 299, 199)}},
        {"\x1b[<0;5;3m", {}}, {"\x1b[<32;5;3M", {}}, {"\x1b[<64;5;3M", {}}, {"\x1b[<1;5;3M", {}},
        {"\x1b[<0;5M", {}}, {"\x1b[<0;0;0M", {}}, {"\x1b[<0;99999999999;3M", {InputEvent::press(0, 9998, 2)}},
        // Anything else is swallowed whole, and what follows still decodes.
        {"\x1b[?1;2cq", {key(0x1071)}}, {"\x1b[200~q", {key(0x1071)}}, {"\x1b[Iq", {key(0x1071)}},
        {"\x1b[99~q", {key(0x1071)}}, {"\x1b[1;5Xq", {key(0x1071)}}, {"\x1b[12$xq", {key(0x1071)}},
        {"\x1bOzq", {key(0x1071)}}, {"\x1b[[zq", {key(0x1071)}}, {"\x1b[1:2Aq", {key(0x1071)}},
        {"\xffq", {key(0x1071)}}, {"\x80q", {key(0x1071)}}, {"\xc3q", {key(0x1071)}}, {"\xc0\xafq", {key(0x1071)}},
        {"\xe0\x80\xafq", {key(0x1071)}}, {"\xed\xa0\x80q", {key(0x1071)}}, {"\x1b[1\x1b[B", {key(0x5000)}},
        // Several keys in one read.
        {"ab\x1b[Ac\r", {key(0x1E61), key(0x3062), key(0x4800), key(0x2E63), key(0x1C0D)}},
    };
    return table;
}

// Feeds each case as a single chunk; failures print the input escaped.
TEST(TerminalInput, DecodesEveryKeyClass) {
    for (const Case& c : cases()) {
        std::string bytes = c.bytes;
        EXPECT_EQ(show(decode({bytes})), show(c.expected)) << "input " << ::testing::PrintToString(bytes);
    }
}

// The string is built with an explicit length of 1, since a plain literal would stop at the NUL;
// it must decode to 0x0300, ASCII 0 with scan 03h.
TEST(TerminalInput, NulIsCtrlTwo) { EXPECT_EQ(show(decode({std::string("\0", 1)})), "0300 "); }

// For ESC [ A this feeds cuts 1 and 2 as two chunks, then three one-byte chunks; each must give
// the events of the whole input, so the decoder must carry a partial sequence from one feed call
// to the next.
TEST(TerminalInput, SequencesSplitAcrossReadsStillDecode) {
    for (const Case& c : cases()) {
        std::string bytes = c.bytes;
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            EXPECT_EQ(show(decode({bytes.substr(0, cut), bytes.substr(cut)})), show(c.expected))
                << "input " << ::testing::PrintToString(bytes) << " cut at " << cut;
        }
        std::vector<std::string> single;
        for (char ch : bytes) single.emplace_back(1, ch);
        EXPECT_EQ(show(decode(single)), show(c.expected)) << "byte by byte " << ::testing::PrintToString(bytes);
    }
}

// The deadline is exactly kEscTimeout after the Esc's time; a tick 1 ms earlier emits nothing, a
// tick at the deadline emits 011B and clears it.
TEST(TerminalInput, LoneEscWaitsForItsTimeoutOnly) {
    InputDecoder d;
    std::vector<InputEvent> out;
    d.feed("\x1b", t0, out);
    ASSERT_TRUE(d.deadline().has_value());
    EXPECT_EQ(*d.deadline(), t0 + InputDecoder::kEscTimeout);
    // This upper bound is what decode's one-second tick relies on.
    EXPECT_LE(InputDecoder::kEscTimeout, 25ms);
    d.tick(t0 + InputDecoder::kEscTimeout - 1ms, out);
    EXPECT_TRUE(out.empty());
    d.tick(t0 + InputDecoder::kEscTimeout, out);
    EXPECT_EQ(show(out), "011B ");
    EXPECT_FALSE(d.deadline().has_value());
}

TEST(TerminalInput, BytesAfterTheTimeoutAreKeysOfTheirOwn) {
    // The rest of a sequence that comes too late no longer joins the Esc.
    InputDecoder d;
    std::vector<InputEvent> out;
    d.feed("\x1b", t0, out);
    // No tick runs between the two feeds, so feed itself must flush the overdue Esc before
    // decoding '[' as 1A5B and 'A' as 1E41.
    d.feed("[A", t0 + 30ms, out);
    EXPECT_EQ(show(out), "011B 1A5B 1E41 ");

    // In time, it does.
    out.clear();
    d.feed("\x1b", t0 + 1s, out);
    d.feed("[", t0 + 1s + 10ms, out);
    d.feed("A", t0 + 1s + 20ms, out);
    EXPECT_EQ(show(out), "4800 ");
}

// Builds ESC [ followed by 5000 "1;" pairs, over ten thousand bytes before the final A.
TEST(TerminalInput, OverlongSequenceIsDroppedWithinBounds) {
    InputDecoder d;
    std::vector<InputEvent> out;
    std::string seq = "\x1b[";
    for (int i = 0; i < 5000; ++i) seq += "1;";
    seq += "Aq";
    for (char ch : seq) {
        d.feed(std::string(1, ch), t0, out);
        // Fed one byte at a time, pending must never pass kMaxPending + 1.
        ASSERT_LE(d.pending(), InputDecoder::kMaxPending + 1);
    }
    // The overlong sequence is dropped, its A included, and only the q after it decodes.
    EXPECT_EQ(show(out), "1071 ");
}

// The fixed seed makes the 20000 rounds repeatable. Chunks are 0 to 7 bytes, about half drawn from
// bytes that start or continue escape, mouse and UTF-8 sequences; time advances 0 to 29 ms per
// round and a tick runs about every fourth round.
TEST(TerminalInput, AnyByteStreamStaysBounded) {
    std::mt19937 rng(12345);
    InputDecoder d;
    std::vector<InputEvent> out;
    auto t = t0;
    size_t fed = 0;
    // Random bytes, weighted towards the ones that start and continue sequences.
    const std::string interesting = "\x1b[O<;0123456789~ABCDMm\xc3\xe2\xf0\x80\xbf";
    for (int round = 0; round < 20000; ++round) {
        std::string chunk;
        size_t len = rng() % 8;
        for (size_t i = 0; i < len; ++i)
            chunk += (rng() % 2) ? interesting[rng() % interesting.size()] : char(rng() % 256);
        d.feed(chunk, t, out);
        fed += chunk.size();
        ASSERT_LE(d.pending(), InputDecoder::kMaxPending + 1);
        t += std::chrono::milliseconds(rng() % 30);
        if (rng() % 4 == 0) d.tick(t, out);
    }
    // No more events than bytes fed: every event has to be paid for by input.
    EXPECT_LE(out.size(), fed);
    // A final late tick must drain whatever partial sequence the random stream left behind.
    d.tick(t + 1s, out);
    EXPECT_EQ(d.pending(), 0u);
}

}  // namespace
