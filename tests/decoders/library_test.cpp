// ZIP's Deflate, bzip2, LZMA, XZ and Zstandard, which libraries decode:
// entries made by the real archivers and real samples decode to their stored
// CRC-32 and size; streams one after another decode as one where the method
// allows it; each ends exactly at its stated size, and damaged, cut or
// oversized data fails with its reason.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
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

const char* why(Status status) { return pcr::decode::describe(status); }

// ---- entries of real archives --------------------------------------------------

struct Entry {
    const char* archive;
    const char* name;
    Method method;
    int number;      // the method's number in the ZIP header
    uint16_t flags;  // flag bit 1: LZMA's end marker
};

const Entry kEntries[] = {
    {"made/lib-deflate.zip", "deflate64.dat", Method::zipDeflate, 8, 0},
    {"made/lib-deflate.zip", "zeros.dat", Method::zipDeflate, 8, 0},
    {"made/lib-bzip2.zip", "deflate64.dat", Method::zipBzip2, 12, 0},
    {"made/lib-bzip2.zip", "zeros.dat", Method::zipBzip2, 12, 0},
    {"made/lib-bzip2-zip.zip", "deflate64.dat", Method::zipBzip2, 12, 0},
    {"made/lib-lzma-eos.zip", "deflate64.dat", Method::zipLzma, 14, 2},
    {"made/lib-lzma-eos.zip", "zeros.dat", Method::zipLzma, 14, 2},
    {"made/lib-lzma.zip", "deflate64.dat", Method::zipLzma, 14, 0},
    {"made/lib-lzma.zip", "zeros.dat", Method::zipLzma, 14, 0},
    {"real/zip-zstd.zip", "vimrc", Method::zipZstd, 93, 0},
    {"real/zip-xz-multi.zip", "bash.bashrc", Method::zipXz, 95, 0},
    {"real/zip-xz-multi.zip", "pacman.conf", Method::zipXz, 95, 0},
    {"real/zip-xz-multi.zip", "profile", Method::zipXz, 95, 0},
};

struct Found {
    std::string data;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t flags = 0;
};

Found find(const Entry& e) {
    for (const support::StoredEntry& stored : support::storedEntries(support::fixtures() / e.archive)) {
        if (stored.name != e.name) continue;
        EXPECT_EQ(stored.facts.methodNumber, e.number) << e.archive << " " << e.name;
        EXPECT_EQ(stored.facts.zipFlags & 2, e.flags) << e.archive << " " << e.name;
        EXPECT_EQ(stored.data.size(), stored.facts.compressed) << e.archive << " " << e.name;
        return {stored.data, stored.facts.original, stored.facts.crc, stored.facts.zipFlags};
    }
    ADD_FAILURE() << "no entry " << e.name << " in " << e.archive;
    return {};
}

// Whole, in reads of a few bytes, and from data that comes a few bytes at a
// time, each entry gives its size and CRC and finishes.
TEST(LibraryDecoderTest, RealEntriesDecodeToTheirCrc) {
    const std::pair<size_t, size_t> ways[] = {{1 << 20, 0}, {7, 0}, {1, 0}, {1 << 20, 1}, {1000, 5}, {4096, 13}};
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        ASSERT_FALSE(f.data.empty()) << e.name;
        for (auto [block, trickle] : ways) {
            const Decoded run = decode(e.method, f.flags, f.size, f.data, block, trickle);
            EXPECT_EQ(run.status, Status::ok) << e.archive << " " << e.name << " in blocks of " << block
                                              << ", read by " << trickle << ": " << why(run.status);
            EXPECT_TRUE(run.finished) << e.name;
            EXPECT_EQ(run.out.size(), f.size) << e.name;
            EXPECT_EQ(crcOf(run.out), f.crc) << e.archive << " " << e.name << " in blocks of " << block;
        }
    }
}

