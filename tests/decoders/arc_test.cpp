// ARC's, PAK's and ZOO's methods: real archives and archives arc made decode
// to their stored CRC-16 and size, whatever the size of the reads; small
// streams built here pin down the rules the samples leave open (run-length
// marks, a copy from before the start, the end codes); damaged streams fail
// plainly, never giving more than the stated size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/crc.h"
#include "decoders/decoder.h"
#include "decode_run.h"
#include "support/entry_data.h"
#include "support/fixtures.h"

namespace {

using pcr::decode::Method;
using pcr::decode::Status;

using support::decode;
using support::Decoded;

uint16_t crc16(const std::string& data) {
    return pcr::decode::crc16(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// ---- the entries of an archive ---------------------------------------------

struct Entry {
    int method = 0;
    uint64_t size = 0;
    uint16_t crc = 0;
    std::string data;
};

// An entry of a fixture, as the archive reader finds it.
Entry entryOf(const std::string& archive, const std::string& name) {
    for (const support::StoredEntry& e : support::storedEntries(support::fixtures() / archive))
        if (e.name == name) return {e.facts.methodNumber, e.facts.original, uint16_t(e.facts.crc), e.data};
    ADD_FAILURE() << "no " << name << " in " << archive;
    return {};
}

// ---- samples -----------------------------------------------------------------

struct Sample {
    const char* archive;
    const char* entry;
    Method method;
    int number;  // the method's number in the header
};

const Sample kSamples[] = {
    {"real/arc-squeezed.arc", "TECT.TXT", Method::arcSqueezed, 4},
    {"real/arc-squeezed.arc", "TEST.EXE", Method::arcSqueezed, 4},
    {"real/arc-squeezed.arc", "TEST.JPG", Method::arcPacked, 3},
    {"real/arc-squashed.arc", "TECT.TXT", Method::arcSquashed, 9},
    {"real/arc-squashed.arc", "TEST.EXE", Method::arcCrunched, 8},
    {"real/arc-squashed.arc", "TEST.JPG", Method::arcPacked, 3},
    {"real/pak-crushed.pak", "LICENSE", Method::pakCrushed, 10},
    {"real/pak-distilled.pak", "LICENSE", Method::pakDistilled, 11},
    {"real/zoo-lzw.zoo", "license", Method::zooLzw, 1},
    {"made/arcpack.arc", "PACKED.BIN", Method::arcPacked, 3},
    {"made/arcpack.arc", "WORDS.TXT", Method::arcSqueezed, 4},  // no end code
    {"made/arcpack.arc", "LOG.TXT", Method::arcCrunched, 8},    // the table cleared
    {"made/arcsqsh.arc", "LOG.TXT", Method::arcSquashed, 9},
};

// Every sample decodes to its stored CRC and size, in reads of any size.
TEST(ArcDecoderTest, SamplesDecodeToTheirCrc) {
    for (const Sample& s : kSamples) {
        const Entry e = entryOf(s.archive, s.entry);
        ASSERT_EQ(e.method, s.number) << s.archive << " " << s.entry;
        for (size_t block : {size_t(1), size_t(1000), size_t(1) << 16}) {
            const Decoded run = decode(s.method, e.size, e.data, block);
            EXPECT_TRUE(run.finished) << s.archive << " " << s.entry << " in reads of " << block << ": "
                                      << pcr::decode::describe(run.status);
            EXPECT_EQ(run.out.size(), e.size) << s.archive << " " << s.entry;
            EXPECT_EQ(crc16(run.out), e.crc) << s.archive << " " << s.entry << " in reads of " << block;
        }
    }
}

// A size stated short of the data is too long; past it, the data ends early.
TEST(ArcDecoderTest, SamplesHeldToTheirStatedSize) {
    for (const Sample& s : kSamples) {
        const Entry e = entryOf(s.archive, s.entry);
        const Decoded shorter = decode(s.method, e.size - 1, e.data);
        EXPECT_EQ(shorter.status, Status::tooLong) << s.archive << " " << s.entry;
        EXPECT_EQ(shorter.out.size(), e.size - 1) << s.archive << " " << s.entry;
        const Decoded longer = decode(s.method, e.size + 1, e.data);
        EXPECT_EQ(longer.status, Status::truncated) << s.archive << " " << s.entry;
        EXPECT_EQ(longer.out.size(), e.size) << s.archive << " " << s.entry;
    }
}

// ---- streams built here --------------------------------------------------------

// Codes packed low bit first, each {value, width}.
std::string lowFirst(std::initializer_list<std::pair<uint32_t, unsigned>> codes) {
    std::string out;
    uint64_t bits = 0;
    unsigned count = 0;
    for (auto [value, width] : codes) {
        bits |= uint64_t(value) << count;
        count += width;
        while (count >= 8) {
            out.push_back(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) out.push_back(char(bits & 0xff));
    return out;
}

struct Case {
    const char* what;
    Method method;
    std::string data;
    uint64_t size;
    Status status;
    std::string out;  // what comes out before the end or the failure
};

void check(const Case& c) {
    for (size_t block : {size_t(1), size_t(3), size_t(4096)}) {
        const Decoded run = decode(c.method, c.size, c.data, block);
        EXPECT_EQ(run.status, c.status) << c.what << " in reads of " << block << ": "
                                        << pcr::decode::describe(run.status);
        EXPECT_EQ(run.out, c.out) << c.what << " in reads of " << block;
        EXPECT_EQ(run.finished, c.status == Status::ok) << c.what;
    }
}

// The run-length stage: a mark repeats the byte before it; a mark of count 0
// is the byte 90h, which a later mark does not repeat; a run before any
// byte repeats 0.
TEST(ArcDecoderTest, RunLengthMarks) {
    const Case cases[] = {
        {"a run", Method::arcPacked, "a\x90\x05z", 6, Status::ok, "aaaaaz"},
        {"count 1 adds nothing", Method::arcPacked, "a\x90\x01z", 2, Status::ok, "az"},
        {"90h itself", Method::arcPacked, std::string("\x90\x00", 2), 1, Status::ok, "\x90"},
        {"90h is not repeated", Method::arcPacked, std::string("a\x90\x00\x90\x03", 5), 4, Status::ok, "a\x90" "aa"},
        {"a run first repeats 0", Method::arcPacked, "\x90\x03", 2, Status::ok, std::string(2, '\0')},
        {"a run of 255", Method::arcPacked, "b\x90\xff", 255, Status::ok, std::string(255, 'b')},
        {"a mark left at the end", Method::arcPacked, "ab\x90", 2, Status::ok, "ab"},
        {"a run past the size", Method::arcPacked, "a\x90\x05", 4, Status::tooLong, "aaaa"},
        {"a byte past the size", Method::arcPacked, "abc", 2, Status::tooLong, "ab"},
        {"short of the size", Method::arcPacked, "a\x90\x05", 6, Status::truncated, "aaaaa"},
    };
    for (const Case& c : cases) check(c);
}

// Squeezed streams: node count, children (-1 - symbol for a leaf), codes.
std::string squeezed(std::initializer_list<int16_t> words, const std::string& codes) {
    std::string out;
    for (int16_t w : words) {
        out.push_back(char(uint16_t(w) & 0xff));
        out.push_back(char(uint16_t(w) >> 8));
    }
    return out + codes;
}

TEST(ArcDecoderTest, SqueezedTrees) {
    // Node 0: 'x' (bit 0) or node 1; node 1: the end code (0) or 'y' (1).
    const std::string tree = squeezed({2, -1 - 'x', 1, -1 - 256, -1 - 'y'}, "");
    const Case cases[] = {
        {"x y x, end", Method::arcSqueezed, tree + lowFirst({{0, 1}, {3, 2}, {0, 1}, {1, 2}}), 3, Status::ok, "xyx"},
        // Node 0: node 1 or node 2; node 1: 'x' or 90h; node 2: 5 or the end.
        {"codes through the run-length stage", Method::arcSqueezed,
         squeezed({3, 1, 2, -1 - 'x', -1 - 0x90, -1 - 5, -1 - 256}, "") + lowFirst({{0, 2}, {2, 2}, {1, 2}, {3, 2}}), 5,
         Status::ok, "xxxxx"},
        // The last byte ends in the first bit of a code.
        {"no end code: the bytes end it", Method::arcSqueezed, tree + lowFirst({{0, 1}, {3, 2}, {3, 2}, {3, 2}, {1, 1}}),
         4, Status::ok, "xyyy"},
        {"no nodes: empty", Method::arcSqueezed, squeezed({0}, ""), 0, Status::ok, ""},
        {"no nodes, a size stated", Method::arcSqueezed, squeezed({0}, ""), 1, Status::truncated, ""},
        {"a code past the end code", Method::arcSqueezed, tree + lowFirst({{0, 1}, {0, 1}, {1, 2}}), 1, Status::tooLong,
         "x"},
        {"257 nodes", Method::arcSqueezed, squeezed({257}, std::string(1028, '\0')), 1, Status::damaged, ""},
        {"a link past the nodes", Method::arcSqueezed, squeezed({2, -1 - 'x', 2, -1 - 256, -1 - 'y'}, "\x00"), 1,
         Status::damaged, ""},
        {"a symbol past the end code", Method::arcSqueezed, squeezed({1, -1 - 'x', -1 - 257}, "\x00"), 1,
         Status::damaged, ""},
        {"a loop", Method::arcSqueezed, squeezed({2, -1 - 'x', 1, -1 - 256, 1}, std::string(200, '\xff')), 4,
         Status::damaged, ""},
        {"the tree cut short", Method::arcSqueezed, squeezed({2, -1 - 'x', 1}, ""), 1, Status::truncated, ""},
    };
    for (const Case& c : cases) check(c);
}

// ZOO's LZW: clear, then codes of 9 bits; a code one past the table is the
// previous string and its own first byte.
TEST(ArcDecoderTest, ZooLzwStreams) {
    const Case cases[] = {
        {"a b ab aba", Method::zooLzw, lowFirst({{256, 9}, {'a', 9}, {'b', 9}, {258, 9}, {260, 9}, {257, 9}}), 7,
         Status::ok, "abababa"},
        {"no clear first", Method::zooLzw, lowFirst({{'a', 9}, {258, 9}, {257, 9}}), 3, Status::ok, "aaa"},
        {"clear, then an empty stream", Method::zooLzw, lowFirst({{256, 9}, {257, 9}}), 0, Status::ok, ""},
        {"a code past the table", Method::zooLzw, lowFirst({{256, 9}, {'a', 9}, {259, 9}, {257, 9}}), 3,
         Status::damaged, "a"},
        {"a string code first", Method::zooLzw, lowFirst({{256, 9}, {300, 9}}), 3, Status::damaged, ""},
        {"no end code", Method::zooLzw, lowFirst({{256, 9}, {'a', 9}}), 1, Status::truncated, "a"},
        {"codes past the end code", Method::zooLzw, lowFirst({{'a', 9}, {'b', 9}, {257, 9}}), 1, Status::tooLong, "a"},
    };
    for (const Case& c : cases) check(c);
}

// Distilled: a tree of 4 entries (the root is node 2: 'A' on 0, node 0 on 1;
// node 0: the end code on 0, a copy of 3 on 1), 9 bits each. A copy at the
// start reads the spaces before the output.
TEST(ArcDecoderTest, DistilledStreams) {
    const std::string header("\x04\x00\x09", 3);
    const uint32_t end = 256 + 4, copy3 = 257 + 4, a = 'A' + 4;
    const Case cases[] = {
        {"a copy from before the start", Method::pakDistilled,
         header + lowFirst({{end, 9}, {copy3, 9}, {a, 9}, {0, 9}, {3, 2}, {0, 3}, {0, 1}, {1, 2}}), 4, Status::ok,
         "   A"},
        {"A A, copy at distance 1", Method::pakDistilled,
         header + lowFirst({{end, 9}, {copy3, 9}, {a, 9}, {0, 9}, {0, 1}, {0, 1}, {3, 2}, {0, 3}, {1, 2}}), 5,
         Status::ok, "AAAAA"},
        // The zeros that fill the last byte read as three more A.
        {"no end code", Method::pakDistilled, header + lowFirst({{end, 9}, {copy3, 9}, {a, 9}, {0, 9}, {0, 1}}), 4,
         Status::truncated, "AAAA"},
        {"width 0", Method::pakDistilled, std::string("\x04\x00\x00", 3), 1, Status::damaged, ""},
        {"629 nodes", Method::pakDistilled, std::string("\x75\x02\x09", 3) + std::string(800, '\0'), 1,
         Status::damaged, ""},
        {"a link to the last entry", Method::pakDistilled,
         header + lowFirst({{end, 9}, {3, 9}, {a, 9}, {0, 9}, {0, 1}}), 1, Status::damaged, ""},
        {"the tree cut short", Method::pakDistilled, header + lowFirst({{end, 9}}), 1, Status::truncated, ""},
    };
    for (const Case& c : cases) check(c);
}

// The early crunched forms are not decoded.
TEST(ArcDecoderTest, EarlyCrunchedFormsUnsupported) {
    for (Method m : {Method::arcCrunched5, Method::arcCrunched6, Method::arcCrunched7})
        EXPECT_EQ(decode(m, 10, std::string(10, 'x')).status, Status::unsupported);
}

// ---- damaged samples -------------------------------------------------------------

// Each method's sample, cut or with a byte changed where the method's rules
// catch it: a clear failure, never more than the stated size.
TEST(ArcDecoderTest, DamagedSamplesFail) {
    struct Damage {
        const char* what;
        Sample sample;
        size_t at;         // a byte to change, or where to cut when `value` < 0
        int value;
        Status status;
    };
    const Damage damages[] = {
        {"packed, cut", kSamples[2], 20000, -1, Status::truncated},
        {"squeezed, cut", kSamples[0], 4000, -1, Status::truncated},
        {"squeezed, node count", kSamples[0], 1, 0x02, Status::damaged},
        {"squeezed, a link past the nodes", kSamples[0], 3, 0x7f, Status::damaged},
        {"crunched, cut", kSamples[4], 9000, -1, Status::truncated},
        {"crunched, 13 bits stated", kSamples[4], 0, 13, Status::damaged},
        {"crunched, a code past the table", kSamples[4], 2, 0xff, Status::damaged},
        {"squashed, cut", kSamples[3], 3000, -1, Status::truncated},
        {"squashed, a code past the table", kSamples[3], 1, 0xff, Status::damaged},
        {"crushed, cut", kSamples[6], 2000, -1, Status::truncated},
        {"crushed, a string code first", kSamples[6], 0, 0x03, Status::damaged},
        {"distilled, cut", kSamples[7], 2000, -1, Status::truncated},
        {"distilled, node count", kSamples[7], 1, 0x03, Status::damaged},
        {"zoo, cut", kSamples[8], 2000, -1, Status::truncated},
        {"zoo, a code past the table", kSamples[8], 2, 0xff, Status::damaged},
    };
    for (const Damage& d : damages) {
        const Entry e = entryOf(d.sample.archive, d.sample.entry);
        std::string data = e.data;
        if (d.value < 0) {
            data.resize(d.at);
        } else {
            data[d.at] = char(d.value);
        }
        const Decoded run = decode(d.sample.method, e.size, data);
        EXPECT_EQ(run.status, d.status) << d.what << ": " << pcr::decode::describe(run.status);
        EXPECT_LT(run.out.size(), e.size) << d.what;
        EXPECT_FALSE(run.finished) << d.what;
    }
}

}  // namespace
