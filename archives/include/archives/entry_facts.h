// Everything an entry's header says of it, as its format reads it: for
// callers that go past the details of entry.h (the modern layer, decoders of
// the entries' data). ArchiveWalker::facts (walker.h) fills one in for the
// entry a walk stands on.
//
// Names stay bytes here, in the parts the header keeps them in; what they
// mean as text (their encoding, whether "\" separates folders) is told by the
// fields beside them, for the caller to apply.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pcr {

// How an entry's data is encrypted.
enum class Encryption : uint8_t {
    none,
    zipTraditional,  // ZIP general-purpose flag bit 0, the original stream cipher
    zipAes,          // WinZip AES (method 99 and the 9901h extra field); aesBits says its strength
    zipStrong,       // ZIP flag bit 6, a certificate-based strong encryption; not decoded
    arjGarbled,      // ARJ's garbled flag (01h)
};

// Which of the facts to fill in: a name and what a listing of names filters
// and shows (method, folder and encryption flags, name parts and their
// encoding), or everything. What only ZIP's central directory keeps (the
// host, the Unix mode, so whether an entry is a link) comes with `all`, and
// with `names` only for a name that holds a "\" (whether it separates
// folders depends on the host). The data's method (dataMethodNumber and
// dataMethodName) comes with `all`; `names` leaves it -1 and empty, but for
// a WinZip AES entry, whose field names it. With `names`, a plain name (see
// plainName) may come whole in nameBytes, folderBytes left empty, where the
// parts joined give the same bytes.
enum class FactsWanted : uint8_t { names, all };

// (Every field is reset by the formats' facts(): a field added here is added
// to resetFacts in archives/src/format.cpp too.)
struct EntryFacts {
    // ---- the method ---------------------------------------------------------
    // The method's number as the header keeps it: ZIP's 16-bit field (8
    // Deflate, 99 AES), the ARC, ZOO and ARJ method byte; -1 for LZH, whose
    // method is a text.
    int methodNumber = -1;
    // Its name: ZIP's from today's APPNOTE ("Stored", "Shrunk", "Reduce-1" to
    // "Reduce-4", "Imploded", "Deflate", "Deflate64", "BZIP2", "LZMA",
    // "Zstandard", "XZ", "PPMd", "AES", ...), ARC's ("Stored", "Packed",
    // "Squeezed", "crunched" (5, 6), "Crunched" (7, 8), "Squashed", "Crushed",
    // "Distilled"), the LZH identifier as stored ("-lh5-": bytes, which a
    // damaged header may fill with anything), ZOO's ("Stored", "LZW", "LZH"),
    // ARJ's ("Stored", "Compressed-1" to "Compressed-3", "Fastest"). Empty for
    // a number without a name.
    std::string methodName;
    // Under WinZip AES, the method of the data inside (from its 9901h field),
    // with its name; otherwise the same as methodNumber and methodName.
    int dataMethodNumber = -1;
    std::string dataMethodName;

    // ---- what the entry is ----------------------------------------------------
    bool isFolder = false;
    // A symbolic link: a ZIP entry whose Unix mode says so (its target is the
    // entry's data), an LZH entry stored as "name|target".
    bool isLink = false;
    bool isEncrypted = false;
    Encryption encryption = Encryption::none;
    uint16_t aesBits = 0;           // 128, 192 or 256 under zipAes
    uint8_t aesVersion = 0;         // 1 (AE-1: the CRC is kept) or 2 (AE-2: no CRC)
    uint16_t zipFlags = 0;          // ZIP's general-purpose flags, as the local header keeps them
    // What a password is checked or keyed with besides itself: under ZIP's
    // traditional encryption, the byte its 12-byte encryption header must end
    // with (the CRC's high byte, or the DOS time's where flag bit 3 puts the
    // CRC after the data); for an ARJ garbled entry, the header's password
    // modifier (the byte at offset 11).
    uint8_t passwordCheck = 0;

    // ---- sizes, check value and where the data lies (FactsWanted::all) --------
    // 64-bit sizes: ZIP's from Zip64 fields, the central directory or a data
    // descriptor where the local header leaves them; an LZH level-1 entry's
    // compressed size without the extended headers its field counts in.
    uint64_t original = 0;
    uint64_t compressed = 0;
    // False where a size is found nowhere (a ZIP entry whose sizes follow its
    // data with no central directory or descriptor to say them).
    bool sizesKnown = true;
    // The stored check value of the decoded data: crcBits 16 (ARC, LZH, ZOO)
    // or 32 (ZIP, ARJ); 0 where the header keeps none (an AE-2 entry).
    uint32_t crc = 0;
    uint8_t crcBits = 0;
    // The position (counted from 1) of the first byte of the entry's data.
    int64_t dataAt = 0;

