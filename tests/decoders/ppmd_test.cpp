// ZIP's PPMd (method 98): entries made by 7zz at several orders and memory
// sizes, two of whose models fill their memory (started afresh, cut back),
// decode to their stored CRC-32 and size; the end mark is checked; damaged,
// cut and mislabelled data and impossible parameters fail with their reason.
#include <gtest/gtest.h>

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

Decoded decode(uint64_t size, const std::string& data, size_t block = 1 << 16, size_t trickle = 0) {
    pcr::decode::MemorySource memory(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Trickle trickling(data, trickle);
    pcr::decode::Source& source = trickle ? static_cast<pcr::decode::Source&>(trickling) : memory;
    return support::decodeFrom(source, {.method = Method::zipPpmd, .size = size}, block);
}

uint32_t crcOf(const std::string& s) {
    return pcr::decode::crc32(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// An entry of made/ppmd.zip and the parameter word 7zz gave it.
struct Entry {
    const char* name;
    uint16_t word;  // order - 1, (MiB - 1) << 4, restoration << 12
    std::vector<uint16_t> others;  // other words under which the data decodes to something else
};

const Entry kEntries[] = {
    // Order 2, 1 MiB.
    {"ppmd-text.txt", 0x0001, {0x0002}},
    // Order 8, 1 MiB; its records decode alike at order 7.
    {"ppmd-binary.dat", 0x0007, {0x0001}},
    // Order 16, 1 MiB, full twice: started afresh; in 2 MiB, or cut back, it
    // decodes otherwise.
    {"ppmd-restart.txt", 0x000F, {0x001F, 0x100F, 0x000E}},
    // The same text, cut back.
    {"ppmd-cutoff.txt", 0x100F, {0x101F, 0x000F}},
    {"ppmd-short.txt", 0x0007, {0x0001}},
};

struct Found {
    std::string data;
    uint64_t size = 0;
    uint32_t crc = 0;
};

Found find(const Entry& e) {
    for (const support::StoredEntry& stored : support::storedEntries(support::fixtures() / "made/ppmd.zip")) {
        if (stored.name != e.name) continue;
        EXPECT_EQ(stored.facts.methodNumber, 98) << e.name;
        EXPECT_EQ(stored.data.size(), stored.facts.compressed) << e.name;
        EXPECT_GE(stored.data.size(), 2u) << e.name;
        if (stored.data.size() >= 2) {
            EXPECT_EQ(uint8_t(stored.data[0]) | uint8_t(stored.data[1]) << 8, e.word) << e.name;
        }
        return {stored.data, stored.facts.original, stored.facts.crc};
    }
    ADD_FAILURE() << "no entry " << e.name << " in made/ppmd.zip";
    return {};
}

// Whole, in reads of a few bytes, and from data that comes a few bytes at a
// time, each entry gives its size and CRC and finishes on its end mark.
TEST(PpmdDecoderTest, EntriesDecodeToTheirCrc) {
    const std::pair<size_t, size_t> ways[] = {{1 << 20, 0}, {7, 0}, {1, 0}, {1 << 20, 3}, {1000, 13}};
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        ASSERT_FALSE(f.data.empty()) << e.name;
        for (auto [block, trickle] : ways) {
            const Decoded run = decode(f.size, f.data, block, trickle);
            EXPECT_EQ(run.status, Status::ok) << e.name << " in blocks of " << block << ", read by " << trickle << ": "
                                              << pcr::decode::describe(run.status);
            EXPECT_TRUE(run.finished) << e.name;
            EXPECT_EQ(run.out.size(), f.size) << e.name;
            EXPECT_EQ(crcOf(run.out), f.crc) << e.name << " in blocks of " << block;
        }
    }
}

// The end mark closes the data right at the stated size: stated shorter, the
// data runs on; stated longer, the mark comes early; bytes after the mark
// are more than the entry holds.
TEST(PpmdDecoderTest, EndMarkMustMeetTheStatedSize) {
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        const std::string whole = decode(f.size, f.data).out;

        const Decoded shorter = decode(f.size - 1, f.data);
        EXPECT_EQ(shorter.status, Status::tooLong) << e.name;
        EXPECT_FALSE(shorter.finished) << e.name;
        EXPECT_EQ(shorter.out, whole.substr(0, whole.size() - 1)) << e.name;

        const Decoded longer = decode(f.size + 100, f.data);
        EXPECT_EQ(longer.status, Status::truncated) << e.name;
        EXPECT_EQ(longer.out, whole) << e.name;

        const Decoded trailing = decode(f.size, f.data + std::string("\0\0", 2));
        EXPECT_EQ(trailing.status, Status::tooLong) << e.name;
        EXPECT_EQ(trailing.out, whole) << e.name;
    }
}

// Cut anywhere, an entry fails short of its size with only bytes the data
// holds whole (cut by its last byte only, it may give all its bytes and
// lack just the end mark); with a byte changed anywhere, it never finishes
// and never gives more than its size; under another order (or, where the
// model fills its memory, another memory size or restoration) it decodes
// something else and fails.
TEST(PpmdDecoderTest, DamagedEntriesFail) {
    for (const Entry& e : kEntries) {
        const Found f = find(e);
        const std::string& data = f.data;
        const std::string whole = decode(f.size, data).out;
        for (size_t keep : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(6), data.size() / 2, data.size() - 1}) {
            const Decoded run = decode(f.size, data.substr(0, keep));
            EXPECT_EQ(run.status, Status::truncated) << e.name << " cut to " << keep;
            EXPECT_TRUE(whole.starts_with(run.out)) << e.name << " cut to " << keep;
            if (keep < data.size() - 1) {
                EXPECT_LT(run.out.size(), f.size) << e.name << " cut to " << keep;
            }
        }
        for (size_t at = 2; at < data.size(); at += 1 + data.size() / 41) {
            std::string changed = data;
            changed[at] = char(changed[at] ^ (1 << (at % 8)));
            const Decoded run = decode(f.size, changed);
            EXPECT_FALSE(run.finished) << e.name << " changed at " << at;
            EXPECT_NE(run.status, Status::ok) << e.name << " changed at " << at;
            EXPECT_LE(run.out.size(), f.size) << e.name << " changed at " << at;
        }
        for (uint16_t word : e.others) {
            std::string relabelled = data;
            relabelled[0] = char(word & 0xFF);
            relabelled[1] = char(word >> 8);
            const Decoded run = decode(f.size, relabelled);
            EXPECT_FALSE(run.finished) << e.name << " as " << std::hex << word;
            EXPECT_LE(run.out.size(), f.size) << e.name;
        }
    }
}

