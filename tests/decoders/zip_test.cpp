// ZIP's shrink, reduce, implode and Deflate64: entries made by the real
// archivers decode to their stored CRC-32 and size; reduce factors 2 to 4,
// which no archiver here writes, through a small encoder of the test's own;
// Deflate64's long lengths and far distances through streams built bit by
// bit; and damaged data of each method fails with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

using support::Decoded;

using support::Trickle;

Decoded decode(Method method, uint16_t flags, uint64_t size, const std::string& data, size_t block = 1 << 16,
               size_t trickle = 0) {
    pcr::decode::MemorySource memory(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Trickle trickling(data, trickle);
    pcr::decode::Source& source = trickle ? static_cast<pcr::decode::Source&>(trickling) : memory;
    return support::decodeFrom(source, {.method = method, .size = size, .zipFlags = flags}, block);
}

uint32_t crcOf(const std::string& s) {
    return pcr::decode::crc32(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// ---- entries of real archives --------------------------------------------------

// An entry of an archive of the fixtures, and its method as decoded here.
struct Entry {
    const char* archive;
    const char* name;
    Method method;
    int number;      // the method's number in the ZIP header
    uint16_t flags;  // the flags that shape implode: 8 KiB window (2), three trees (4)
};

const Entry kEntries[] = {
    {"real/zip-shrink.zip", "TECT.TXT", Method::zipShrink, 1, 0},
    {"real/zip-shrink.zip", "TEST.EXE", Method::zipShrink, 1, 0},  // partial clearing
    {"real/zip-reduce1.zip", "TEST.EXE", Method::zipReduce1, 2, 0},
    {"real/zip-reduce1.zip", "TEST.JPG", Method::zipReduce1, 2, 0},
    {"real/zip-implode.zip", "EXE/TEST.EXE", Method::zipImplode, 6, 0},
    {"real/zip-implode.zip", "\xe2\xa5\xe1\xe2.txt", Method::zipImplode, 6, 6},
    {"made/deflate64.zip", "deflate64.dat", Method::zipDeflate64, 9, 0},
};

struct Found {
    std::string data;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
};

// The entry's data and what its header says of it.
Found find(const Entry& e) {
    for (const support::StoredEntry& stored : support::storedEntries(support::fixtures() / e.archive)) {
        if (stored.name != e.name) continue;
        EXPECT_EQ(stored.facts.methodNumber, e.number) << e.archive << " " << e.name;
        EXPECT_EQ(stored.facts.zipFlags & 6, e.flags) << e.archive << " " << e.name;
        EXPECT_EQ(stored.data.size(), stored.facts.compressed) << e.archive << " " << e.name;
        return {stored.data, stored.facts.original, stored.facts.crc, stored.facts.zipFlags};
    }
    ADD_FAILURE() << "no entry " << e.name << " in " << e.archive;
    return {};
}

// Whole, and in reads of a few bytes (which stop matches and strings
// midway), from data that comes whole or a few bytes at a time, each entry
// gives its size and CRC and finishes.
TEST(ZipDecoderTest, RealEntriesDecodeToTheirCrc) {
    const std::pair<size_t, size_t> ways[] = {{1 << 20, 0}, {7, 0}, {1, 0}, {1 << 20, 3}, {1000, 5}, {1000, 13}};
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        ASSERT_FALSE(f.data.empty()) << e.name;
        for (auto [block, trickle] : ways) {
            const Decoded run = decode(e.method, f.flags, f.size, f.data, block, trickle);
            EXPECT_EQ(run.status, Status::ok) << e.name << " in blocks of " << block << ", read by " << trickle;
            EXPECT_TRUE(run.finished) << e.name;
            EXPECT_EQ(run.out.size(), f.size) << e.name;
            EXPECT_EQ(crcOf(run.out), f.crc) << e.name << " in blocks of " << block;
        }
    }
}

// Cut anywhere, an entry fails, short of its size, having given only bytes
// the data holds whole; with a byte changed, it stops all the same, never
// giving more than its size.
TEST(ZipDecoderTest, RealEntriesCutOrChangedStop) {
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        const std::string& data = f.data;
        const std::string whole = decode(e.method, f.flags, f.size, data).out;
        for (size_t keep : {size_t(0), size_t(1), size_t(40), data.size() / 2, data.size() - 1}) {
            const Decoded run = decode(e.method, f.flags, f.size, data.substr(0, keep));
            EXPECT_FALSE(run.finished) << e.name << " cut to " << keep;
            EXPECT_TRUE(whole.starts_with(run.out)) << e.name << " cut to " << keep;
            if (keep == data.size() / 2) {
                EXPECT_GT(run.out.size(), f.size / 4) << e.name;
            }
            EXPECT_TRUE(run.status == Status::truncated || run.status == Status::damaged)
                << e.name << " cut to " << keep << ": " << pcr::decode::describe(run.status);
            EXPECT_LT(run.out.size(), f.size) << e.name;
        }
        for (size_t at = 0; at < data.size(); at += 1 + data.size() / 97) {
            std::string changed = data;
            changed[at] = char(changed[at] ^ (1 << (at % 8)));
            const Decoded run = decode(e.method, f.flags, f.size, changed);
            EXPECT_LE(run.out.size(), f.size) << e.name << " changed at " << at;
            EXPECT_TRUE(!run.finished || run.out.size() == f.size) << e.name;
        }
        // Stated longer than it is: the data runs out.
        const Decoded longer = decode(e.method, f.flags, f.size + 1000, data);
        EXPECT_FALSE(longer.finished) << e.name;
        EXPECT_NE(longer.status, Status::ok) << e.name;
    }
}

// ---- streams built here ---------------------------------------------------------

// Bits, the first of each byte its lowest.
class BitWriter {
public:
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    // A prefix code, its first bit the code's highest.
    void code(uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
    }
    void align() {
        while (used_ != 0) bit(0);
    }
    void bytes(const std::string& s) {
        align();
        bytes_ += s;
    }
    std::string done() {
        align();
        return bytes_;
    }

private:
    void bit(uint32_t b) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = char(uint8_t(bytes_.back()) | (b << used_));
        used_ = (used_ + 1) % 8;
    }
    std::string bytes_;
    unsigned used_ = 0;
};

