/*
 * Reads facts out of an archive entry's raw header bytes for five archive kinds: the kind that a
 * file name or a file's first bytes point to, the method's number and name, whether the entry is a
 * folder or encrypted, and its name as UTF-8. Each function takes the header as a string_view and
 * reads fields at fixed offsets through u8, u16 and u32. Names that are not valid UTF-8 are read
 * as code page 437. A ZIP Unicode Path field is used only when its CRC-32 matches the stored name.
 * LZH names come from the chain of extended headers: UTF-16 name and folder parts, a code-page
 * mark, or a byte folder. The only state shared between calls is the CRC table, which is built
 * once.
 */
#include "archive_facts.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archives/archives.h"
#include "pc/cp437.h"

namespace pcr::modern::facts {
namespace {

// Kind numbers returned by kindFromExtension and kindFromContent and switched on by the other
// functions; a program that may hold an archive gets pcr::kArchiveInProgram instead.
constexpr int16_t kArc = 1, kLzh = 2, kZip = 3, kZoo = 4, kArj = 5;

// ZIP local file header.
constexpr size_t kZipFlags = 6, kZipMethod = 8;
constexpr uint32_t kZipEncryptedFlag = 0x0001;
// Info-ZIP Unicode Path extra field: a version byte of 1, then the CRC-32 of the stored name, then
// the UTF-8 name.
constexpr uint32_t kZipUnicodePathId = 0x7075;
constexpr uint32_t kZipUnicodePathVersion = 1;
// ARC and PAK.
constexpr size_t kArcMethod = 1;
// LZH.
constexpr size_t kLzhMethod = 2, kLzhLevel = 20;
// LZH extended-header types for a UTF-16 name, a UTF-16 folder and a code page, and for a folder
// in bytes with 0xFF between its parts; 65001 is the Windows code page for UTF-8.
constexpr uint8_t kLzhUtf16Name = 0x44, kLzhUtf16Folder = 0x45, kLzhCodePage = 0x46;
constexpr uint8_t kLzhFolder = 0x02;
constexpr uint32_t kUtf8CodePage = 65001;
// ZOO.
constexpr size_t kZooMagicAt = 20, kZooMethod = 5;
constexpr uint32_t kZooMagic = 0xFDC4A7DC;
// ARJ.
constexpr size_t kArjBasicSize = 2, kArjFlags = 8, kArjMethod = 9, kArjFileType = 10;
constexpr uint32_t kArjGarbled = 0x01, kArjFolderType = 3;
// The largest ARJ basic-header size that detection accepts; a size of 0 is refused as well.
constexpr uint32_t kArjLongestBasicHeader = 2600;

// A damaged chain of extended headers may lead anywhere: none is followed
// over more than this many headers.
constexpr int kMostSteps = 100000;

// ':' counts as a separator too, so a drive prefix such as "C:" is never taken as part of the last
// name.
bool isPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// ASCII-only lowercasing that does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Encodes a code point as one to four bytes without range checks; U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The extended headers of an LZH header, each as its type and data, from the
// size field at `sizeField` (`Width` bytes). False when the chain runs past
// the bytes given or is damaged before its end.
template <size_t Width, typename Visit>
[[gnu::hot]] bool forEachExtended(std::string_view h, size_t sizeField, const Visit& visit) {
    // Each header's size covers its type byte, its data and the next size field. With Width 2, a
    // size of 5 at offset 24 puts the type at 26, two data bytes at 27–28, and the next size field
    // at 26 + 5 − 2 = 29.
    const auto* bytes = reinterpret_cast<const uint8_t*>(h.data());
    for (int n = 0; n < kMostSteps; ++n) {
        // The size field itself must lie inside the bytes given.
        if (sizeField > h.size() || h.size() - sizeField < Width) return false;
        uint64_t size = uint64_t(bytes[sizeField]) | uint64_t(bytes[sizeField + 1]) << 8;
        if constexpr (Width == 4) size |= uint64_t(bytes[sizeField + 2]) << 16 | uint64_t(bytes[sizeField + 3]) << 24;
        // A size of 0 is the normal end of the chain.
        if (size == 0) return true;
        if (size < 1 + Width) return false;
        const size_t start = sizeField + Width;
        // The whole header, including the next size field, must lie inside h, so the next step's
        // offset never passes its end.
        if (size > h.size() - start) return false;
        visit(bytes[start], std::string_view(h.data() + start + 1, size_t(size) - 1 - Width));
        sizeField = start + size_t(size) - Width;
    }
    return false;
}

// Byte 20 holds the header level; a value above 3 is read as level 0, which has no chain to walk.
[[gnu::hot]] int lzhLevel(std::string_view h) {
    const uint32_t level = u8(h, kLzhLevel);
    return level <= 3 ? int(level) : 0;
}

template <typename Visit>
[[gnu::hot]] bool lzhChain(std::string_view h, const Visit& visit) {
    // In level 1 the chain starts at the offset held in byte 0; level 2 starts at offset 24 and
    // level 3 at offset 28, with 4-byte sizes. Level 0 always counts as whole.
    switch (lzhLevel(h)) {
        case 1: return forEachExtended<2>(h, u8(h, 0), visit);
        case 2: return forEachExtended<2>(h, 24, visit);
        case 3: return forEachExtended<4>(h, 28, visit);
        default: return true;
    }
}

}  // namespace

int16_t kindFromExtension(std::string_view name) {
    // base() of the reverse match points just past the last separator, or at 0 when there is none.
    // "C:\DOS\X.ZIP" leaves "X.ZIP", whose extension "zip" gives kZip.
    const size_t separator = size_t(std::find_if(name.rbegin(), name.rend(), isPathSeparator).base() - name.begin());
    const std::string_view last = name.substr(separator);
    const size_t dot = last.rfind('.');
    // A name with no dot in its last part gives 0 (no kind). ".zip" still counts, because the
    // extension is whatever follows the last dot.
    if (dot == std::string_view::npos) return 0;
    std::string ext(last.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), lower);
    if (ext == "arc" || ext == "pak") return kArc;
    if (ext == "lzh") return kLzh;
    if (ext == "zip") return kZip;
    if (ext == "zoo") return kZoo;
    if (ext == "arj") return kArj;
    if (ext == "exe" || ext == "com") return pcr::kArchiveInProgram;
    return 0;
}