// The parameter word: order 1 is no PPMd order, restoration 2 (freezing
// the model) is not used in ZIP, and 3 to 15 mean nothing; the largest
// memory (256 MiB) is taken. A range coder whose first four bytes are all
// FFh cannot start.
TEST(PpmdDecoderTest, ParameterWordAndRangeCoderStart) {
    const Found text = find(kEntries[0]);
    const std::string body = text.data.substr(2);
    struct Case {
        std::string data;
        Status status;
    };
    const Case cases[] = {
        {std::string("\x00\x00", 2) + body, Status::damaged},       // order 1
        {std::string("\x01\x20", 2) + body, Status::unsupported},   // restoration 2
        {std::string("\x01\x30", 2) + body, Status::damaged},       // restoration 3
        {std::string("\x01\xF0", 2) + body, Status::damaged},       // restoration 15
        {std::string("\x01\x00\xFF\xFF\xFF\xFF", 6) + body, Status::damaged},
        {std::string("\x01", 1), Status::truncated},
        {std::string("\x01\x00\x12\x34", 4), Status::truncated},
    };
    for (const Case& c : cases) {
        const Decoded run = decode(1000, c.data);
        EXPECT_EQ(run.status, c.status) << pcr::decode::describe(run.status);
        EXPECT_TRUE(run.out.empty());
    }
    // 256 MiB at order 2: the same data under another memory size decodes
    // alike until the model would fill 1 MiB, which this entry never does.
    std::string large = text.data;
    large[0] = char(0xF1);
    large[1] = char(0x0F);
    const Decoded run = decode(text.size, large);
    EXPECT_EQ(run.status, Status::ok) << pcr::decode::describe(run.status);
    EXPECT_EQ(crcOf(run.out), text.crc);
}

// Noise under every parameter word ends, within its stated size, in a
// failure, never a hang.
TEST(PpmdDecoderTest, NoiseStops) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245 + 12345, uint8_t(seed >> 16); };
    for (uint16_t word : {0x0001, 0x0007, 0x000F, 0x100F, 0x0011, 0x1005}) {
        std::string noise = {char(word & 0xFF), char(word >> 8)};
        for (int i = 0; i < 3000; ++i) noise.push_back(char(next()));
        const Decoded run = decode(50000, noise, 4096);
        EXPECT_FALSE(run.finished) << std::hex << word;
        EXPECT_NE(run.status, Status::ok);
        EXPECT_LE(run.out.size(), 50000u);
    }
}

}  // namespace