// Reduce with factor `f`: greedy matches (also into the zeros before the
// data), then follower sets of up to `setSize` bytes for each byte.
std::string reduce(const std::string& data, unsigned f, unsigned setSize) {
    const size_t maxDistance = size_t(256) << f, lengthMask = 0xffu >> f, maxLength = lengthMask + 255 + 3;
    std::string padded(maxDistance, '\0');
    padded += data;
    std::vector<uint8_t> mid;  // the bytes the follower sets code
    for (size_t i = maxDistance; i < padded.size();) {
        size_t best = 0, bestDistance = 0;
        for (size_t d = 1; d <= maxDistance; ++d) {
            size_t n = 0;
            while (n < maxLength && i + n < padded.size() && padded[i + n] == padded[i - d + n]) ++n;
            // V may not be 0: a length of 3 needs a distance past 256.
            if (n == 3 && d <= 256) continue;
            if (n > best) best = n, bestDistance = d;
        }
        if (best >= 3) {
            const size_t l = best - 3, d = bestDistance - 1;
            mid.push_back(144);
            mid.push_back(uint8_t(((d >> 8) << (8 - f)) | std::min(l, lengthMask)));
            if (l >= lengthMask) mid.push_back(uint8_t(l - lengthMask));
            mid.push_back(uint8_t(d & 0xff));
            i += best;
            continue;
        }
        const uint8_t c = uint8_t(padded[i++]);
        mid.push_back(c);
        if (c == 144) mid.push_back(0);
    }
    // Follower sets: the most frequent followers of each byte.
    std::vector<std::array<unsigned, 256>> counts(256);
    for (auto& c : counts) c.fill(0);
    uint8_t last = 0;
    for (uint8_t c : mid) ++counts[last][c], last = c;
    std::vector<std::vector<uint8_t>> sets(256);
    for (unsigned b = 0; b < 256; ++b) {
        std::vector<unsigned> order(256);
        for (unsigned i = 0; i < 256; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](unsigned x, unsigned y) { return counts[b][x] > counts[b][y]; });
        for (unsigned i = 0; i < setSize && counts[b][order[i]] > 1; ++i) sets[b].push_back(uint8_t(order[i]));
    }
    BitWriter w;
    for (int b = 255; b >= 0; --b) {
        w.put(unsigned(sets[size_t(b)].size()), 6);
        for (uint8_t c : sets[size_t(b)]) w.put(c, 8);
    }
    last = 0;
    for (uint8_t c : mid) {
        const auto& set = sets[last];
        const auto at = std::find(set.begin(), set.end(), c);
        if (set.empty()) {
            w.put(c, 8);
        } else if (at == set.end()) {
            w.put(1, 1);
            w.put(c, 8);
        } else {
            const size_t n = set.size();
            const unsigned width = n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : 5;
            w.put(0, 1);
            w.put(unsigned(at - set.begin()), width);
        }
        last = c;
    }
    return w.done();
}

