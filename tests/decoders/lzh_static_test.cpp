// The static-Huffman LZ methods: -lh4- to -lh7-, -lhx-, ZOO's use of -lh5-,
// ARJ's methods 1 to 4. Real entries are checked against their stored CRCs;
// the edge cases and the damage are streams built here, bit by bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archives/entry_facts.h"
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

bool isArj(Method m) { return m >= Method::arj1 && m <= Method::arj4; }

uint32_t checkOf(Method method, const std::string& out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
    return isArj(method) ? pcr::decode::crc32(0, bytes, out.size()) : pcr::decode::crc16(0, bytes, out.size());
}

// The entries of this family's methods in the archives made here and the
// real ones, walked by the project's own reader: compressed bytes, stated
// size and stored CRC.
struct Entry {
    std::string label;
    Method method;
    uint64_t size;
    uint32_t crc;
    std::string data;
};

std::optional<Method> methodOf(const pcr::EntryFacts& facts) {
    static const std::pair<const char*, Method> kNames[] = {
        {"-lh4-", Method::lh4},         {"-lh5-", Method::lh5},         {"-lh6-", Method::lh6},
        {"-lh7-", Method::lh7},         {"-lhx-", Method::lhx},         {"Compressed-1", Method::arj1},
        {"Compressed-2", Method::arj2}, {"Compressed-3", Method::arj3}, {"Fastest", Method::arj4},
    };
    for (const auto& [name, method] : kNames)
        if (facts.methodName == name) return method;
    return std::nullopt;
}

// Each archive, and how many of its entries are of this family's methods.
const std::pair<const char*, size_t> kArchives[] = {
    {"real/amiga122-lh4.lzh", 1}, {"real/unlha32-lhx.lzh", 1}, {"made/methods-lh5.lzh", 2},
    {"made/methods-lh6.lzh", 2},  {"made/methods-lh7.lzh", 2}, {"made/methods-arj1.arj", 2},
    {"made/methods-arj2.arj", 2}, {"made/methods-arj3.arj", 2}, {"made/methods-arj4.arj", 2},
};

const std::vector<Entry>& entries() {
    static const std::vector<Entry> all = [] {
        std::vector<Entry> found;
        for (const auto& [archive, count] : kArchives) {
            size_t here = 0;
            for (const support::StoredEntry& e : support::storedEntries(support::fixtures() / archive)) {
                const std::optional<Method> method = methodOf(e.facts);
                if (!method) continue;
                found.push_back({std::string(archive) + ":" + e.name, *method, e.facts.original, e.facts.crc, e.data});
                ++here;
            }
            EXPECT_EQ(here, count) << archive;
        }
        return found;
    }();
    return all;
}

// Every entry decodes to its stated size and CRC, in reads of any size.
TEST(LzhStaticTest, RealEntriesMatchTheirCrc) {
    ASSERT_EQ(entries().size(), 16u);
    for (const Entry& e : entries()) {
        const std::string& data = e.data;
        ASSERT_FALSE(data.empty()) << e.label;
        for (size_t block : {size_t(1), size_t(7), size_t(1) << 20}) {
            const Decoded run = decode(e.method, e.size, data, block);
            EXPECT_EQ(run.status, Status::ok) << e.label << " in reads of " << block;
            EXPECT_TRUE(run.finished) << e.label;
            EXPECT_EQ(run.out.size(), e.size) << e.label;
            EXPECT_EQ(checkOf(e.method, run.out), e.crc) << e.label << " in reads of " << block;
        }
    }
}