// Cut anywhere, an entry fails short of its size, having given only bytes
// its data holds whole; stated shorter it runs on, stated longer it runs out;
// with a byte changed it stops all the same, never past its size, and the
// methods that check their data (bzip2's CRCs, XZ's check) fail.
TEST(LibraryDecoderTest, DamagedEntriesFail) {
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        const std::string& data = f.data;
        const std::string whole = decode(e.method, f.flags, f.size, data).out;
        ASSERT_EQ(whole.size(), f.size) << e.name;
        for (size_t keep : {size_t(0), size_t(1), size_t(9), size_t(12), data.size() / 2, data.size() - 1}) {
            const Decoded run = decode(e.method, f.flags, f.size, data.substr(0, keep));
            EXPECT_FALSE(run.finished) << e.archive << " " << e.name << " cut to " << keep;
            EXPECT_TRUE(run.status == Status::truncated || run.status == Status::damaged)
                << e.archive << " " << e.name << " cut to " << keep << ": " << why(run.status);
            EXPECT_TRUE(whole.starts_with(run.out)) << e.name << " cut to " << keep;
        }
        for (uint64_t shorter : {f.size - 1, f.size / 2}) {
            const Decoded run = decode(e.method, f.flags, shorter, data);
            EXPECT_EQ(run.status, Status::tooLong) << e.archive << " " << e.name << " stated " << shorter << ": "
                                                   << why(run.status);
            EXPECT_EQ(run.out, whole.substr(0, shorter)) << e.name;
        }
        for (uint64_t longer : {f.size + 1, f.size + 1000}) {
            const Decoded run = decode(e.method, f.flags, longer, data);
            EXPECT_EQ(run.status, Status::truncated) << e.archive << " " << e.name << " stated " << longer << ": "
                                                     << why(run.status);
            EXPECT_EQ(run.out, whole) << e.name;
        }
        const bool checked = e.method == Method::zipBzip2 || e.method == Method::zipXz;
        for (size_t at = 0; at < data.size(); at += 1 + data.size() / 61) {
            std::string changed = data;
            changed[at] = char(changed[at] ^ (1 << (at % 8)));
            const Decoded run = decode(e.method, f.flags, f.size, changed);
            EXPECT_LE(run.out.size(), f.size) << e.name << " changed at " << at;
            EXPECT_TRUE(!run.finished || run.out.size() == f.size) << e.name;
            // A change that the check passes changed nothing that is decoded
            // (bzip2's block-size digit, say, or a bit of a table no symbol uses).
            if (checked && run.finished) {
                EXPECT_EQ(run.out, whole) << e.archive << " " << e.name << " changed at " << at;
            }
        }
    }
}

// ---- streams made here with the libraries' encoders ----------------------------

std::string sampleText(size_t n, unsigned seed) {
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        static const char* const words[] = {"range ", "coder ", "block ", "frame ", "stream ", "window\n"};
        s += words[(x >> 16) % 6];
        if ((x >> 8) % 5 == 0) s += char('a' + (x >> 20) % 26);
    }
    s.resize(n);
    return s;
}

std::string bzip2Of(const std::string& in) {
    std::vector<char> out(in.size() + in.size() / 50 + 700);
    auto size = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()), unsigned(in.size()), 1, 0, 0),
              BZ_OK);
    return {out.data(), size};
}

std::string zstdOf(const std::string& in, bool checksum) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    std::string out(ZSTD_compressBound(in.size()), '\0');
    const size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

std::string xzOf(const std::string& in) {
    std::string out(lzma_stream_buffer_bound(in.size()), '\0');
    size_t n = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(in.data()),
                                      in.size(), reinterpret_cast<uint8_t*>(out.data()), &n, out.size()),
              LZMA_OK);
    out.resize(n);
    return out;
}

// ZIP's LZMA: its 4-byte header, the properties, then raw LZMA with or
// without the end marker.
std::string zipLzmaOf(const std::string& in, bool marker) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 1);
    options.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    options.ext_size_low = uint32_t(in.size());
    options.ext_size_high = 0;
    lzma_filter filters[2] = {{.id = LZMA_FILTER_LZMA1EXT, .options = &options}, {.id = LZMA_VLI_UNKNOWN, .options = nullptr}};
    uint8_t props[5] = {};
    EXPECT_EQ(lzma_properties_encode(filters, props), LZMA_OK);
    std::string raw(in.size() + in.size() / 2 + 1000, '\0');
    size_t n = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                     reinterpret_cast<uint8_t*>(raw.data()), &n, raw.size()),
              LZMA_OK);
    raw.resize(n);
    return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<const char*>(props), 5) + raw;
}