// Text with repeats near and far, DLE bytes, and a start that matches the
// zeros before it.
std::string reduceSample() {
    std::string s(20, '\0');
    const char* words[] = {"follower ", "set ", "\x90", "factor ", "DLE ", "probable ", "reduce "};
    uint32_t seed = 7;
    while (s.size() < 12000) {
        seed = seed * 1103515245 + 12345;
        s += words[(seed >> 16) % 7];
        if ((seed >> 8) % 50 == 0) s += std::string(300, 'x');
    }
    return s;
}

// Every factor, with empty, small and full follower sets, decodes what the
// encoder was given, in any size of read.
TEST(ZipDecoderTest, ReduceEveryFactor) {
    const std::string original = reduceSample();
    const Method methods[] = {Method::zipReduce1, Method::zipReduce2, Method::zipReduce3, Method::zipReduce4};
    for (unsigned f = 1; f <= 4; ++f) {
        for (unsigned setSize : {0u, 3u, 32u}) {
            const std::string data = reduce(original, f, setSize);
            for (size_t block : {size_t(1) << 16, size_t(5)}) {
                const Decoded run = decode(methods[f - 1], 0, original.size(), data, block);
                EXPECT_EQ(run.status, Status::ok) << "factor " << f << ", sets of " << setSize;
                EXPECT_TRUE(run.finished);
                EXPECT_TRUE(run.out == original) << "factor " << f << ", sets of " << setSize << ", block " << block;
            }
        }
    }
}

// Deflate64's fixed codes: literal/length symbols and 5-bit distances.
void fixedSymbol(BitWriter& w, unsigned symbol) {
    if (symbol < 144) return w.code(0x30 + symbol, 8);
    if (symbol < 256) return w.code(0x190 + symbol - 144, 9);
    if (symbol < 280) return w.code(symbol - 256, 7);
    w.code(0xc0 + symbol - 280, 8);
}

// Stored blocks of `text`, then a fixed block with one match of `length`
// (through symbol 285: 3 + 16 extra bits) at `distance` (through code 30 or
// 31: 14 extra bits), a literal and the end.
std::string deflate64Match(const std::string& text, unsigned extraLength, unsigned distanceCode,
                           unsigned extraDistance) {
    BitWriter w;
    for (size_t at = 0; at < text.size(); at += 65535) {
        const std::string part = text.substr(at, 65535);
        w.put(0, 1);
        w.put(0, 2);
        w.align();
        w.put(unsigned(part.size()), 16);
        w.put(~unsigned(part.size()) & 0xffff, 16);
        w.bytes(part);
    }
    w.put(1, 1);
    w.put(1, 2);
    fixedSymbol(w, 285);
    w.put(extraLength, 16);
    w.code(distanceCode, 5);
    w.put(extraDistance, 14);
    fixedSymbol(w, '!');
    fixedSymbol(w, 256);
    return w.done();
}

std::string expectMatch(std::string out, size_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    return out + "!";
}

// Lengths up to 65,538 and distances up to 65,536, the ones Deflate lacks,
// copy as they should, in any size of read.
TEST(ZipDecoderTest, Deflate64LongLengthsAndFarDistances) {
    std::string text;
    uint32_t seed = 1;
    while (text.size() < 70000) {
        seed = seed * 1103515245 + 12345;
        text.push_back(char('a' + (seed >> 16) % 26));
    }
    struct Case {
        unsigned extraLength, distanceCode, extraDistance;
        size_t length, distance;
    };
    const Case cases[] = {
        {65535, 31, 16383, 65538, 65536},
        {0, 30, 0, 3, 32769},
        {1000, 31, 5, 1003, 49158},
        {40000, 30, 100, 40003, 32869},
    };
    for (const Case& c : cases) {
        const std::string data = deflate64Match(text, c.extraLength, c.distanceCode, c.extraDistance);
        const std::string expected = expectMatch(text, c.distance, c.length);
        for (size_t block : {size_t(1) << 20, size_t(4093)}) {
            const Decoded run = decode(Method::zipDeflate64, 0, expected.size(), data, block);
            EXPECT_EQ(run.status, Status::ok) << c.length << " from " << c.distance;
            EXPECT_TRUE(run.out == expected) << c.length << " from " << c.distance << " in blocks of " << block;
        }
    }
}

// ---- damaged data -----------------------------------------------------------------

