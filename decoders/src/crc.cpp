#include "decoders/crc.h"

#include <array>

#include <zlib.h>

namespace pcr::decode {
namespace {

// Eight tables: eight bytes a step (slicing by eight).
using Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        t[0][n] = uint16_t(c);
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < 8; ++k) t[k][n] = uint16_t((t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF]);
    return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n) {
    uint32_t c = crc;
    while (n >= 8) {
        c = kTables[7][(data[0] ^ c) & 0xFF] ^ kTables[6][(data[1] ^ (c >> 8)) & 0xFF] ^ kTables[5][data[2]] ^
            kTables[4][data[3]] ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^
            kTables[0][data[7]];
        data += 8;
        n -= 8;
    }
    while (n-- > 0) c = kTables[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    return uint16_t(c);
}

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n) {
    // zlib's takes at most 4 GiB less one at a time.
    while (n > 0) {
        const uInt piece = n > 0x40000000 ? 0x40000000 : uInt(n);
        crc = uint32_t(::crc32(crc, data, piece));
        data += piece;
        n -= piece;
    }
    return crc;
}

}  // namespace pcr::decode
