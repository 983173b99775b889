// Archives built byte by byte in the tests: a little-endian builder, the
// CRCs the formats keep, and one helper per format for the headers the reader
// walks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace archive_bytes {

// Little-endian fields written over bytes already there (a header copy, a
// header built before its sizes were known).
inline void put8(std::string& s, size_t at, uint32_t v) { s[at] = char(v); }
inline void put16(std::string& s, size_t at, uint32_t v) {
    put8(s, at, v);
    put8(s, at + 1, v >> 8);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v);
    put16(s, at + 2, v >> 16);
}

// Little-endian byte builder for archives made in the tests.
struct Bytes {
    std::string s;
    Bytes& u8(uint32_t v) { s.push_back(char(v)); return *this; }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(const std::string& t) { s += t; return *this; }
    // t, then NULs up to `width` bytes (t is cut to width).
    Bytes& field(const std::string& t, size_t width) {
        s += t.substr(0, width);
        s.append(width - std::min(width, t.size()), '\0');
        return *this;
    }
    Bytes& fill(size_t n, char c = 'd') { s.append(n, c); return *this; }
    void put32(size_t at, uint32_t v) { archive_bytes::put32(s, at, v); }
    void put16(size_t at, uint32_t v) { archive_bytes::put16(s, at, v); }
    size_t size() const { return s.size(); }
};

// CRC-16 (polynomial A001h, reflected, from 0) and CRC-32 (EDB88320h,
// reflected), as LZH headers of levels 2 and 3 and ARJ basic headers keep them.
inline uint16_t crc16(const std::string& bytes) {
    uint32_t crc = 0;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return uint16_t(crc);
}
inline uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A program's code in front of an archive: "MZ", then bytes that hold no
// header of any kind.
inline std::string programStub(size_t size) {
    std::string s = "MZ";
    for (size_t k = s.size(); k < size; ++k) s.push_back(char("\x90\xB4\x09\xCD\x21\x00\x4C"[k % 7]));
    return s.substr(0, size);
}

// ARC/PAK: 29-byte header (25 when the method byte is 1), then the data.
inline void arcEntry(Bytes& b, const std::string& name, uint32_t size, uint8_t method = 2) {
    b.u8(0x1A).u8(method).field(name, 13).u32(size).u16(0x5A21).u16(0x6000).u16(0xBEEF);
    if (method != 1) b.u32(size);
    b.fill(size);
}

// LZH level 0: byte 0 is the header length - 2; name length at 21, name at 22.
inline void lzhEntry(Bytes& b, const std::string& name, uint32_t size) {
    b.u8(uint32_t(22 + name.size())).u8(0).raw("-lh0-").u32(size).u32(size).u32(0x5A216000).u8(0x20).u8(0);
    b.u8(uint32_t(name.size())).raw(name).u16(0x1234).fill(size);
}

// LZH level 0 or 1 header with the given method and name field (any bytes),
// its checksum filled in; level 1 adds the OS byte and ends the base header
// with an extended-header size of 0. `size` bytes of data follow.
inline void lzhHeader(Bytes& b, int level, const std::string& method, const std::string& nameField, uint32_t size) {
    const size_t start = b.size();
    b.u8(0).u8(0).raw(method).u32(size).u32(size).u32(0x5A216000).u8(0x20).u8(uint32_t(level));
    b.u8(uint32_t(nameField.size())).raw(nameField).u16(0x1234);
    if (level == 1) b.u8('U').u16(0);
    b.s[start] = char(b.size() - start - 2);
    uint32_t sum = 0;
    for (size_t k = start + 2; k < b.size(); ++k) sum += uint8_t(b.s[k]);
    b.s[start + 1] = char(sum);
    b.fill(size);
}

// ZIP local file header.
inline void zipEntry(Bytes& b, const std::string& name, uint32_t size, uint16_t extra = 0) {
    b.u32(0x04034B50).u16(10).u16(0).u16(0).u16(0x6000).u16(0x5A21).u32(0xCAFEF00D).u32(size).u32(size);
    b.u16(uint32_t(name.size())).u16(extra).raw(name).fill(extra, 'x').fill(size);
}

inline void zipCentralDirectory(Bytes& b) { b.u32(0x02014B50).fill(42, '\0').u32(0x06054B50).fill(18, '\0'); }