struct Damaged {
    const char* what;
    Method method;
    uint16_t flags;
    uint64_t size;
    std::string data;
    Status status;
};

std::string bits(std::initializer_list<std::pair<uint32_t, unsigned>> fields) {
    BitWriter w;
    for (auto [value, n] : fields) w.put(value, n);
    return w.done();
}

// An implode tree of `count` lengths given as (length, run) pairs.
void implodeTree(BitWriter& w, std::initializer_list<std::pair<unsigned, unsigned>> runs) {
    std::vector<unsigned> bytes;
    for (auto [length, run] : runs) {
        while (run > 0) {
            const unsigned n = std::min(run, 16u);
            bytes.push_back((n - 1) << 4 | (length - 1));
            run -= n;
        }
    }
    w.put(unsigned(bytes.size() - 1), 8);
    for (unsigned b : bytes) w.put(b, 8);
}

// Two implode trees of 64 codes of 6 bits, then `tail` as bits.
std::string implodeStream(std::initializer_list<std::pair<uint32_t, unsigned>> tail,
                          std::initializer_list<std::pair<unsigned, unsigned>> lengthTree = {{6, 64}}) {
    BitWriter w;
    implodeTree(w, lengthTree);
    implodeTree(w, {{6, 64}});
    for (auto [value, n] : tail) w.put(value, n);
    return w.done();
}

// Reduce with every follower set empty but byte 0's, which holds `set`.
std::string reduceStream(const std::vector<uint8_t>& set, std::initializer_list<std::pair<uint32_t, unsigned>> tail) {
    BitWriter w;
    for (int b = 255; b > 0; --b) w.put(0, 6);
    w.put(unsigned(set.size()), 6);
    for (uint8_t c : set) w.put(c, 8);
    for (auto [value, n] : tail) w.put(value, n);
    return w.done();
}

// A block of fixed codes: literal/length symbols, and distance codes as
// kDistance + code.
constexpr unsigned kDistance = 1000;
std::string deflate64Fixed(std::initializer_list<unsigned> symbols, bool final = true) {
    BitWriter w;
    w.put(final ? 1 : 0, 1);
    w.put(1, 2);
    for (unsigned s : symbols) {
        if (s >= kDistance) {
            w.code(s - kDistance, 5);
        } else {
            fixedSymbol(w, s);
        }
    }
    return w.done();
}