// The entries cut short, at points through the whole stream, fail as data
// that ends early (or damaged, where the zeros past the end make no code),
// never finishing and never giving more than the stated size. The last byte
// may hold nothing but the bits that fill it out, so cuts stop before it.
TEST(LzhStaticTest, EntriesCutShortFail) {
    for (const Entry& e : entries()) {
        const std::string& data = e.data;
        const size_t step = std::max<size_t>(1, data.size() / 23);
        for (size_t cut = 0; cut + 2 <= data.size(); cut += step) {
            const Decoded run = decode(e.method, e.size, data.substr(0, cut));
            EXPECT_FALSE(run.finished) << e.label << " cut to " << cut;
            EXPECT_TRUE(run.status == Status::truncated || run.status == Status::damaged)
                << e.label << " cut to " << cut << ": " << pcr::decode::describe(run.status);
            EXPECT_LE(run.out.size(), e.size);
        }
        const Decoded run = decode(e.method, e.size, data.substr(0, data.size() - 2));
        EXPECT_EQ(run.status, Status::truncated) << e.label << " two bytes short";
    }
}

// A stated size short of the data: the data decodes on past it.
TEST(LzhStaticTest, StatedSizeShortOfTheData) {
    for (const Entry& e : entries()) {
        for (uint64_t shorter : {e.size - 1, e.size / 2}) {
            const Decoded run = decode(e.method, shorter, e.data);
            EXPECT_EQ(run.status, Status::tooLong) << e.label << " stated as " << shorter;
            EXPECT_EQ(run.out.size(), shorter) << e.label;
        }
    }
}

// Bits flipped through the tables at the start of each entry: whatever the
// result, the decoder stops, within the stated size, and the block coding
// never finishes with bytes other than the entry's. (ARJ's method 4 has no
// tables: a flipped literal is another literal, which only the CRC tells.)
TEST(LzhStaticTest, FlippedBitsStopWithinTheSize) {
    for (const Entry& e : entries()) {
        const std::string& data = e.data;
        for (size_t bit = 0; bit < std::min<size_t>(data.size() * 8, 400); bit += 3) {
            std::string flipped = data;
            flipped[bit / 8] = char(flipped[bit / 8] ^ (0x80 >> (bit % 8)));
            const Decoded run = decode(e.method, e.size, flipped);
            EXPECT_LE(run.out.size(), e.size);
            if (run.finished && e.method != Method::arj4) {
                EXPECT_EQ(checkOf(e.method, run.out), e.crc) << e.label << " bit " << bit;
            }
        }
    }
}

// ---- streams built here ------------------------------------------------------

class BitWriter {
public:
    void put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            acc_ = uint8_t((acc_ << 1) | ((value >> i) & 1));
            if (++n_ == 8) {
                out_ += char(acc_);
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    // The bytes, the last filled out with zero bits.
    std::string bytes() const {
        std::string out = out_;
        if (n_ > 0) out += char(acc_ << (8 - n_));
        return out;
    }

private:
    std::string out_;
    uint8_t acc_ = 0;
    unsigned n_ = 0;
};

// A literal (a byte) or a match (length 3 to 256, distance).
struct Token {
    unsigned length;  // 0 for a literal
    uint32_t value;   // the byte, or the distance
};
Token lit(char c) { return {0, uint8_t(c)}; }
Token copy(unsigned length, uint32_t distance) { return {length, distance}; }

unsigned bitLength(uint32_t v) {
    unsigned n = 0;
    while (v >> n) ++n;
    return n;
}

// A complete code over `symbols` (two or more), lengths differing by at most
// one, as (code, length) by symbol in canonical order.
std::map<unsigned, std::pair<uint32_t, unsigned>> completeCode(const std::vector<unsigned>& symbols) {
    std::vector<unsigned> sorted = symbols;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const unsigned m = unsigned(sorted.size()), top = bitLength(m - 1), shorter = (1u << top) - m;
    std::map<unsigned, unsigned> lengths;
    for (unsigned i = 0; i < m; ++i) lengths[sorted[i]] = i < shorter ? top - 1 : top;
    std::map<unsigned, std::pair<uint32_t, unsigned>> codes;
    uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len, code <<= 1)
        for (const auto& [symbol, l] : lengths)
            if (l == len) codes[symbol] = {code++, len};
    return codes;
}

