// What the modern layer reads from an entry's header copy and from the
// archive's bytes beyond what the archive routines report: method names,
// folder and encryption flags, names in UTF-8, and an archive's kind by its
// content.
//
// All of it works on byte strings; fields past a string's end read as 0, so
// nothing here reads outside what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pcr::modern::facts {

// Little-endian fields of a byte string; 0 past its end.
inline uint32_t u8(std::string_view s, size_t at) { return at < s.size() ? uint8_t(s[at]) : 0; }
inline uint32_t u16(std::string_view s, size_t at) { return u8(s, at) | u8(s, at + 1) << 8; }
inline uint32_t u32(std::string_view s, size_t at) { return u16(s, at) | u16(s, at + 2) << 16; }
inline uint64_t u64(std::string_view s, size_t at) { return u32(s, at) | uint64_t(u32(s, at + 4)) << 32; }

// The kind (1 ARC/PAK, 2 LZH, 3 ZIP, 4 ZOO, 5 ARJ) an extension of the last
// component of `name` stands for, letter case aside; 0 for any other.
int16_t kindFromExtension(std::string_view name);

// The kind whose signature the first bytes of a file carry; 0 for none.
// ZIP: a local header or an end-of-central-directory record at 0; ZOO: its
// magic at 20; ARJ: 60 EA with a plausible header size; LZH: "-lh?-",
// "-lz?-" or "-pm?-" at 2 with a header level of 0 to 3; ARC and PAK: 1A and
// a method of 1 to 11 or 20 to 39.
int16_t kindFromContent(std::string_view head);

// The method: its name and number, and the two flags, from the header copy.
struct Method {
    std::string_view name;  // "" for a number without a name; LZH: a view of the header
    int number = -1;        // -1 where the format keeps a text, not a number (LZH)
};
Method methodOf(int16_t kind, std::string_view header);
bool isFolder(int16_t kind, std::string_view header, std::string_view name);
bool isEncrypted(int16_t kind, std::string_view header);

// UTF-8 helpers.
bool isUtf8(std::string_view s);
std::string cp437ToUtf8(std::string_view bytes);
std::string utf16leToUtf8(std::string_view bytes);
// The bytes as UTF-8 when they are valid UTF-8, else as code page 437.
std::string utf8OrCp437(std::string_view bytes);
// The same into `out`, which keeps its storage.
void assignUtf8OrCp437(std::string& out, std::string_view bytes);

// CRC-32 (the ZIP polynomial, reflected, 0xEDB88320).
uint32_t crc32(std::string_view bytes);

// ZIP: the Unicode Path extra field (ID 7075h: version 1, the CRC-32 of the
// name as stored, the name in UTF-8) among `extra`, when its CRC matches
// `stored` and it holds valid UTF-8.
std::optional<std::string> zipUnicodePath(std::string_view extra, std::string_view stored);

// ZIP: where a Unicode Path field may lie among extra fields of `length`
// bytes, of which the first `visible` bytes are at hand: nowhere, among
// them, or (maybe) past them (a field header not wholly at hand, or a
// Unicode Path field cut off). One pass over the fields at hand.
enum class ZipExtraScan { none, visible, pastVisible };
ZipExtraScan zipExtraScan(std::string_view visible, size_t length);

// What the extended headers of an LZH header of levels 1 to 3 say, from one
// pass over their chain in `header` (the whole header, as far as it was read).
struct LzhExtended {
    // The chain ends within `header` (else the rest is as far as it goes).
    bool whole = false;
    // Level 1: the bytes the extended headers take after the basic header,
    // which the compressed-size field counts with the data.
    uint64_t level1Length = 0;
    // The name in UTF-8 from a UTF-16 name header (44h) behind the UTF-16
    // folder (45h) or else the folder of type 02h; nothing without a UTF-16 name.
    std::optional<std::string> unicodeName;
    // A code-page header (46h) says the names are in UTF-8 (65001).
    bool namesAreUtf8 = false;
};
LzhExtended lzhExtended(std::string_view header);

}  // namespace pcr::modern::facts