TEST(ZipDecoderTest, DamagedDataFailsWithItsReason) {
    // Implode: a literal (1, 8 bits), or a match (0, low distance bits, codes
    // of the distance and length trees: with 6-bit codes all inverted, the
    // value v is sent as ~v in six bits, its highest bit first).
    auto sixBits = [](unsigned v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 6; ++b) r |= ((~v >> (5 - b)) & 1) << b;
        return r;
    };
    const Damaged cases[] = {
        {"shrink: first code not a byte", Method::zipShrink, 0, 10, bits({{300, 9}}), Status::damaged},
        {"shrink: control code 3", Method::zipShrink, 0, 10, bits({{'a', 9}, {256, 9}, {3, 9}}), Status::damaged},
        {"shrink: codes wider than 13 bits", Method::zipShrink, 0, 10,
         bits({{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13}}),
         Status::damaged},
        {"shrink: a code not yet given", Method::zipShrink, 0, 10, bits({{'a', 9}, {300, 9}}), Status::damaged},
        {"shrink: a code freed by clearing", Method::zipShrink, 0, 10,
         bits({{'a', 9}, {'b', 9}, {'c', 9}, {256, 9}, {2, 9}, {258, 9}}), Status::damaged},
        {"shrink: data ends early", Method::zipShrink, 0, 10, bits({{'a', 9}, {'b', 9}}), Status::truncated},
        {"reduce: a follower set of 33", Method::zipReduce1, 0, 10, bits({{33, 6}}), Status::damaged},
        {"reduce: a follower past the set", Method::zipReduce1, 0, 10, reduceStream({'a', 'b', 'c'}, {{0, 1}, {3, 2}}),
         Status::damaged},
        {"reduce: data ends in the sets", Method::zipReduce2, 0, 10, bits({{0, 6}, {0, 6}}), Status::truncated},
        {"reduce: a match past the stated size", Method::zipReduce3, 0, 3,
         reduceStream({}, {{'a', 8}, {144, 8}, {1, 8}, {0, 8}}), Status::tooLong},
        {"implode: tree over-subscribed", Method::zipImplode, 0, 10, implodeStream({}, {{5, 64}}), Status::damaged},
        {"implode: tree not complete", Method::zipImplode, 0, 10, implodeStream({}, {{7, 64}}), Status::damaged},
        {"implode: tree of too many lengths", Method::zipImplode, 0, 10, implodeStream({}, {{6, 64}, {6, 1}}),
         Status::damaged},
        {"implode: a match past the stated size", Method::zipImplode, 0, 4,
         implodeStream({{1, 1}, {'a', 8}, {0, 1}, {0, 6}, {sixBits(0), 6}, {sixBits(10), 6}}), Status::tooLong},
        {"implode: data ends early", Method::zipImplode, 0, 4, implodeStream({{1, 1}, {'a', 8}}), Status::truncated},
        {"deflate64: block type 3", Method::zipDeflate64, 0, 10, bits({{1, 1}, {3, 2}}), Status::damaged},
        {"deflate64: stored length unchecked", Method::zipDeflate64, 0, 3,
         bits({{1, 1}, {0, 2}, {0, 5}, {3, 16}, {3, 16}, {0x616161, 24}}), Status::damaged},
        {"deflate64: a distance before the start", Method::zipDeflate64, 0, 10, deflate64Fixed({'a', 257, kDistance + 1, 256}),
         Status::damaged},
        {"deflate64: a length past the stated size", Method::zipDeflate64, 0, 3, deflate64Fixed({'a', 257, kDistance + 0, 256}),
         Status::tooLong},
        {"deflate64: a literal past the stated size", Method::zipDeflate64, 0, 1, deflate64Fixed({'a', 'b', 256}),
         Status::tooLong},
        {"deflate64: the end before the stated size", Method::zipDeflate64, 0, 5, deflate64Fixed({'a', 256}),
         Status::truncated},
        {"deflate64: no final block", Method::zipDeflate64, 0, 1, deflate64Fixed({'a', 256}, false), Status::truncated},
        {"deflate64: literal/length code 286", Method::zipDeflate64, 0, 5, deflate64Fixed({'a', 286}), Status::damaged},
        {"deflate64: 287 literal/length lengths", Method::zipDeflate64, 0, 5, bits({{1, 1}, {2, 2}, {30, 5}, {0, 5}, {0, 4}}),
         Status::damaged},
        {"deflate64: code lengths over-subscribed", Method::zipDeflate64, 0, 5,
         bits({{1, 1}, {2, 2}, {0, 5}, {0, 5}, {0, 4}, {1, 3}, {1, 3}, {1, 3}, {1, 3}}), Status::damaged},
        {"deflate64: repeat with nothing before", Method::zipDeflate64, 0, 5,
         bits({{1, 1}, {2, 2}, {0, 5}, {0, 5}, {0, 4}, {1, 3}, {0, 3}, {0, 3}, {1, 3}, {1, 1}}), Status::damaged},
        {"deflate64: data ends early", Method::zipDeflate64, 0, 10, deflate64Fixed({'a'}, false), Status::truncated},
    };
    for (const Damaged& c : cases) {
        for (size_t block : {size_t(1) << 16, size_t(1)}) {
            const Decoded run = decode(c.method, c.flags, c.size, c.data, block);
            EXPECT_EQ(run.status, c.status) << c.what << ": " << pcr::decode::describe(run.status);
            EXPECT_FALSE(run.finished) << c.what;
            EXPECT_LE(run.out.size(), c.size) << c.what;
        }
    }
}

// The bytes before the first, for reduce and implode, are zeros.
TEST(ZipDecoderTest, MatchesBeforeTheStartReadZeros) {
    const Decoded reduced =
        decode(Method::zipReduce4, 0, 7, reduceStream({}, {{'a', 8}, {144, 8}, {0xf2, 8}, {0xff, 8}, {'b', 8}}));
    EXPECT_EQ(reduced.status, Status::ok);
    EXPECT_EQ(reduced.out, std::string("a\0\0\0\0\0b", 7));
    auto sixBits = [](unsigned v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 6; ++b) r |= ((~v >> (5 - b)) & 1) << b;
        return r;
    };
    const Decoded imploded = decode(Method::zipImplode, 0, 4,
                                    implodeStream({{1, 1}, {'a', 8}, {0, 1}, {9, 6}, {sixBits(63), 6}, {sixBits(0), 6},
                                                   {1, 1}, {'b', 8}}));
    EXPECT_EQ(imploded.status, Status::ok);
    EXPECT_EQ(imploded.out, std::string("a\0\0b", 4));
}

}  // namespace