void putLengths(BitWriter& w, const std::map<unsigned, std::pair<uint32_t, unsigned>>& code, unsigned countBits,
                int zerosAfter) {
    const unsigned n = code.rbegin()->first + 1;
    w.put(n, countBits);
    for (unsigned i = 0; i < n; ++i) {
        const auto it = code.find(i);
        const unsigned len = it == code.end() ? 0 : it->second.second;
        if (len < 7) {
            w.put(len, 3);
        } else {
            w.put(7, 3);
            w.put(((1u << (len - 7)) - 1) << 1, len - 6);
        }
        if (int(i + 1) == zerosAfter) w.put(0, 2);
    }
}

// One block of the block coding holding `tokens` (at least two kinds of
// symbol), stating `count` codes (the tokens' number by default).
void putBlock(BitWriter& w, const std::vector<Token>& tokens, unsigned distanceCountBits, int count = -1) {
    std::vector<unsigned> symbols, distanceCodes;
    for (const Token& t : tokens) {
        symbols.push_back(t.length == 0 ? t.value : t.length + 253);
        if (t.length != 0) distanceCodes.push_back(bitLength(t.value));
    }
    w.put(count < 0 ? unsigned(tokens.size()) : unsigned(count), 16);
    const auto codes = completeCode(symbols);
    const unsigned n = codes.rbegin()->first + 1;
    std::vector<unsigned> lengthSymbols;
    for (unsigned i = 0; i < n; ++i) lengthSymbols.push_back(codes.count(i) ? codes.at(i).second + 2 : 0);
    const auto lengthCodes = completeCode(lengthSymbols);
    putLengths(w, lengthCodes, 5, 3);
    w.put(n, 9);
    for (unsigned s : lengthSymbols) w.put(lengthCodes.at(s).first, lengthCodes.at(s).second);
    std::map<unsigned, std::pair<uint32_t, unsigned>> distances;
    if (distanceCodes.empty() || std::count(distanceCodes.begin(), distanceCodes.end(), distanceCodes[0]) ==
                                     std::ptrdiff_t(distanceCodes.size())) {
        w.put(0, distanceCountBits);  // one distance code, of no bits
        w.put(distanceCodes.empty() ? 0 : distanceCodes[0], distanceCountBits);
    } else {
        distances = completeCode(distanceCodes);
        putLengths(w, distances, distanceCountBits, -1);
    }
    for (const Token& t : tokens) {
        const auto& [code, len] = codes.at(t.length == 0 ? t.value : t.length + 253);
        w.put(code, len);
        if (t.length == 0) continue;
        const unsigned d = bitLength(t.value);
        if (!distances.empty()) w.put(distances.at(d).first, distances.at(d).second);
        if (d > 1) w.put(t.value - (1u << (d - 1)), d - 1);
    }
}

std::string blockStream(const std::vector<Token>& tokens, unsigned distanceCountBits) {
    BitWriter w;
    putBlock(w, tokens, distanceCountBits);
    return w.bytes();
}

// ARJ's method 4: a unary-prefixed value of `from` to `upTo` bits.
void putPrefixed(BitWriter& w, uint32_t v, unsigned from, unsigned upTo) {
    unsigned width = from;
    while (width < upTo && v >= (1u << width)) {
        v -= 1u << width;
        w.put(1, 1);
        ++width;
    }
    if (width < upTo) w.put(0, 1);
    w.put(v, width);
}
std::string arj4Stream(const std::vector<Token>& tokens) {
    BitWriter w;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            putPrefixed(w, 0, 0, 7);
            w.put(t.value, 8);
        } else {
            putPrefixed(w, t.length - 2, 0, 7);
            putPrefixed(w, t.value, 9, 13);
        }
    }
    return w.bytes();
}

unsigned countBitsOf(Method m) { return m == Method::lh4 || m == Method::lh5 ? 4 : 5; }
std::string streamFor(Method m, const std::vector<Token>& tokens) {
    return m == Method::arj4 ? arj4Stream(tokens) : blockStream(tokens, countBitsOf(m));
}

const Method kAll[] = {Method::lh4,  Method::lh5,  Method::lh6,  Method::lh7, Method::lhx,
                       Method::arj1, Method::arj2, Method::arj3, Method::arj4};