int16_t kindFromContent(std::string_view head) {
    // Checks run from the most specific marks to the loosest, and a program's "MZ" header wins
    // over all of them.
    if (head.substr(0, 2) == "MZ") return pcr::kArchiveInProgram;  // a DOS or Windows program
    // A local file header, or the end-of-central-directory record that an empty ZIP archive starts
    // with.
    if (head.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
        head.substr(0, 4) == std::string_view("PK\x05\x06", 4))
        return kZip;
    if (u32(head, kZooMagicAt) == kZooMagic) return kZoo;
    // ARJ's two id bytes, followed by a basic-header size between 1 and kArjLongestBasicHeader.
    if (u8(head, 0) == 0x60 && u8(head, 1) == 0xEA && u16(head, kArjBasicSize) != 0 &&
        u16(head, kArjBasicSize) <= kArjLongestBasicHeader)
        return kArj;
    // A method id such as "-lh5-" at offset 2 and a level of at most 3. The size test (more than
    // 20 bytes) also covers head[6].
    if (head.size() > kLzhLevel && head[2] == '-' && head[6] == '-' && u8(head, kLzhLevel) <= 3) {
        const std::string_view id = head.substr(3, 2);
        if (id == "lh" || id == "lz" || id == "pm") return kLzh;
    }
    // ARC is tested last because it has only a 0x1A marker byte and a method byte to go on; the
    // method must fall in 1–11 or 20–39.
    const uint32_t arcMethod = u8(head, kArcMethod);
    if (u8(head, 0) == 0x1A && head.size() >= 2 &&
        ((arcMethod >= 1 && arcMethod <= 11) || (arcMethod >= 20 && arcMethod <= 39)))
        return kArc;
    return 0;
}