    // ---- the name, in its parts -------------------------------------------------
    // Bytes as stored: the folder part where the header keeps it apart from
    // the name (LZH's folder header, ZOO's folder field; folder names
    // separated by "/"), else empty, and the name (ZIP, ARJ and LZH level-0
    // names hold their folders themselves). LZH's FFh separators are given as
    // "/", the one that ends the folder left off; a "\" stays as stored (see
    // backslashSeparates). The whole name is the folder, "/" where the folder
    // does not end with one, and the name; or the name alone.
    std::string folderBytes;
    std::string nameBytes;
    // A link's target, as stored (LZH's, after the "|"); empty for a ZIP link,
    // whose target is its data.
    std::string linkTarget;
    // The name is marked as UTF-8: ZIP flag bit 11, an LZH code-page header
    // (46h) of 65001.
    bool markedUtf8 = false;
    // A code page the header names for the name (LZH 46h); 0 where none does.
    uint32_t codePage = 0;
    // The name in Unicode where the header gives it so, already as UTF-8: ZIP's
    // Unicode Path field (7075h) whose CRC matches the name as stored; LZH's
    // UTF-16 name (44h) and folder (45h) headers, each where present.
    std::string unicodeFolder;
    std::string unicodeName;
    bool hasUnicodeFolder = false;
    bool hasUnicodeName = false;
    // "\" separates folders in the stored name: LZH names, and ZIP names
    // written on a DOS, OS/2 or Windows file system (version made by).
    bool backslashSeparates = false;
    // The system the entry was written on, as the format numbers it: ZIP's
    // version-made-by host (0 MS-DOS, 3 Unix, 10 NTFS, 19 OS X, ...), the LZH
    // OS byte ('M' MS-DOS, 'U' Unix, 'w' Windows, ...), ARJ's host OS, ZOO's
    // system id; -1 where it is not kept.
    int hostSystem = -1;

    // ---- mode and exact time, where stored (FactsWanted::all) ------------------
    // The Unix mode bits (type and permissions): ZIP's external attributes
    // written on Unix, LZH's Unix permission header (50h).
    bool hasUnixMode = false;
    uint32_t unixMode = 0;
    // The modification time in seconds since 1970 (UTC) and nanoseconds: ZIP's
    // extended time stamp (5455h) or NTFS time (000Ah), LZH's Unix time (level
    // 2 and 3 headers, or the 54h header) or Windows time (41h), ARJ's Unix
    // time stamp. Without it, the DOS stamp of the entry details is all there is.
    bool hasExactTime = false;
    int64_t modified = 0;
    uint32_t modifiedNanos = 0;
};

// True when `s` is plain ASCII without a backslash: a name that reads the
// same in every encoding and on every system. Sixteen bytes at a time, as
// names mostly are so, the last sixteen taken together even where they
// overlap the ones before; a shorter name in two words of eight that may
// overlap.
[[gnu::hot]] inline bool plainName(std::string_view s) {
    using Lanes = signed char __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = sizeof(Lanes);
    const auto plain16 = [&s](std::size_t at) {
        Lanes v;
        std::memcpy(&v, s.data() + at, sizeof v);
        const Lanes hit = (v < 0) | (v == '\\');
        uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        return (halves[0] | halves[1]) == 0;
    };
    if (s.size() >= kLanes) {
        for (std::size_t i = 0; i + kLanes < s.size(); i += kLanes)
            if (!plain16(i)) return false;
        return plain16(s.size() - kLanes);
    }
    constexpr uint64_t kHigh = 0x8080808080808080u, kOnes = 0x0101010101010101u, kBackslashes = kOnes * '\\';
    const auto plain8 = [&s](std::size_t at) {
        uint64_t w;
        std::memcpy(&w, s.data() + at, sizeof w);
        const uint64_t x = w ^ kBackslashes;  // a zero byte where a backslash was
        return ((w | ((x - kOnes) & ~x)) & kHigh) == 0;
    };
    if (s.size() >= 8) return plain8(0) && plain8(s.size() - 8);
    for (const char c : s)
        if (uint8_t(c) >= 0x80 || c == '\\') return false;
    return true;
}

}  // namespace pcr