// The writer here and the decoders agree: overlapping copies, the longest
// match, and distances across the whole window.
TEST(LzhStaticTest, BuiltStreamsDecode) {
    for (Method m : kAll) {
        const std::vector<Token> tokens = {lit('a'), lit('b'), copy(256, 1), lit('c'), copy(3, 0), copy(10, 258)};
        std::string want = "ab";
        for (int i = 0; i < 256; ++i) want += want[want.size() - 2];
        want += "c";
        want += "ccc";
        for (int i = 0; i < 10; ++i) want += want[want.size() - 259];
        const Decoded run = decode(m, want.size(), streamFor(m, tokens), 3);
        EXPECT_EQ(run.out, want) << int(m);
        EXPECT_TRUE(run.finished) << int(m) << ": " << pcr::decode::describe(run.status);
    }
}

// An entry of no bytes has no data; data there is data past its size.
TEST(LzhStaticTest, EmptyEntries) {
    for (Method m : kAll) {
        EXPECT_TRUE(decode(m, 0, "").finished) << int(m);
        EXPECT_EQ(decode(m, 0, streamFor(m, {lit('a'), lit('b')})).status, Status::tooLong) << int(m);
    }
}

// A distance reaching before the data's start reads what the window held
// first: spaces in LZH's methods, zeros in ARJ's, as the archivers' own
// decoders have it.
TEST(LzhStaticTest, DistancesBeforeTheStartReadTheFirstContents) {
    for (Method m : kAll) {
        const std::string got = decode(m, 12, streamFor(m, {lit('A'), copy(10, 600), lit('Z')})).out;
        const char fill = isArj(m) ? '\0' : ' ';
        EXPECT_EQ(got, "A" + std::string(10, fill) + "Z") << int(m);
    }
}

// ZOO writes -lh5- with a block count of 0 after its last block: the end code
// is taken where the size ends, and is data ending early before it.
TEST(LzhStaticTest, ZooEndCode) {
    const std::vector<Token> tokens = {lit('z'), lit('o'), copy(5, 1)};
    BitWriter w;
    putBlock(w, tokens, 4);
    w.put(0, 7);   // the last byte filled out
    w.put(0, 16);  // the end code
    const std::string zoo = w.bytes();
    const Decoded whole = decode(Method::lh5, 7, zoo);
    EXPECT_EQ(whole.out, "zozozoz");
    EXPECT_TRUE(whole.finished);
    // The end code before the stated size.
    const Decoded longer = decode(Method::lh5, 9, zoo);
    EXPECT_EQ(longer.status, Status::truncated);
    EXPECT_EQ(longer.out, "zozozoz");
}

// Data past the stated size, in each of its forms, fails as too long.
TEST(LzhStaticTest, DataPastTheStatedSize) {
    const std::vector<Token> tokens = {lit('a'), lit('b'), copy(6, 1)};  // "abababab"
    struct Case {
        const char* what;
        std::string data;
        uint64_t size;
    };
    BitWriter moreCodes;  // the block states more codes than the size takes
    putBlock(moreCodes, {lit('a'), lit('b'), copy(6, 1), lit('c')}, 4);
    BitWriter secondBlock;
    putBlock(secondBlock, tokens, 4);
    putBlock(secondBlock, tokens, 4);
    std::string trailing = blockStream(tokens, 4);
    trailing += '\x01';
    const Case cases[] = {
        {"a match across the stated size", blockStream(tokens, 4), 5},
        {"codes left in the block", moreCodes.bytes(), 8},
        {"a second block", secondBlock.bytes(), 8},
        {"a byte that is not zero after the last code", trailing, 8},
        {"a match across the stated size (ARJ 4)", arj4Stream(tokens), 5},
        {"a byte after the last code (ARJ 4)", arj4Stream(tokens) + "\x80", 8},
    };
    for (const Case& c : cases) {
        const Method m = std::string(c.what).ends_with("(ARJ 4)") ? Method::arj4 : Method::lh5;
        const Decoded run = decode(m, c.size, c.data);
        EXPECT_EQ(run.status, Status::tooLong) << c.what;
        EXPECT_EQ(run.out, std::string("abababab").substr(0, c.size)) << c.what;
    }
    // Zero bits after the last code are the fill of its byte, or ZOO's end code.
    EXPECT_TRUE(decode(Method::lh5, 8, blockStream(tokens, 4) + std::string(3, '\0')).finished);
}

