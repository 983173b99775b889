// One descriptor per archive format: everything the reader and the entry
// details need to know of a format, chosen once by the archive's kind. Each
// format's descriptor lives in formats/<format>.cpp, with its header layout.
//
// What differs between the formats, in short:
//
//   kind  format   first header test   later header test    next header
//   1     ARC/PAK  1A, method not 0    the same             P + 25 or 29 + size
//   2     LZH      "-" at 2            "-" at 2, length     P + header length + size
//   3     ZIP      50 4B 03 04         the same             P + 30 + name + extra + size
//                                                           (+ data descriptor)
//   4     ZOO      magic at 20 of the  none; an entry with  the next entry's offset + 1
//                  archive header      next 0 ends the walk
//   5     ARJ      60 EA               60 EA, size not 0    past the extended headers
//                                                           + size
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file_access.h"

namespace pcr::archive {

// Header bytes: the 128-byte copy kept in the saved record, or more of the
// same header where a name runs past the copy. Fields past their end read 0.
using Header = std::string_view;

// A format's own state for one open archive (ZIP's central directory, the
// entries a ZOO chain has visited). Made when the archive is opened.
class FormatState {
public:
    virtual ~FormatState() = default;
};

// What a step may reach beyond the header copy.
struct Step {
    ArchiveFile& file;   // the open archive, read through the file layer
    FormatState* state;  // the format's state for this archive, or null
};

// The position a walk cannot go to: it ends there.
inline constexpr int64_t kNoPosition = 0;

// Where an entry's name lies in its header bytes.
struct NameParts {
    std::string_view folder;  // a folder kept apart from the name (LZH), as stored
    std::string_view file;    // the name, or all of it
    size_t needed = 0;        // with NeedMore: how many header bytes the lookup needs
};

enum class NameLookup {
    Found,     // the parts above
    NoName,    // the header names no entry (ARJ's archive header, a ZOO entry deleted)
    NeedMore,  // the name runs past the bytes given: read `needed` bytes and look
               // again; meanwhile the parts hold what the bytes given hold of it
};

// Offsets of the detail fields every format keeps: 32-bit sizes, DOS date and
// time words.
struct DetailFields {
    size_t uncompressed, compressed, date, time;
};

struct Format {
    int16_t kind;

    // ---- walking -------------------------------------------------------
    // The test of the block at position 1, and of each block after it.
    bool (*passesFirstTest)(Header first);
    bool (*passesLaterTest)(Header h);
    // Where the first entry lies when it is not the first header (ZOO: from
    // the archive header); null when it is.
    int64_t (*firstEntry)(Header archiveHeader);
    // True for a header that passes the test but closes the walk (ZOO's last
    // directory entry); null when no header does.
    bool (*closesWalk)(Header h);
    // Fills the header copy in where the header leaves fields to other parts
    // of the file (ZIP); null when nothing needs it. May move the file position.
    void (*complete)(const Step& step, int64_t at, std::string& header);
    // Where the header after the one at `at` starts, worked out without
    // wrapping; kNoPosition when nothing says. May move the file position.
    int64_t (*nextPosition)(const Step& step, int64_t at, Header h);
    // True when the walk may go from `from` to `next`: by default only forward.
    // ZOO follows its chain wherever it leads and ends it at a loop instead.
    bool (*mayVisit)(const Step& step, int64_t from, int64_t next);
    // The format's state for a newly opened archive; null when it keeps none.
    std::unique_ptr<FormatState> (*newState)();

    // ---- names ---------------------------------------------------------
    NameLookup (*name)(Header h, NameParts& parts);

    // ---- details -------------------------------------------------------
    DetailFields fields;
    // True when the entry is stored whole, so that its uncompressed size is its
    // compressed size (ARC's short header, which has no uncompressed-size
    // field); null when never.
    bool (*storedWhole)(Header h);
    // A Unix time stamp kept in place of the DOS date and time; null when the
    // format keeps none.
    bool (*unixTime)(Header h, uint32_t& seconds);
    // The method text for EntryMethod, written over a 12-blank string.
    void (*method)(Header h, std::string& text);
    // The 16-bit CRC, unsigned; false when the header holds none. Null for
    // formats that keep a 32-bit CRC instead.
    bool (*crc16)(Header h, int32_t& crc);
    // Offset of the 32-bit CRC; 0 for formats that keep a 16-bit one.
    size_t crc32At;
};

// A 13-byte name field as ARC and ZOO keep it: the bytes before its NUL, or
// 12 of them when it has none.
inline std::string_view shortNameField(Header h, size_t at) {
    constexpr size_t kSpan = 13, kUnended = 12;
    const std::string_view field = h.substr(std::min(at, h.size()), kSpan);
    const size_t nul = field.find('\0');
    return field.substr(0, nul == std::string_view::npos ? kUnended : nul);
}

// The descriptor of a kind (1 to 5); null for any other value.
const Format* formatOf(int16_t kind);

// The descriptor chosen by a name's last three bytes ("ARC", "PAK", "LZH",
// "ZIP", "ZOO", "ARJ"); null for anything else.
const Format* formatFromName(std::string_view name);

// The formats' descriptors, one in each file of formats/.
extern const Format kArcFormat;
extern const Format kLzhFormat;
extern const Format kZipFormat;
extern const Format kZooFormat;
extern const Format kArjFormat;

// The shared step rule: a walk moves strictly forward, inside the positions
// the file layer can reach.
bool movesForward(const Step& step, int64_t from, int64_t next);

}  // namespace pcr::archive