// Streams one after another decode as one where the method allows it (and
// its framing says where each ends); Deflate stops at its last block.
TEST(LibraryDecoderTest, StreamsOneAfterAnother) {
    const std::string a = sampleText(30000, 1), b = sampleText(5000, 2);
    const std::string padding(8, '\0');  // XZ's stream padding, a multiple of 4
    // A skippable frame: its magic, its size, and that many bytes.
    const std::string skippable = std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00xyz", 11);
    struct Case {
        const char* what;
        Method method;
        std::string data;
        std::string out;
    } cases[] = {
        {"bzip2", Method::zipBzip2, bzip2Of(a) + bzip2Of(b), a + b},
        {"zstd", Method::zipZstd, zstdOf(a, true) + skippable + zstdOf(b, false), a + b},
        {"zstd, skippable last", Method::zipZstd, zstdOf(a, false) + skippable, a},
        {"xz", Method::zipXz, xzOf(a) + padding + xzOf(b), a + b},
    };
    for (const Case& c : cases) {
        for (size_t trickle : {size_t(0), size_t(7)}) {
            const Decoded run = decode(c.method, 0, c.out.size(), c.data, 4096, trickle);
            EXPECT_EQ(run.status, Status::ok) << c.what << ": " << why(run.status);
            EXPECT_TRUE(run.finished) << c.what;
            EXPECT_EQ(run.out, c.out) << c.what;
        }
        // Stated as the first stream alone, the second runs on past it.
        const Decoded first = decode(c.method, 0, a.size(), c.data);
        EXPECT_EQ(first.status, c.out.size() > a.size() ? Status::tooLong : Status::ok) << c.what;
    }
    // Bytes after a stream that are no stream of the method are damage.
    for (const auto& [what, method, data] : {std::tuple{"bzip2", Method::zipBzip2, bzip2Of(a)},
                                             std::tuple{"zstd", Method::zipZstd, zstdOf(a, false)},
                                             std::tuple{"xz", Method::zipXz, xzOf(a)}}) {
        const Decoded run = decode(method, 0, a.size(), data + "these bytes are not a stream");
        EXPECT_EQ(run.status, Status::damaged) << what << ": " << why(run.status);
        EXPECT_EQ(run.out, a) << what;
    }
}

// LZMA's end marker: with flag bit 1 it must come right at the stated size;
// without the flag the data stops at the size, a marker there passing too.
TEST(LibraryDecoderTest, LzmaEndMarker) {
    const std::string text = sampleText(20000, 3);
    const std::string marked = zipLzmaOf(text, true), bare = zipLzmaOf(text, false);
    ASSERT_NE(marked.size(), bare.size());
    struct Case {
        const char* what;
        const std::string& data;
        uint16_t flags;
        uint64_t size;
        Status status;
    } cases[] = {
        {"marker, flagged", marked, 2, text.size(), Status::ok},
        {"no marker, not flagged", bare, 0, text.size(), Status::ok},
        {"marker, not flagged", marked, 0, text.size(), Status::ok},
        {"no marker, flagged", bare, 2, text.size(), Status::truncated},
        {"marker, stated short", marked, 2, text.size() - 1, Status::tooLong},
        {"no marker, stated short", bare, 0, text.size() - 100, Status::tooLong},
        {"marker, stated long", marked, 2, text.size() + 1, Status::truncated},
        {"no marker, stated long", bare, 0, text.size() + 1, Status::truncated},
    };
    for (const Case& c : cases) {
        const Decoded run = decode(Method::zipLzma, c.flags, c.size, c.data, 1000);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << why(run.status);
        EXPECT_EQ(run.finished, c.status == Status::ok) << c.what;
        EXPECT_TRUE(text.starts_with(run.out)) << c.what;
    }
}

// An empty entry is a whole stream that gives nothing: it finishes at once
// at a stated size of 0, and runs out at any other; a stream with data in it
// stated as empty runs on.
TEST(LibraryDecoderTest, EmptyEntries) {
    const std::string none, some = sampleText(100, 5);
    struct Case {
        const char* what;
        Method method;
        uint16_t flags;
        std::string empty, full;
    } cases[] = {
        {"bzip2", Method::zipBzip2, 0, bzip2Of(none), bzip2Of(some)},
        {"zstd", Method::zipZstd, 0, zstdOf(none, true), zstdOf(some, true)},
        {"xz", Method::zipXz, 0, xzOf(none), xzOf(some)},
        {"LZMA with the marker", Method::zipLzma, 2, zipLzmaOf(none, true), zipLzmaOf(some, true)},
        {"LZMA without it", Method::zipLzma, 0, zipLzmaOf(none, false), zipLzmaOf(some, false)},
        {"Deflate", Method::zipDeflate, 0, std::string("\x03\x00", 2), std::string("\x4b\x04\x00", 3)},  // "", "a"
    };
    for (const Case& c : cases) {
        const Decoded empty = decode(c.method, c.flags, 0, c.empty);
        EXPECT_TRUE(empty.finished) << c.what << ": " << why(empty.status);
        EXPECT_EQ(decode(c.method, c.flags, 1, c.empty).status, Status::truncated) << c.what;
        EXPECT_EQ(decode(c.method, c.flags, 0, c.full).status, Status::tooLong) << c.what;
    }
}