// A ZIP entry as streaming writers make it: flag bit 3, zeros in the local CRC
// and size fields, the data, then a data descriptor (with or without its
// signature). What the central directory needs of it is kept.
struct StreamedEntry {
    std::string name;
    std::string data;
    uint32_t crc = 0;
    bool signature = true;
    uint32_t offset = 0;
};
inline void zipStreamed(Bytes& b, StreamedEntry& e) {
    e.offset = uint32_t(b.size());
    b.u32(0x04034B50).u16(20).u16(8).u16(0).u16(0x6000).u16(0x5A21).u32(0).u32(0).u32(0);
    b.u16(uint32_t(e.name.size())).u16(0).raw(e.name).raw(e.data);
    if (e.signature) b.u32(0x08074B50);
    b.u32(e.crc).u32(uint32_t(e.data.size())).u32(uint32_t(e.data.size()));
}
// The central directory of `entries`, in their order, each record with
// `comment` (a long one makes the directory large), then the end record; the
// entry counts there are the low 16 bits of the number of entries.
inline void zipDirectory(Bytes& b, const std::vector<StreamedEntry>& entries, const std::string& comment = "") {
    const size_t start = b.size();
    for (const auto& e : entries) {
        b.u32(0x02014B50).u16(20).u16(20).u16(8).u16(0).u16(0x6000).u16(0x5A21).u32(e.crc);
        b.u32(uint32_t(e.data.size())).u32(uint32_t(e.data.size())).u16(uint32_t(e.name.size())).u16(0);
        b.u16(uint32_t(comment.size())).u16(0).u16(0).u32(0).u32(e.offset).raw(e.name).raw(comment);
    }
    const size_t size = b.size() - start;
    b.u32(0x06054B50).u16(0).u16(0).u16(uint32_t(entries.size())).u16(uint32_t(entries.size()));
    b.u32(uint32_t(size)).u32(uint32_t(start)).u16(0);
}

// A Zip64 local header: both size fields FFFFFFFFh, the 64-bit sizes (original
// first) in an extra field of ID 0001h; `data` bytes of data follow.
inline void zip64Entry(Bytes& b, const std::string& name, uint64_t original, uint64_t compressed, size_t data) {
    b.u32(0x04034B50).u16(45).u16(0).u16(0).u16(0x6000).u16(0x5A21).u32(0xC0FFEE).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    b.u16(uint32_t(name.size())).u16(4 + 4 + 20).raw(name);
    b.u16(0x7075).u16(0);  // another extra field first
    b.u16(0x0001).u16(20).u32(uint32_t(original)).u32(uint32_t(original >> 32));
    b.u32(uint32_t(compressed)).u32(uint32_t(compressed >> 32)).u32(0);
    b.fill(data);
}

// LZH levels 2 and 3: a base header (26 or 32 bytes) ending with the size of
// the first extended header; each extended header is a type byte, its data and
// the next one's size (16 bits at level 2, 32 at level 3). The header length
// (16 bits at 0 for level 2; 32 bits at 24 for level 3, where the value at 0
// is 4) counts them all. `size` bytes of data follow.
using Extended = std::vector<std::pair<uint8_t, std::string>>;
inline void lzhExtended(Bytes& b, int level, const Extended& ext, uint32_t size, uint16_t crc = 0x8123,
                        const std::string& method = "-lh0-", char os = 'U') {
    const size_t start = b.size();
    const size_t width = level == 2 ? 2 : 4;
    auto sizeField = [&](uint32_t v) { width == 2 ? b.u16(v) : b.u32(v); };
    b.u16(level == 2 ? 0 : 4).raw(method).u32(size).u32(size).u32(1704164645).u8(0x20).u8(uint32_t(level));
    b.u16(crc).u8(uint8_t(os));
    if (level == 3) b.u32(0);
    sizeField(ext.empty() ? 0 : uint32_t(1 + ext[0].second.size() + width));
    for (size_t k = 0; k < ext.size(); ++k) {
        b.u8(ext[k].first).raw(ext[k].second);
        sizeField(k + 1 < ext.size() ? uint32_t(1 + ext[k + 1].second.size() + width) : 0);
    }
    if (level == 2) b.put16(start, uint32_t(b.size() - start));
    if (level == 3) b.put32(start + 24, uint32_t(b.size() - start));
    b.fill(size);
}

