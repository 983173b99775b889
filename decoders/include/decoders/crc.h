// The check values the formats keep of an entry's decoded data: CRC-16 (ARC,
// PAK, LZH, ZOO: polynomial A001h, reflected, starting from 0) and CRC-32
// (ZIP, ARJ: polynomial EDB88320h, reflected, starting from and ended with
// FFFFFFFFh). Each takes the value so far, so that data may come in pieces:
// start from 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcr::decode {

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n);
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t n);

}  // namespace pcr::decode