// Headers that break their method's rules, or ask for more memory than a
// decoder grants, fail at once, whatever follows.
TEST(LibraryDecoderTest, HeadersThatCannotBeDecoded) {
    const std::string text = sampleText(3000, 4);
    std::string lzma = zipLzmaOf(text, true);
    std::string propsSize = lzma, badProps = lzma, hugeDictionary = lzma;
    propsSize[2] = 6;
    badProps[4] = char(225);  // lc, lp and pb past their ranges
    hugeDictionary[5] = hugeDictionary[6] = hugeDictionary[7] = hugeDictionary[8] = char(0xff);

    // An XZ stream whose LZMA2 filter asks for a dictionary of 4 GiB: the
    // block header's dictionary byte raised, its CRC-32 made anew.
    std::string xz = xzOf(text);
    const size_t block = 12, headerSize = (uint8_t(xz[block]) + 1) * 4;
    size_t at = block + 2;
    // Past the compressed and uncompressed sizes, where the header holds them.
    for (const int field : {0x40, 0x80}) {
        if (xz[block + 1] & field) {
            while (xz[at++] & 0x80) {
            }
        }
    }
    ASSERT_EQ(xz.substr(at, 2), std::string("\x21\x01", 2));  // the filter: LZMA2, one property byte
    xz[at + 2] = char(40);
    const uint32_t crc = pcr::decode::crc32(0, reinterpret_cast<const uint8_t*>(xz.data() + block), headerSize - 4);
    for (int i = 0; i < 4; ++i) xz[block + headerSize - 4 + size_t(i)] = char(crc >> (8 * i));

    // A Zstandard frame whose window is 2 GiB (exponent 21 over 2^10).
    const std::string zstdWide = std::string("\x28\xb5\x2f\xfd\x00\xa8", 6) + std::string(20, '\0');

    struct Case {
        const char* what;
        Method method;
        std::string data;
        uint64_t size;
        Status status;
    } cases[] = {
        {"LZMA properties of 6 bytes", Method::zipLzma, propsSize, text.size(), Status::damaged},
        {"LZMA lc, lp, pb out of range", Method::zipLzma, badProps, text.size(), Status::damaged},
        {"LZMA 4 GiB dictionary, 1 GiB entry", Method::zipLzma, hugeDictionary, uint64_t(1) << 30, Status::noMemory},
        {"LZMA 4 GiB dictionary, small entry", Method::zipLzma, hugeDictionary, text.size(), Status::ok},
        {"XZ 4 GiB dictionary", Method::zipXz, xz, text.size(), Status::noMemory},
        {"Zstandard 2 GiB window", Method::zipZstd, zstdWide, 1000, Status::noMemory},
        {"bzip2 without its magic", Method::zipBzip2, "BZx9" + bzip2Of(text).substr(4), text.size(), Status::damaged},
        {"Deflate block type 3", Method::zipDeflate, std::string("\x07\x00", 2), 10, Status::damaged},
        {"empty bzip2", Method::zipBzip2, "", 10, Status::truncated},
        {"empty LZMA", Method::zipLzma, "", 10, Status::truncated},
        {"empty XZ", Method::zipXz, "", 10, Status::truncated},
        {"empty Zstandard", Method::zipZstd, "", 10, Status::truncated},
        {"empty Deflate", Method::zipDeflate, "", 10, Status::truncated},
    };
    for (const Case& c : cases) {
        const Decoded run = decode(c.method, 2, c.size, c.data);
        EXPECT_EQ(run.status, c.status) << c.what << ": " << why(run.status);
        if (c.status != Status::ok) {
            EXPECT_LT(run.out.size(), c.size) << c.what;
        }
    }
}

// Deflate's distances may not reach before the data's start: a match at the
// first byte is damage, whichever library decodes it.
TEST(LibraryDecoderTest, DeflateDistanceBeforeTheStart) {
    // A fixed-code block: length 3 (code 257: 0000001), distance 1 (code 0:
    // 00000), end of block (0000000).
    const std::string data("\x03\x02\x00\x00", 4);
    const Decoded run = decode(Method::zipDeflate, 0, 3, data);
    EXPECT_EQ(run.status, Status::damaged) << why(run.status);
    EXPECT_TRUE(run.out.empty());
}

}  // namespace