// Writes the header's own CRC into the extended header of type 00h of the
// level 2 header at `start` (`length` bytes long), whose data starts with it:
// the CRC of the header with those two bytes 0.
inline void lzhSealHeader(Bytes& b, size_t start, size_t length) {
    size_t field = start + 24;
    for (;;) {
        const uint32_t size = uint8_t(b.s[field]) | uint8_t(b.s[field + 1]) << 8;
        if (size == 0) return;
        if (b.s[field + 2] == 0) {
            b.put16(field + 3, 0);
            b.put16(field + 3, crc16(b.s.substr(start, length)));
            return;
        }
        field += size;
    }
}

// ARJ header: basic header from offset 4 (first-header size, then the fields
// up to the name), name, comment, CRC, the extended headers (16-bit size, that
// many bytes, CRC) and a size of 0 that ends them, then the data.
inline void arjHeader(Bytes& b, const std::string& name, uint8_t fileType, uint32_t size, uint8_t firstSize = 30,
               uint32_t at16 = 0, const std::vector<std::string>& extended = {}, const std::string& comment = "") {
    Bytes basic;
    basic.u8(firstSize).u8(11).u8(1).u8(2).u8(0).u8(0).u8(fileType).u8(0).u32(0x6B203894);
    basic.u32(fileType == 2 ? at16 : size).u32(size).u32(0).u16(0).u16(0x1A4).u16(0);
    basic.fill(size_t(firstSize) - 30, '\0');
    basic.raw(name).u8(0).raw(comment).u8(0);
    b.u8(0x60).u8(0xEA).u16(uint32_t(basic.size())).raw(basic.s).u32(crc32(basic.s));
    for (const std::string& e : extended) b.u16(uint32_t(e.size())).raw(e).u32(0x9ABCDEF0);
    b.u16(0);
    if (fileType != 2) b.fill(size);
}
inline void arjEnd(Bytes& b) { b.u8(0x60).u8(0xEA).u16(0); }

// ZOO: archive header, then directory entries of 56 bytes chained by their
// next pointers; the chain ends with an entry whose next pointer is 0.
struct ZooEntry {
    std::string name;
    bool deleted = false;
};
constexpr uint32_t kZooFirst = 48;
constexpr uint32_t kZooEntrySize = 56;
// The archive header, its first entry at kZooFirst, and the bytes up to it.
inline void zooHeader(Bytes& b) {
    b.field("ZOO 2.10 Archive.\x1A", 20).u32(0xFDC4A7DC).u32(kZooFirst).u32(uint32_t(-int32_t(kZooFirst)));
    b.u8(2).u8(1).u8(1).u32(0).u16(0).u8(0).u16(0);
    b.fill(kZooFirst - b.size(), '\0');
}
// A directory entry of 10 bytes of data, whose next pointer is `next`.
inline void zooEntry(Bytes& b, const std::string& name, uint32_t next, bool deleted = false) {
    b.u32(0xFDC4A7DC).u8(1).u8(0).u32(next).u32(0).u16(0x5A21).u16(0x6000).u16(0);
    b.u32(10).u32(10).u8(1).u8(0).u8(deleted ? 1 : 0).u8(0).u32(0).u16(0);
    b.field(name, 13).fill(5, '\0');
}
// The entry that ends the chain.
inline void zooEnd(Bytes& b) { b.u32(0xFDC4A7DC).u8(1).u8(0).u32(0).fill(kZooEntrySize - 10, '\0'); }
// Entries side by side from kZooFirst; unless `terminate`, the last one's next
// pointer leads 1000 bytes past the file's end.
inline Bytes zooArchive(const std::vector<ZooEntry>& entries, bool terminate = true) {
    Bytes b;
    zooHeader(b);
    for (size_t k = 0; k < entries.size(); ++k) {
        bool last = k + 1 == entries.size();
        uint32_t next = kZooFirst + uint32_t(k + 1) * kZooEntrySize + (last && !terminate ? 1000 : 0);
        zooEntry(b, entries[k].name, next, entries[k].deleted);
    }
    if (terminate) zooEnd(b);
    return b;
}
// Two entries, the second one's directory entry at `second`, filler bytes
// between them.
inline Bytes zooTwoApart(const std::string& first, const std::string& other, uint32_t second) {
    Bytes b;
    zooHeader(b);
    zooEntry(b, first, second);
    b.fill(second - b.size(), 'z');
    zooEntry(b, other, second + kZooEntrySize);
    zooEnd(b);
    return b;
}
// Offset of the next pointer of directory entry k.
inline size_t zooNextField(size_t k) { return kZooFirst + k * kZooEntrySize + 6; }

}  // namespace archive_bytes
