#include "decoders/crc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pcr::decode::crc16;
using pcr::decode::crc32;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The check values of the two CRCs' catalogues, over "123456789".
TEST(CrcTest, KnownCheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16(0, bytes(check), check.size()), 0xBB3D);
    EXPECT_EQ(crc32(0, bytes(check), check.size()), 0xCBF43926u);
    EXPECT_EQ(crc16(0, nullptr, 0), 0);
}

// Data in pieces of every split gives the value of the whole, across the
// eight-byte steps and their tails.
TEST(CrcTest, PiecesGiveTheWhole) {
    std::string data;
    for (int i = 0; i < 300; ++i) data += char(i * 37 + 11);
    const uint16_t whole16 = crc16(0, bytes(data), data.size());
    const uint32_t whole32 = crc32(0, bytes(data), data.size());
    uint16_t slow = 0;
    for (char c : data) slow = crc16(slow, reinterpret_cast<const uint8_t*>(&c), 1);
    EXPECT_EQ(slow, whole16);
    for (size_t split = 0; split <= data.size(); split += 7) {
        EXPECT_EQ(crc16(crc16(0, bytes(data), split), bytes(data) + split, data.size() - split), whole16) << split;
        EXPECT_EQ(crc32(crc32(0, bytes(data), split), bytes(data) + split, data.size() - split), whole32) << split;
    }
}

}  // namespace
