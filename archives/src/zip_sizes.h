// True sizes and CRCs of ZIP entries whose local headers leave them out: those
// written with a data descriptor (general-purpose flag bit 3), whose local
// fields hold 0, and Zip64 entries, whose local fields hold FFFFFFFFh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcr::detail {

class ZipSizes {
public:
    // Forgets the central directory of the previous archive.
    void reset();

    // Writes the entry's true CRC (14), compressed size (18) and original size
    // (22) into the header block of the local header at position `at`:
    // - flag bit 3: from the entry's central-directory record (matched by the
    //   local header's offset), or else from the data descriptor found after the
    //   data; with neither, the compressed size becomes FFFFFFFFh, so that the
    //   walk ends after this entry;
    // - a size of FFFFFFFFh: from the Zip64 extra field (ID 0001h).
    // A size that does not fit 32 bits stays FFFFFFFFh. Moves the file position.
    void complete(uint16_t handle, int32_t at, std::string& block);

    // Where the next header after the completed header `h` at `at` starts: past
    // the data and, with flag bit 3, past the data descriptor (with or without
    // its signature, with 32- or 64-bit sizes). Moves the file position.
    static int64_t entryEnd(uint16_t handle, int32_t at, const std::string& h);

private:
    struct Record {
        uint32_t offset;  // of the local header, from the start of the file
        uint32_t crc;
        uint32_t compressed;
        uint32_t original;
    };

    void load(uint16_t handle, int32_t knownPosition);
    bool lookup(uint16_t handle, int32_t at, Record& found);

    bool loaded_ = false;
    std::vector<Record> records_;  // sorted by offset
};

}  // namespace pcr::detail
