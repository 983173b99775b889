// The older LZH methods: -lh1-, -lh2-, -lh3-, -lzs-, -lz5-, -pm1-, -pm2-.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "decoders/crc.h"
#include "decoders/decoder.h"
#include "support/entry_data.h"
#include "support/fixtures.h"

namespace {

using pcr::decode::Method;
using pcr::decode::Status;
using Bytes = std::vector<uint8_t>;

struct Decoded {
    Bytes out;
    Status status;
    bool finished;
};

Decoded decode(Method method, uint64_t size, const Bytes& data, size_t block = 4096) {
    pcr::decode::MemorySource source(data.data(), data.size());
    auto decoder = pcr::decode::makeDecoder({.method = method, .size = size}, source);
    Decoded run;
    Bytes buffer(block);
    while (size_t n = decoder->read(buffer.data(), buffer.size())) {
        run.out.insert(run.out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        if (run.out.size() > size) break;
    }
    run.status = decoder->status();
    run.finished = decoder->finished();
    return run;
}

uint16_t crcOf(const Bytes& data) { return pcr::decode::crc16(0, data.data(), data.size()); }

// An archive of one entry in one of the methods, as the project's reader
// finds it: the compressed bytes, and the size and CRC-16 its header states.
struct Sample {
    const char* archive;  // under tests/fixtures/
    Method method;
    const char* methodName;
};

struct Entry {
    const char* archive;
    Method method;
    Bytes data;
    uint64_t size = 0;
    uint16_t crc = 0;
};

Entry load(const Sample& s) {
    Entry e{s.archive, s.method, {}, 0, 0};
    const auto entries = support::storedEntries(support::fixtures() / s.archive);
    EXPECT_EQ(entries.size(), 1u) << s.archive;
    if (entries.size() != 1) return e;
    const support::StoredEntry& stored = entries.front();
    EXPECT_EQ(stored.facts.methodName, s.methodName) << s.archive;
    EXPECT_EQ(stored.facts.crcBits, 16) << s.archive;
    EXPECT_EQ(stored.data.size(), stored.facts.compressed) << s.archive;
    e.data.assign(stored.data.begin(), stored.data.end());
    e.size = stored.facts.original;
    e.crc = uint16_t(stored.facts.crc);
    return e;
}

// The real archivers' data (one entry each, of the real samples), then the
// library's (made/old-*.lzh, 34,000 bytes of noise then text).
const Sample kSamples[] = {
    {"real/lharc113-lh1.lzh", Method::lh1, "-lh1-"}, {"real/unlha32-lh2.lzh", Method::lh2, "-lh2-"},
    {"real/unlha32-lh3.lzh", Method::lh3, "-lh3-"},  {"real/generated-lzs.lzh", Method::lzs, "-lzs-"},
    {"real/larc333-lz5.lzh", Method::lz5, "-lz5-"},  {"real/pmarc124-pm1.lzh", Method::pm1, "-pm1-"},
    {"real/pmarc2-pm2.lzh", Method::pm2, "-pm2-"},   {"made/old-lh1.lzh", Method::lh1, "-lh1-"},
    {"made/old-lh3.lzh", Method::lh3, "-lh3-"},      {"made/old-lzs.lzh", Method::lzs, "-lzs-"},
    {"made/old-lz5.lzh", Method::lz5, "-lz5-"},
};
const std::span<const Sample> kReal = std::span(kSamples).first(7);

// Every entry decodes to its stated size and CRC, in reads of any size (a
// match split across reads resumes where it stopped).
TEST(LzhOldTest, EntriesDecodeToTheirCrc) {
    for (const Sample& sample : kSamples) {
        const Entry e = load(sample);
        const Bytes& data = e.data;
        ASSERT_FALSE(data.empty()) << e.archive;
        for (size_t block : {1, 7, 4096, 1 << 20}) {
            const Decoded run = decode(e.method, e.size, data, block);
            EXPECT_EQ(run.status, Status::ok) << e.archive << " in blocks of " << block;
            EXPECT_TRUE(run.finished) << e.archive;
            EXPECT_EQ(run.out.size(), e.size) << e.archive;
            EXPECT_EQ(crcOf(run.out), e.crc) << e.archive << " in blocks of " << block;
        }
    }
}

// Data cut short, or a size stated longer than the data, fails as data that
// ends early (or, where the zeros read past the end make no sense, as
// damaged), even where those zeros decode to the whole size; a size stated
// shorter fails as data that runs on. None gives a byte past its stated
// size.
TEST(LzhOldTest, DataAndSizeThatDisagree) {
    for (const Sample& sample : kSamples) {
        const Entry e = load(sample);
        const Bytes& data = e.data;
        ASSERT_FALSE(data.empty()) << e.archive;
        for (size_t keep : {size_t(0), size_t(1), data.size() / 2, data.size() - 2}) {
            const Bytes cut(data.begin(), data.begin() + std::ptrdiff_t(keep));
            const Decoded run = decode(e.method, e.size, cut);
            EXPECT_FALSE(run.finished) << e.archive << " cut to " << keep;
            EXPECT_TRUE(run.status == Status::truncated || run.status == Status::damaged)
                << e.archive << " cut to " << keep << ": " << pcr::decode::describe(run.status);
            EXPECT_LE(run.out.size(), e.size) << e.archive;
        }
        const Decoded longer = decode(e.method, e.size + 100, data);
        EXPECT_TRUE(longer.status == Status::truncated || longer.status == Status::damaged)
            << e.archive << ": " << pcr::decode::describe(longer.status);
        EXPECT_LE(longer.out.size(), e.size + 100);
        const Decoded shorter = decode(e.method, e.size - 100, data);
        EXPECT_EQ(shorter.status, Status::tooLong) << e.archive;
        EXPECT_EQ(shorter.out.size(), e.size - 100) << e.archive;
    }
}

// A bit flipped anywhere in the first 32 bytes (where -lh3- and -pm2- keep
// their code lengths) of the real archivers' data never makes a decoder give
// more than the stated size, read out of bounds or stop without a reason;
// most flips are caught, by the decoder or by the CRC.
TEST(LzhOldTest, FlippedBitsStopCleanly) {
    for (const Sample& sample : kReal) {
        const Entry e = load(sample);
        const Bytes& data = e.data;
        ASSERT_FALSE(data.empty()) << e.archive;
        size_t flips = 0, caught = 0;
        for (size_t bit = 0; bit < std::min<size_t>(32, data.size()) * 8; ++bit) {
            Bytes damaged = data;
            damaged[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            const Decoded run = decode(e.method, e.size, damaged);
            ++flips;
            ASSERT_LE(run.out.size(), e.size) << e.archive << " bit " << bit;
            ASSERT_EQ(run.finished, run.status == Status::ok) << e.archive << " bit " << bit;
            if (run.finished) {
                ASSERT_EQ(run.out.size(), e.size) << e.archive << " bit " << bit;
            }
            if (!run.finished || crcOf(run.out) != e.crc) ++caught;
        }
        EXPECT_GE(caught * 10, flips * 9) << e.archive << ": " << caught << " of " << flips << " flips caught";
    }
}

// Bits written from the highest of each byte.
class BitWriter {
public:
    BitWriter& put(uint32_t value, unsigned bits) {
        for (unsigned k = bits; k-- > 0;) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> k) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
            ++used_;
        }
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 0;
};

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// A -lh3- block head: its count of codes, then the literal and length code
// lengths from `lengths`, the rest unused (where `rest`).
BitWriter lh3Block(uint16_t codes, std::initializer_list<unsigned> lengths, bool rest = true) {
    BitWriter w;
    w.put(codes, 16);
    for (unsigned len : lengths) {
        w.put(len != 0, 1);
        if (len != 0) w.put(len - 1, 4);
    }
    if (rest)
        for (size_t s = lengths.size(); s < 286; ++s) w.put(0, 1);
    return w;
}

// Hand-built streams: what a match before the first byte reads (each
// method's starting window), a match past the stated size, impossible code
// lengths and distances.
TEST(LzhOldTest, HandBuiltStreams) {
    struct Case {
        const char* what;
        Method method;
        Bytes data;
        uint64_t size;
        Status status;
        Bytes out;
    };
    // -lzs-: a match of 5 from place 0, a window of spaces.
    const Bytes lzsSpaces = BitWriter().put(0, 1).put(0, 11).put(3, 4).bytes();
    // -lz5-: matches from the starting window: 18 bytes of the run of 'A's
    // (13 'A', then 'B'), and the bytes counting up from 0.
    const Bytes lz5Runs = {0x00, 0x4d, 0x3f, 0x00, 0xdf};
    Bytes up(18);
    for (size_t k = 0; k < up.size(); ++k) up[k] = uint8_t(k);
    Bytes runsThenUp = text("AAAAAAAAAAAAABBBBB");
    runsThenUp.insert(runsThenUp.end(), up.begin(), up.end());
    // -lh3-: one symbol only (three codes of one bit, then its 9 bits).
    const Bytes lh3Single = lh3Block(5, {1, 1, 1}, false).put('A', 9).put(0, 1).bytes();
    // -lh3-: a match of 3 (symbol 100h) from 6 bytes back, before the start.
    const Bytes lh3Back = lh3Block(1, {1, 1, 1}, false).put(0x100, 9).put(0, 1).put(0, 2).put(5, 6).bytes();
    // -lh3-: lengths 1, 1, 2: more codes than there are.
    const Bytes lh3Over = lh3Block(1, {1, 1, 2}).put(0, 1).bytes();
    // -lh3-: one code of one bit: codes left unused.
    const Bytes lh3Under = lh3Block(1, {1, 0, 0}).put(0, 1).bytes();
    // -pm1-: no literal ranges; a run of one literal (place 1 of the list,
    // '!'), then a match of 2 from distance 0.
    const Bytes pm1Run = BitWriter().put(31, 5).put(1, 1).put(0, 2).put(1, 4).put(0, 1).put(0, 6).bytes();
    // -pm1-: a match first, from before the first byte.
    const Bytes pm1Before = BitWriter().put(31, 5).put(0, 1).put(0, 1).put(0, 6).bytes();
    // -pm2-: a code of one symbol, 30, which is no symbol.
    const Bytes pm2NoSymbol = BitWriter().put(0, 1).put(31, 5).put(0, 3).put(0, 32).bytes();
    // -pm2-: a code of one symbol, 8: matches of 2 from 6 bits of distance,
    // here 9, before the start, in a window of spaces.
    const Bytes pm2Spaces = BitWriter().put(0, 1).put(9, 5).put(0, 3).put(9, 6).put(9, 6).bytes();

    const Case cases[] = {
        {"lzs before the start", Method::lzs, lzsSpaces, 5, Status::ok, text("     ")},
        {"lzs match past the size", Method::lzs, lzsSpaces, 3, Status::tooLong, text("   ")},
        {"lz5 starting window", Method::lz5, lz5Runs, 36, Status::ok, runsThenUp},
        {"lh3 single symbol", Method::lh3, lh3Single, 5, Status::ok, text("AAAAA")},
        {"lh3 before the start", Method::lh3, lh3Back, 3, Status::ok, text("   ")},
        {"lh3 match past the size", Method::lh3, lh3Back, 2, Status::tooLong, text("  ")},
        {"lh3 over-subscribed", Method::lh3, lh3Over, 10, Status::damaged, {}},
        {"lh3 incomplete", Method::lh3, lh3Under, 10, Status::damaged, {}},
        {"pm1 run and match", Method::pm1, pm1Run, 3, Status::ok, text("!!!")},
        {"pm1 before the start", Method::pm1, pm1Before, 2, Status::damaged, {}},
        {"pm2 no such symbol", Method::pm2, pm2NoSymbol, 4, Status::damaged, {}},
        {"pm2 before the start", Method::pm2, pm2Spaces, 4, Status::ok, text("    ")},
    };
    for (const Case& c : cases) {
        const Decoded run = decode(c.method, c.size, c.data, 1);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << pcr::decode::describe(run.status);
        EXPECT_EQ(run.out, c.out) << c.what;
    }
}

}  // namespace