// Gives the method's number and, where one is known, its name; an unknown number leaves the name
// empty. LZH sets only the name, taken from the id in the header.
[[gnu::hot]] Method methodOf(int16_t kind, std::string_view h) {
    using namespace std::string_view_literals;  // names with their lengths: no strlen() an entry
    Method m;
    switch (kind) {
        case kArc: {
            static constexpr std::array<std::string_view, 12> kNames = {
                "",         "Stored",   "Stored",   "Packed",   "Squeezed", "crunched",
                "crunched", "Crunched", "Crunched", "Squashed", "Crushed",  "Distilled"};
            // Methods 1 and 2 share the name "Stored", and method 0 maps to the empty name.
            m.number = int(u8(h, kArcMethod));
            if (size_t(m.number) < kNames.size()) m.name = kNames[size_t(m.number)];
            break;
        }
        case kLzh: {
            // The identifier is the method's name: "-lh5-", "-lhd-" (a folder), ...
            m.name = h.substr(std::min(kLzhMethod, h.size()), 5);
            break;
        }
        case kZip: {
            // Today's APPNOTE; the numbers left out are reserved.
            m.number = int(u16(h, kZipMethod));
            switch (m.number) {
                case 0: m.name = "Stored"sv; break;
                case 1: m.name = "Shrunk"sv; break;
                case 2: m.name = "Reduced-1"sv; break;
                case 3: m.name = "Reduced-2"sv; break;
                case 4: m.name = "Reduced-3"sv; break;
                case 5: m.name = "Reduced-4"sv; break;
                case 6: m.name = "Imploded"sv; break;
                case 7: m.name = "Tokenized"sv; break;
                case 8: m.name = "Deflate"sv; break;
                case 9: m.name = "Deflate64"sv; break;
                case 10: m.name = "DCL-Implode"sv; break;
                case 12: m.name = "BZIP2"sv; break;
                case 14: m.name = "LZMA"sv; break;
                case 16: m.name = "CMPSC"sv; break;
                case 18: m.name = "TERSE"sv; break;
                case 19: m.name = "IBM-LZ77"sv; break;
                case 20: m.name = "Zstandard"sv; break;  // the number first given to it, since withdrawn
                case 93: m.name = "Zstandard"sv; break;
                case 94: m.name = "MP3"sv; break;
                case 95: m.name = "XZ"sv; break;
                case 96: m.name = "JPEG"sv; break;
                case 97: m.name = "WavPack"sv; break;
                case 98: m.name = "PPMd"sv; break;
                case 99: m.name = "AES"sv; break;
                default: break;
            }
            break;
        }
        case kZoo: {
            static constexpr std::array<std::string_view, 3> kNames = {"Stored", "LZW", "LZH"};
            m.number = int(u8(h, kZooMethod));
            if (size_t(m.number) < kNames.size()) m.name = kNames[size_t(m.number)];
            break;
        }
        case kArj: {
            // 1 packs hardest, 3 fastest of the three that share one coding;
            // 4 is a faster coding of its own.
            static constexpr std::array<std::string_view, 5> kNames = {"Stored", "Compressed-1", "Compressed-2",
                                                                       "Compressed-3", "Fastest"};
            m.number = int(u8(h, kArjMethod));
            if (size_t(m.number) < kNames.size()) m.name = kNames[size_t(m.number)];
            break;
        }
        default: break;
    }
    return m;
}

// ZIP marks a folder with a trailing slash or backslash, LZH with the "-lhd-" method, and ARJ with
// file type 3. ARC and ZOO entries are never folders here.
[[gnu::hot]] bool isFolder(int16_t kind, std::string_view h, std::string_view name) {
    switch (kind) {
        case kZip: return !name.empty() && (name.back() == '/' || name.back() == '\\');
        case kLzh: return h.substr(std::min(kLzhMethod, h.size()), 5) == "-lhd-";
        case kArj: return u8(h, kArjFileType) == kArjFolderType;
        default: return false;
    }
}

// Only ZIP (bit 0 of the flags) and ARJ (the garbled flag) carry a mark; ARC, LZH and ZOO always
// give false.
[[gnu::hot]] bool isEncrypted(int16_t kind, std::string_view h) {
    switch (kind) {
        case kZip: return (u16(h, kZipFlags) & kZipEncryptedFlag) != 0;
        case kArj: return (u8(h, kArjFlags) & kArjGarbled) != 0;
        default: return false;
    }
}

// Strict UTF-8 check that turns away overlong forms, surrogates, code points past U+10FFFF and
// cut-off sequences. The empty string passes.
[[gnu::hot]] bool isUtf8(std::string_view s) {
    size_t i = 0;
    // Names are mostly ASCII: sixteen bytes at a time while none has its top
    // bit, the last sixteen taken together even where they overlap the ones
    // before.
    const auto ascii16 = [&s](size_t at) {
        uint64_t words[2];
        // memcpy reads the 16 bytes whatever their alignment.
        std::memcpy(words, s.data() + at, sizeof words);
        return ((words[0] | words[1]) & 0x8080808080808080u) == 0;
    };
    while (i + 16 <= s.size() && ascii16(i)) i += 16;
    // Once the fast loop has moved past all the full blocks, the last 16 bytes are checked as one
    // block. For a 20-byte ASCII name, bytes 0–15 pass, then bytes 4–19 pass, giving true.
    if (i < s.size() && s.size() >= 16 && i + 16 > s.size() && ascii16(s.size() - 16)) return true;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07;
        } else {
            return false;
        }
        // The continuation bytes must all lie before the end.
        if (extra > s.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t c = uint8_t(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Bytes below 0x80 are copied as they are; the reserve covers the common case of a name that is
// all ASCII.
std::string cp437ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        // Control codes stay control codes: as text, code page 437 has no
        // glyphs for them (the display draws some; a file name means the code).
        if (b < 0x80) {
            out += c;
        } else {
            out += pc::cp437Glyph(b);
        }
    }
    return out;
}

// A trailing odd byte is dropped. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600.
std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = u16(bytes, i);
        // The test i + 3 < size makes sure the low half is present before it is read.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = u16(bytes, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;  // a lone half of a pair
        appendUtf8(out, unit);
    }
    return out;
}