// Tables no archiver writes, and codes and distances they cannot hold.
TEST(LzhStaticTest, DamagedTables) {
    struct Case {
        const char* what;
        Method method;
        std::string data;
    };
    std::vector<Case> cases;
    {
        BitWriter w;  // three codes of one bit
        w.put(1, 16);
        w.put(3, 5);
        for (int i = 0; i < 3; ++i) w.put(1, 3);
        w.put(0, 2);
        cases.push_back({"over-subscribed lengths", Method::lh5, w.bytes()});
    }
    {
        BitWriter w;  // a length table of 20 lengths where there are 19
        w.put(1, 16);
        w.put(20, 5);
        cases.push_back({"too many code lengths", Method::lh5, w.bytes()});
    }
    {
        BitWriter w;
        w.put(1, 16);
        w.put(2, 5);
        w.put(7, 3);
        w.put(0x3FFF, 14);  // a length of 7 + 14 ones
        cases.push_back({"a code longer than 16 bits", Method::lh6, w.bytes()});
    }
    {
        BitWriter w;  // single codes: a length-table symbol, then literal 510
        w.put(1, 16);
        w.put(0, 5);
        w.put(3, 5);
        w.put(0, 9);
        w.put(510, 9);
        cases.push_back({"a single literal past the last", Method::lh7, w.bytes()});
    }
    {
        BitWriter w;
        w.put(1, 16);
        w.put(0, 5);
        w.put(3, 5);
        w.put(0, 9);
        w.put('x', 9);
        w.put(15, 4);  // 15 distance codes where -lh5- has 14
        cases.push_back({"too many distance codes", Method::lh5, w.bytes()});
    }
    {
        BitWriter w;
        w.put(1, 16);
        w.put(0, 5);
        w.put(3, 5);
        w.put(0, 9);
        w.put(256, 9);
        w.put(0, 5);
        w.put(21, 5);  // a single distance code past the 20 of -lhx-
        cases.push_back({"a single distance code past the last", Method::lhx, w.bytes()});
    }
    {
        BitWriter w;  // literal codes 'a' = 0 and 'b' = 10 (11 unused), then 11
        w.put(2, 16);
        std::vector<unsigned> lengthSymbols('b' + 1, 0);
        lengthSymbols['a'] = 3;
        lengthSymbols['b'] = 4;
        const auto lengthCodes = completeCode(lengthSymbols);
        putLengths(w, lengthCodes, 5, 3);
        w.put('b' + 1, 9);
        for (unsigned s : lengthSymbols) w.put(lengthCodes.at(s).first, lengthCodes.at(s).second);
        w.put(0, 4);
        w.put(0, 4);
        w.put(0, 1);
        w.put(3, 2);
        cases.push_back({"a code no symbol has", Method::lh5, w.bytes()});
    }
    cases.push_back({"an ARJ distance past its window", Method::arj1,
                     blockStream({lit('a'), lit('b'), copy(3, 26624)}, 5)});
    for (const Case& c : cases) {
        const Decoded run = decode(c.method, 100, c.data);
        EXPECT_EQ(run.status, Status::damaged) << c.what << ": " << pcr::decode::describe(run.status);
    }
    // ARJ's last distance inside the window reads the first contents.
    EXPECT_EQ(decode(Method::arj1, 5, blockStream({lit('a'), lit('b'), copy(3, 26623)}, 5)).out,
              std::string("ab\0\0\0", 5));
}

// Every method of the family but -lk7-, which no description or sample
// shows, is decoded.
TEST(LzhStaticTest, Lk7IsNotDecoded) {
    EXPECT_EQ(decode(Method::lk7, 10, std::string(20, '\0')).status, Status::unsupported);
}

}  // namespace