[[gnu::hot]] std::string utf8OrCp437(std::string_view bytes) {
    return isUtf8(bytes) ? std::string(bytes) : cp437ToUtf8(bytes);
}

// Works like utf8OrCp437 but writes into `out`, reusing its capacity; the loop repeats
// cp437ToUtf8's mapping.
[[gnu::hot]] void assignUtf8OrCp437(std::string& out, std::string_view bytes) {
    if (isUtf8(bytes)) {
        out.assign(bytes);
        return;
    }
    out.clear();
    for (char c : bytes) {
        if (uint8_t(c) < 0x80) {
            out += c;
        } else {
            out += pc::cp437Glyph(uint8_t(c));
        }
    }
}

// The reflected CRC-32 used by ZIP; "123456789" gives 0xCBF43926. The table is built once, on the
// first call, as a function-local static.
uint32_t crc32(std::string_view bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) crc = table[(crc ^ uint8_t(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Walks the extra field's id/length records and returns the first Unicode Path name whose version,
// CRC over the stored name and UTF-8 check all pass; it returns nullopt when none does.
[[gnu::hot]] std::optional<std::string> zipUnicodePath(std::string_view extra, std::string_view stored) {
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint32_t id = u16(extra, at), length = u16(extra, at + 2);
        // substr clamps a record whose length runs past the end, so data can be shorter than
        // length; the test for at least 5 bytes rejects a record too short for version and CRC.
        const std::string_view data = extra.substr(at + 4, length);
        if (id == kZipUnicodePathId && data.size() >= 5 && u8(data, 0) == kZipUnicodePathVersion &&
            u32(data, 1) == crc32(stored) && isUtf8(data.substr(5)))
            return std::string(data.substr(5));
        at += 4 + size_t(length);
    }
    return std::nullopt;
}

// `visible` is the part of an extra field that is already read, and `length` is the field's full
// size. Fields are walked until the Unicode Path record is found. With length 40 and 32 bytes
// visible, a first record of size 30 moves `at` to 34, and 34 < 40 gives pastVisible.
[[gnu::hot]] ZipExtraScan zipExtraScan(std::string_view visible, size_t length) {
    size_t at = 0;
    while (at + 4 <= visible.size()) {
        const uint32_t id = u16(visible, at), size = u16(visible, at + 2);
        if (id == kZipUnicodePathId)
            return at + 4 + size > visible.size() ? ZipExtraScan::pastVisible : ZipExtraScan::visible;
        at += 4 + size_t(size);
    }
    return at < length ? ZipExtraScan::pastVisible : ZipExtraScan::none;
}

[[gnu::hot]] LzhExtended lzhExtended(std::string_view h) {
    LzhExtended x;
    std::optional<std::string_view> name16, folder16;
    std::string_view folder8;
    uint64_t total = 0;
    x.whole = lzhChain(h, [&](uint8_t type, std::string_view data) {
        // Each header counts its data plus 3 bytes (type and 2-byte size). This matches level 1's
        // 2-byte sizes, which is the only level for which the total is kept.
        total += data.size() + 3;
        switch (type) {
            case kLzhUtf16Name: name16 = data; break;
            case kLzhUtf16Folder: folder16 = data; break;
            case kLzhCodePage:
                if (data.size() == 4) x.namesAreUtf8 = u32(data, 0) == kUtf8CodePage;
                break;
            case kLzhFolder: folder8 = data; break;
            default: break;
        }
    });
    if (lzhLevel(h) == 1 && x.whole) x.level1Length = total;
    // Without a UTF-16 name, the returned value keeps its default name.
    if (!name16) return x;
    std::string folder;
    if (folder16) {
        // Folder names are separated by U+FFFF or a backslash; shown with "/".
        const std::string utf8 = utf16leToUtf8(*folder16);
        for (size_t i = 0; i < utf8.size(); ++i) {
            // U+FFFF, which is EF BF BF in UTF-8, separates folder parts and becomes '/'.
            if (utf8.compare(i, 3, "\xEF\xBF\xBF") == 0) {
                folder += '/';
                i += 2;
            } else {
                folder += utf8[i] == '\\' ? '/' : utf8[i];
            }
        }
    } else if (!folder8.empty()) {
        std::string bytes;
        for (char c : folder8) bytes += uint8_t(c) == 0xFF ? '/' : c;
        // The byte folder is read as UTF-8 only when the code-page header named 65001 and the
        // bytes are valid UTF-8; otherwise it is read as code page 437.
        folder = x.namesAreUtf8 ? utf8OrCp437(bytes) : cp437ToUtf8(bytes);
    }
    // Puts exactly one '/' between the folder and the name when the folder does not already end in
    // one.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    x.unicodeName = folder + utf16leToUtf8(*name16);
    return x;
}

}  // namespace pcr::modern::facts
