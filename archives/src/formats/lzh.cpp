// LZH archives (kind 2). Every entry is one header followed by its data; a
// first byte of 0 ends the archive. The level byte at 20 chooses the layout.
//
// Levels 0 and 1 (and any level byte other than 2 and 3):
//   offset  size  field
//   0       1     header length - 2 (0 ends the archive)
//   1       1     header checksum
//   2       5     method, "-lh5-", "-lhd-" (a folder), ...
//   7       4     compressed size (at level 1 it counts the extended headers)
//   11      4     uncompressed size
//   15      2     DOS time
//   17      2     DOS date
//   19      1     attribute
//   20      1     level
//   21      1     name length N
//   22      N     name
//   22+N    2     CRC-16 of the file
//   ...           level 1: OS byte, then the size (16 bits) of the first
//                 extended header, the last two bytes of the header
//
// Levels 2 and 3:
//   0       2     header length, extended headers included (level 3: 4)
//   2       5     method
//   7       4     compressed size
//   11      4     uncompressed size
//   15      4     Unix time stamp
//   19      1     reserved
//   20      1     level
//   21      2     CRC-16 of the file
//   23      1     OS ("K": OS-9/68k, whose archiver writes level 2 header
//                 lengths 2 short: its chain of extended headers ends 2 bytes
//                 past the length the header states)
//   24      2     size of the first extended header (level 3: 24, 4 bytes:
//                 header length; 28, 4 bytes: size of the first one)
//
// Extended headers (levels 1 to 3), each: a type byte, its data, and the size
// of the next one (16 bits, at level 3 32 bits); the size counts all three and
// 0 ends the chain. Type 01h holds the file name, 02h its folder, whose names
// are separated (and usually ended) by FFh.
//
// Names as archivers wrote them: a level 0 or 1 name field ends at a NUL
// inside it (Amiga archivers keep a file note after it); in a level 0 name,
// FFh separates folders as in the folder header; a symbolic link is a folder
// entry (-lhd-) whose name is the link's, "|", then its target.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "../byte_order.h"
#include "../format.h"
#include "archives/archives.h"

namespace pcr::archive {
namespace {

constexpr size_t kHeaderSize = 0;
constexpr size_t kMethod = 2;
constexpr size_t kMethodLength = 5;
constexpr size_t kCompressedSize = 7;
constexpr size_t kUncompressedSize = 11;
constexpr size_t kDosTime = 15;
constexpr size_t kDosDate = 17;
constexpr size_t kUnixTime = 15;
constexpr size_t kLevel = 20;
constexpr size_t kNameLength = 21;
constexpr size_t kName = 22;
constexpr size_t kLevel2Crc = 21;
constexpr size_t kLevel2Os = 23;
constexpr size_t kLevel2FirstExtendedSize = 24;
constexpr size_t kLevel3HeaderLength = 24;
constexpr size_t kLevel3FirstExtendedSize = 28;

constexpr int64_t kLevel0SizeByteCovers = 2;  // the size byte and the checksum
constexpr size_t kCrcLength = 2;
constexpr uint8_t kHeaderCrcType = 0x00;
constexpr uint8_t kFileNameType = 0x01;
constexpr uint8_t kFolderType = 0x02;
constexpr uint8_t kWindowsTimeType = 0x41;
constexpr uint8_t kUtf16NameType = 0x44;
constexpr uint8_t kUtf16FolderType = 0x45;
constexpr uint8_t kCodePageType = 0x46;
constexpr uint8_t kUnixModeType = 0x50;
constexpr uint8_t kUnixTimeType = 0x54;
constexpr uint32_t kUtf8CodePage = 65001;
constexpr uint8_t kOs9 = 'K';
constexpr uint64_t kOs9ShortBy = 2;
constexpr std::string_view kFolderMethod = "-lhd-";
constexpr char kLinkTarget = '|';

// The header layouts: levels 2 and 3 have their own; any other level byte is
// read by the rules of levels 0 and 1.
[[gnu::hot]] int level(Header h) {
    const uint32_t l = le::u8(h, kLevel);
    return l <= 3 ? int(l) : 0;
}

bool passesFirstTest(Header h) { return le::u8(h, kMethod) == '-'; }

// A level 2 header's length is 16 bits: a low byte of 0 is no end mark.
[[gnu::hot]] bool passesLaterTest(Header h) {
    const uint32_t size = level(h) == 2 ? le::u16(h, kHeaderSize) : le::u8(h, kHeaderSize);
    return le::u8(h, kMethod) == '-' && size != 0;
}

// Where a name's parts, the header's own CRC and the other extended headers
// read lie in a header: the slots of HeaderSpans, whose `total` counts the
// bytes the extended headers take, all told.
using NameSpans = HeaderSpans;
enum : size_t {
    kFileSpan,
    kFolderSpan,
    kCrcSpan,
    kUnicodeNameSpan,
    kUnicodeFolderSpan,
    kCodePageSpan,
    kUnixModeSpan,
    kUnixTimeSpan,
    kWindowsTimeSpan,
};
static_assert(kWindowsTimeSpan < HeaderSpans::kSlots);

// Walks the extended headers whose first size field lies at `sizeField`,
// `width` bytes wide, noting where the name and folder lie (when `spans` is
// given). Each size field is read once, and the chain is followed no further
// than `extent`, the bytes the header itself says it spans (nor past the end
// of the file): a chain that runs on past it is damaged and ends there. Gives
// the offset of the size field of 0 that ends the chain; 0 when none does
// within `extent`.
[[gnu::hot]] uint64_t extendedHeaders(HeaderBytes& h, uint64_t sizeField, size_t width, uint64_t extent,
                                      NameSpans* spans) {
    while (sizeField + width <= extent) {
        const std::string_view field = h.view(size_t(sizeField), width);
        if (field.size() < width) return 0;  // the file ends
        const uint64_t size = width == 2 ? le::u16(field, 0) : le::u32(field, 0);
        if (size == 0) return sizeField;
        if (size < 1 + width) return 0;  // damaged
        const uint64_t start = sizeField + width;  // the type byte
        if (start + size - width > extent) return 0;
        if (spans) {
            Span* span = nullptr;
            switch (h.u8(size_t(start))) {
                case kHeaderCrcType: span = &spans->slots[kCrcSpan]; break;
                case kFileNameType: span = &spans->slots[kFileSpan]; break;
                case kFolderType: span = &spans->slots[kFolderSpan]; break;
                case kUtf16NameType: span = &spans->slots[kUnicodeNameSpan]; break;
                case kUtf16FolderType: span = &spans->slots[kUnicodeFolderSpan]; break;
                case kCodePageType: span = &spans->slots[kCodePageSpan]; break;
                case kUnixModeType: span = &spans->slots[kUnixModeSpan]; break;
                case kUnixTimeType: span = &spans->slots[kUnixTimeSpan]; break;
                case kWindowsTimeType: span = &spans->slots[kWindowsTimeSpan]; break;
                default: break;
            }
            if (span) *span = Span{true, start + 1, size - 1 - width};
            spans->total += size;
        }
        sizeField = start + size - width;
    }
    return 0;
}

// A level 2 header's length: the 16-bit value at 0, or 2 more where OS-9/68k
// wrote it short, as the header's own bytes show: OS "K", and the chain of
// extended headers ends right at the stated length, its size field of 0 lying
// in the 2 bytes past it.
[[gnu::hot]] uint64_t level2Length(HeaderBytes& h) {
    const uint64_t stated = le::u16(h.copy(), kHeaderSize);
    if (le::u8(h.copy(), kLevel2Os) != kOs9) return stated;
    const uint64_t end = extendedHeaders(h, kLevel2FirstExtendedSize, 2, stated + kOs9ShortBy, nullptr);
    return end == stated ? stated + kOs9ShortBy : stated;
}

[[gnu::hot]] int64_t nextPosition(const Step& step, int64_t at, Header h) {
    if (!inReach(at)) return kNoPosition;  // the header's bytes past the copy lie nowhere
    const uint64_t data = le::u32(h, kCompressedSize);
    switch (level(h)) {
        case 2: {
            HeaderBytes bytes(h, &step.input, at);
            return positionAfter(at, level2Length(bytes) + data);
        }
        case 3: return positionAfter(at, uint64_t(le::u32(h, kLevel3HeaderLength)) + data);
        default: return positionAfter(at, le::u8(h, kHeaderSize) + uint64_t(kLevel0SizeByteCovers) + data);
    }
}

// ---- the first header behind data in front of it -------------------------

// Headers are looked for where they start within the file's first 64 KiB
// (kStartSpan), as far as lhasa looks for them.
// The methods a header found by the scan must name. PMarc's self-extracting
// programs open with a header of their own, "-pms-", over the program's code:
// it names none of these, and the scan goes on past it.
constexpr std::array<std::string_view, 14> kKnownMethods = {
    "-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-",
    "-lh7-", "-lhd-", "-lzs-", "-lz4-", "-lz5-", "-pm0-", "-pm1-"};
constexpr std::string_view kPm2 = "-pm2-";

bool knownMethod(std::string_view m) {
    return m == kPm2 || std::find(kKnownMethods.begin(), kKnownMethods.end(), m) != kKnownMethods.end();
}

// The CRC-16 that level 2 and 3 headers keep of themselves (polynomial A001h,
// reflected, starting from 0).
uint16_t crc16Of(std::string_view bytes) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            t[n] = uint16_t(c);
        }
        return t;
    }();
    uint32_t crc = 0;
    for (char b : bytes) crc = table[(crc ^ uint8_t(b)) & 0xFF] ^ (crc >> 8);
    return uint16_t(crc);
}

// The length of the header at `at` where it passes the integrity check of its
// level and names a known method; 0 where it does not. Levels 0 and 1: the
// checksum at 1, the sum of the header's bytes from 2 on; levels 2 and 3: a
// chain of extended headers that ends where the header does, and the header's
// CRC where an extended header of type 00h keeps it (computed with that CRC's
// bytes taken as 0). `block` is scratch.
uint64_t soundLength(ArchiveInput& in, int64_t at, std::string& block) {
    int16_t error = 0;
    in.readHeader(at, block, error);
    const Header h = block;
    if (error != 0 || !knownMethod(h.substr(kMethod, kMethodLength))) return 0;
    const uint32_t headerLevel = le::u8(h, kLevel);
    if (headerLevel <= 1) {
        const uint64_t length = le::u8(h, kHeaderSize) + uint64_t(kLevel0SizeByteCovers);
        if (length < kName + le::u8(h, kNameLength)) return 0;
        const std::string_view bytes = in.bytes(at, size_t(length));
        if (bytes.size() < length) return 0;
        uint32_t sum = 0;
        for (size_t k = kMethod; k < length; ++k) sum += uint8_t(bytes[k]);
        return (sum & 0xFF) == le::u8(h, 1) ? length : 0;
    }
    if (headerLevel > 3) return 0;
    HeaderBytes bytes(h, &in, at);
    const size_t width = headerLevel == 2 ? 2 : 4;
    const uint64_t first = headerLevel == 2 ? kLevel2FirstExtendedSize : kLevel3FirstExtendedSize;
    if (headerLevel == 3 && le::u16(h, kHeaderSize) != 4) return 0;
    const uint64_t length = headerLevel == 2 ? level2Length(bytes) : le::u32(h, kLevel3HeaderLength);
    if (length < first + width || length > ArchiveInput::kLargestView) return 0;
    NameSpans spans;
    if (extendedHeaders(bytes, first, width, length, &spans) != length - width) return 0;
    if (!spans.slots[kCrcSpan].found) return length;
    if (spans.slots[kCrcSpan].length < kCrcLength) return 0;
    std::string whole(in.bytes(at, size_t(length)));
    if (whole.size() < length) return 0;
    const uint32_t stored = le::u16(whole, size_t(spans.slots[kCrcSpan].at));
    whole[size_t(spans.slots[kCrcSpan].at)] = whole[size_t(spans.slots[kCrcSpan].at) + 1] = '\0';
    return crc16Of(whole) == stored ? length : 0;
}

// True where the header at `at` opens an archive: it is sound, and the
// header after it is sound too or the archive's end mark.
bool opensArchive(ArchiveInput& in, int64_t at) {
    std::string block;
    if (soundLength(in, at, block) == 0) return false;
    const int64_t next = nextPosition(Step{in, nullptr}, at, block);
    if (next <= at || next >= in.end()) return false;
    const std::string_view mark = in.bytes(next, 1);
    if (mark.size() == 1 && mark[0] == '\0') return true;
    return soundLength(in, next, block) != 0;
}

// Looks, at each position where a header may start within kStartSpan bytes
// from `start`, for a known method 2 bytes into it. The views start where the
// scan does, as the ARJ scan's do, so that both search the bytes one read
// brought.
int64_t scanFrom(ArchiveInput& in, int64_t start) {
    constexpr size_t kReach = kMethod + kMethodLength - 1;  // the bytes a header position needs past it
    const int64_t last = std::min(in.end() - 1, start - 1 + kStartSpan);  // the last position a header may start at
    for (int64_t from = start; from <= last;) {
        const size_t positions = size_t(last - from + 1);
        const std::string_view v = in.bytes(from, std::min(positions + kReach, kStartView));
        const size_t searched = std::min(positions, v.size() - std::min(v.size(), kReach));
        if (searched == 0) break;
        size_t dash = v.find('-', kMethod);
        while (dash != std::string_view::npos && dash - kMethod < searched &&
               !knownMethod(v.substr(dash, kMethodLength)))
            dash = v.find('-', dash + 1);
        if (dash == std::string_view::npos || dash - kMethod >= searched) {
            from += int64_t(searched);
            continue;
        }
        const int64_t at = from + int64_t(dash - kMethod);
        if (opensArchive(in, at)) return at;
        from = at + 1;
    }
    return kNoPosition;
}

// After a program's image, else from the file's start.
int64_t findStart(ArchiveInput& in) {
    const int64_t image = programImageEnd(in);
    const int64_t found = scanFrom(in, image);
    return found == kNoPosition && image > 1 ? scanFrom(in, 1) : found;
}

// FFh as "/" in `n` bytes from `p` on: sixteen at a time, as a folder holds
// a few FFh among many other bytes.
[[gnu::hot]] void slashesForFF(char* p, size_t n) {
    using Lanes = signed char __attribute__((vector_size(16)));
    constexpr size_t kLanes = sizeof(Lanes);
    const Lanes slash = {'/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/'};
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        Lanes v;
        std::memcpy(&v, p + i, sizeof v);
        const Lanes ff = v == -1;  // all ones in a lane that holds FFh
        v = (v & ~ff) | (slash & ff);
        std::memcpy(p + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        if (p[i] == char(0xFF)) p[i] = '/';
}

// Appends up to `n` bytes from `offset` on, within kLongestName in all; FFh
// (the folder separator) as "/" when `folder`.
[[gnu::hot]] void appendBytes(HeaderBytes& h, uint64_t offset, uint64_t n, bool folder, std::string& out) {
    n = std::min<uint64_t>(n, kLongestName - std::min(out.size(), kLongestName));
    const std::string_view bytes = h.view(size_t(offset), size_t(n));
    const size_t from = out.size();
    out += bytes;
    if (folder) slashesForFF(out.data() + from, out.size() - from);
}

// The header's extended headers, read for every level; for levels 0 and 1
// `file` is the name field. Gives whether the name is the name field, and
// the offset of the size field that ends the chain (0: none does).
[[gnu::hot]] uint64_t readSpans(HeaderBytes& h, NameSpans& spans, bool& nameField) {
    const Header copy = h.copy();
    nameField = false;
    switch (level(copy)) {
        case 2: return extendedHeaders(h, kLevel2FirstExtendedSize, 2, level2Length(h), &spans);
        case 3: return extendedHeaders(h, kLevel3FirstExtendedSize, 4, le::u32(copy, kLevel3HeaderLength), &spans);
        default: {
            nameField = true;
            spans.slots[kFileSpan] = Span{true, kName, le::u8(copy, kNameLength)};
            if (level(copy) != 1) return 0;
            // Level 1: the extended headers follow the header, whose last two
            // bytes hold the first one's size; the compressed size counts them.
            const uint64_t baseLength = le::u8(copy, kHeaderSize) + uint64_t(kLevel0SizeByteCovers);
            return extendedHeaders(h, baseLength - 2, 2, baseLength + le::u32(copy, kCompressedSize), &spans);
        }
    }
}

// Reads the header's spans into `spans`.
[[gnu::hot]] void fillSpans(HeaderBytes& h, NameSpans& spans) {
    spans.end = readSpans(h, spans, spans.flag);
    spans.filled = true;
}

// The spans a walk lent for the header: those its name() found, or read now.
[[gnu::hot]] const NameSpans& lentSpans(HeaderBytes& h) {
    NameSpans& spans = *h.spans();
    if (spans.filled) return spans;
    // Cleared field by field, as only the slots' `found` is read unset.
    for (Span& slot : spans.slots) slot.found = false;
    spans.total = spans.end = 0;
    spans.flag = spans.nameSplit = false;
    fillSpans(h, spans);
    return spans;
}

// The folder and the file name as the spans give them, each at most
// kLongestName bytes; the name field ends at a NUL inside it.
[[gnu::hot]] void nameParts(HeaderBytes& h, const NameSpans& spans, bool nameField, std::string& folder,
                            std::string& file) {
    folder.clear();
    file.clear();
    if (spans.slots[kFolderSpan].found) appendBytes(h, spans.slots[kFolderSpan].at, spans.slots[kFolderSpan].length, true, folder);
    if (spans.slots[kFileSpan].found) {
        // Only a level 0 name keeps its folders in it, FFh between them.
        appendBytes(h, spans.slots[kFileSpan].at, spans.slots[kFileSpan].length, nameField && le::u8(h.copy(), kLevel) == 0, file);
        if (nameField) file.resize(std::min(file.size(), file.find('\0')));
    }
}

bool isFolderMethod(Header copy) { return copy.substr(std::min(kMethod, copy.size()), kMethodLength) == kFolderMethod; }

// The whole name: the folder, "/" where it does not end with one, the file
// name; a symbolic link's (a folder entry holding "|") up to its "|", which
// may lie in the folder header as well as in the name.
[[gnu::hot]] bool nameFrom(HeaderBytes& h, const NameSpans& spans, std::string& name) {
    const bool nameField = spans.flag;
    // As nameParts gives the parts, written straight into `name`.
    name.clear();
    if (spans.slots[kFolderSpan].found) appendBytes(h, spans.slots[kFolderSpan].at, spans.slots[kFolderSpan].length, true, name);
    const size_t folderLength = name.size();
    if (!name.empty() && name.back() != '/' && name.size() < kLongestName) name += '/';
    const size_t from = name.size();
    if (spans.slots[kFileSpan].found) {
        appendBytes(h, spans.slots[kFileSpan].at, spans.slots[kFileSpan].length, nameField && le::u8(h.copy(), kLevel) == 0, name);
        if (nameField) name.resize(from + std::min(name.size() - from, name.find('\0', from) - from));
    }
    const size_t whole = name.size();
    if (isFolderMethod(h.copy())) name.resize(std::min(name.size(), name.find(kLinkTarget)));
    if (HeaderSpans* const lent = h.spans()) {
        // The parts as nameParts gives them, where no "|" and no limit cut the name.
        lent->nameSplit = name.size() == whole && whole < kLongestName;
        lent->nameFolderLength = folderLength;
        lent->nameFileAt = from;
    }
    return true;
}

// With spans of its own, where no walk lent them.
[[gnu::noinline]] bool nameUnlent(HeaderBytes& h, std::string& name) {
    NameSpans spans;
    fillSpans(h, spans);
    return nameFrom(h, spans, name);
}

[[gnu::hot]] bool name(HeaderBytes& h, std::string& name) {
    return h.spans() ? nameFrom(h, lentSpans(h), name) : nameUnlent(h, name);
}

// UTF-16LE as UTF-8: a pair of surrogates as one character, a lone one as
// U+FFFD; in a folder, U+FFFF and "\" separate folder names and are given as "/".
void appendUtf16(std::string_view bytes, bool folder, std::string& out) {
    const auto put = [&out](uint32_t cp) {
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
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t unit = le::u16(bytes, i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = le::u16(bytes, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        if (folder && (unit == 0xFFFF || unit == '\\')) unit = '/';
        put(unit);
    }
}

// Windows FILETIME (100 ns since 1601) as Unix seconds and nanoseconds.
void fromFileTime(uint64_t ticks, EntryFacts& f) {
    constexpr uint64_t kTicksPerSecond = 10000000, kEpochDifference = 11644473600;
    f.hasExactTime = true;
    f.modified = int64_t(ticks / kTicksPerSecond) - int64_t(kEpochDifference);
    f.modifiedNanos = uint32_t(ticks % kTicksPerSecond) * 100;
}

// Level 0 and 1 headers: the CRC and OS byte that follow the name, where the
// header's length holds them.
constexpr size_t kAfterName = kName;   // + name length: the CRC
constexpr size_t kLevel0UnixType = 2;  // past the CRC: 'U', then a minor version,
constexpr size_t kLevel0UnixTime = 4;  // the Unix time (4 bytes)
constexpr size_t kLevel0UnixMode = 8;  // and the mode (2 bytes)
constexpr uint8_t kUnixOs = 'U';

// Whether the name the walk read, split as `spans` says, may stand for its
// parts in a listing of names: plain, no link or Unicode field to split it
// by, and the same bytes as the folder without its closing "/", a "/" and the
// file name, as a reader joins them.
[[gnu::hot]] bool wholeNameServes(const NameSpans& spans, std::string_view whole, bool folderMethod) {
    if (spans.slots[kUnicodeNameSpan].found || spans.slots[kUnicodeFolderSpan].found) return false;
    const size_t folder = std::min(spans.nameFolderLength, whole.size());
    const size_t kept = folder > 0 && whole[folder - 1] == '/' ? folder - 1 : folder;
    const bool slash = kept > 0 && whole[kept - 1] != '/';
    if (spans.nameFileAt != kept + (slash ? 1 : 0) || (slash && whole[kept] != '/')) return false;
    return (!folderMethod || whole.find(kLinkTarget) == std::string_view::npos) && plainName(whole);
}

[[gnu::hot]] void factsFrom(HeaderBytes& h, const NameSpans& spans, EntryFacts& f, FactsWanted wanted) {
    const Header copy = h.copy();
    resetFacts(f);
    const std::string_view methodId = copy.substr(std::min(kMethod, copy.size()), kMethodLength);
    setText(f.methodName, methodId);
    setDataMethod(f, wanted);
    f.backslashSeparates = true;
    const int headerLevel = level(copy);
    const bool nameField = spans.flag;
    const uint64_t chainEnd = spans.end;
    if (const std::string* walked = h.name(); walked && spans.nameSplit) {
        // The parts in the name the walk read, as nameParts would give them;
        // for a listing of names, a plain name whole where its parts joined
        // give it back exactly.
        const std::string_view whole(*walked);
        if (wanted == FactsWanted::names && wholeNameServes(spans, whole, isFolderMethod(copy))) {
            f.nameBytes.assign(whole);
        } else {
            f.folderBytes.assign(whole.substr(0, spans.nameFolderLength));
            f.nameBytes.assign(whole.substr(std::min(spans.nameFileAt, whole.size())));
        }
    } else {
        nameParts(h, spans, nameField, f.folderBytes, f.nameBytes);
    }
    // The separator that ends the folder (FFh) is no part of it.
    if (!f.folderBytes.empty() && f.folderBytes.back() == '/') f.folderBytes.pop_back();
    if (isFolderMethod(copy)) {
        // "name|target": the "|" may lie in the folder or in the name.
        if (const size_t bar = f.folderBytes.find(kLinkTarget); bar != std::string::npos) {
            f.linkTarget.assign(f.folderBytes, bar + 1);
            if (!f.nameBytes.empty()) (f.linkTarget += '/') += f.nameBytes;
            f.nameBytes.assign(f.folderBytes, 0, bar);
            f.folderBytes.clear();
            f.isLink = true;
        } else if (const size_t inName = f.nameBytes.find(kLinkTarget); inName != std::string::npos) {
            f.linkTarget.assign(f.nameBytes, inName + 1);
            f.nameBytes.resize(inName);
            f.isLink = true;
        }
        f.isFolder = !f.isLink;
    }
    const auto data = [&](const Span& span) { return h.view(size_t(span.at), size_t(span.length)); };
    if (spans.slots[kUnicodeNameSpan].found) {
        f.hasUnicodeName = true;
        appendUtf16(data(spans.slots[kUnicodeNameSpan]), false, f.unicodeName);
    }
    if (spans.slots[kUnicodeFolderSpan].found) {
        f.hasUnicodeFolder = true;
        appendUtf16(data(spans.slots[kUnicodeFolderSpan]), true, f.unicodeFolder);
        if (!f.unicodeFolder.empty() && f.unicodeFolder.back() == '/') f.unicodeFolder.pop_back();
    }
    if (spans.slots[kCodePageSpan].found && spans.slots[kCodePageSpan].length == 4) {
        f.codePage = le::u32(data(spans.slots[kCodePageSpan]), 0);
        f.markedUtf8 = f.codePage == kUtf8CodePage;
    }
    const size_t nameLength = le::u8(copy, kNameLength);
    const uint64_t baseLength = le::u8(copy, kHeaderSize) + uint64_t(kLevel0SizeByteCovers);
    const bool crcAfterName = headerLevel <= 1 && baseLength >= kAfterName + nameLength + kCrcLength;
    if (headerLevel >= 2) {
        f.hostSystem = int(le::u8(copy, kLevel2Os));
    } else if (crcAfterName && baseLength > kAfterName + nameLength + kLevel0UnixType) {
        f.hostSystem = int(h.u8(kAfterName + nameLength + kLevel0UnixType));
    }
    if (wanted == FactsWanted::names) return;

    f.original = le::u32(copy, kUncompressedSize);
    f.compressed = le::u32(copy, kCompressedSize);
    f.crcBits = 16;
    if (headerLevel >= 2) {
        f.crc = le::u16(copy, kLevel2Crc);
    } else if (crcAfterName) {
        f.crc = h.u16(kAfterName + nameLength);
    }
    switch (headerLevel) {
        case 2: f.dataAt = h.at() + int64_t(level2Length(h)); break;
        case 3: f.dataAt = h.at() + int64_t(le::u32(copy, kLevel3HeaderLength)); break;
        case 1:
            // The compressed size counts the extended headers.
            if (chainEnd != 0 && f.compressed >= spans.total) f.compressed -= spans.total;
            f.dataAt = h.at() + int64_t(baseLength + spans.total);
            break;
        default: f.dataAt = h.at() + int64_t(baseLength); break;
    }
    if (!h.hasFile()) f.dataAt = 0;
    if (spans.slots[kUnixModeSpan].found && spans.slots[kUnixModeSpan].length >= 2) {
        f.hasUnixMode = true;
        f.unixMode = le::u16(data(spans.slots[kUnixModeSpan]), 0);
    }
    if (headerLevel >= 2) {
        f.hasExactTime = true;
        f.modified = le::u32(copy, kUnixTime);
    } else if (spans.slots[kUnixTimeSpan].found && spans.slots[kUnixTimeSpan].length >= 4) {
        f.hasExactTime = true;
        f.modified = le::u32(data(spans.slots[kUnixTimeSpan]), 0);
    } else if (headerLevel == 0 && crcAfterName && f.hostSystem == kUnixOs &&
               baseLength >= kAfterName + nameLength + kLevel0UnixMode + 2) {
        // A level-0 header's Unix extension after the CRC.
        f.hasExactTime = true;
        f.modified = h.u32(kAfterName + nameLength + kLevel0UnixTime);
        f.hasUnixMode = true;
        f.unixMode = h.u16(kAfterName + nameLength + kLevel0UnixMode);
    }
    if (spans.slots[kWindowsTimeSpan].found && spans.slots[kWindowsTimeSpan].length >= 16 && !f.hasExactTime)
        fromFileTime(le::u64(data(spans.slots[kWindowsTimeSpan]), 8), f);
}

// With spans of its own, where no walk lent them.
[[gnu::noinline]] void factsUnlent(HeaderBytes& h, EntryFacts& f, FactsWanted wanted) {
    NameSpans spans;
    fillSpans(h, spans);
    factsFrom(h, spans, f, wanted);
}

[[gnu::hot]] void facts(HeaderBytes& h, EntryFacts& f, FactsWanted wanted) {
    if (h.spans()) {
        factsFrom(h, lentSpans(h), f, wanted);
    } else {
        factsUnlent(h, f, wanted);
    }
}

bool unixTime(Header h, uint32_t& seconds) {
    if (level(h) < 2) return false;
    seconds = le::u32(h, kUnixTime);
    return true;
}

void method(Header h, std::string& text) {
    text.replace(0, kMethodLength, h.substr(std::min(kMethod, h.size()), kMethodLength));
}

// Levels 2 and 3 keep the file's CRC at 21. Levels 0 and 1 keep it right after
// the name; it is given only for the plain level-0 form (header size byte =
// name length + 22) and only when it lies inside the bytes given.
bool crc16(Header h, int32_t& crc) {
    if (level(h) >= 2) {
        crc = int32_t(le::u16(h, kLevel2Crc));
        return true;
    }
    const size_t length = le::u8(h, kNameLength);
    crc = 0;
    if (le::u8(h, kHeaderSize) == kName + length) {
        const size_t at = kName + length;
        if (at + kCrcLength <= h.size()) crc = int32_t(le::u16(h, at));
    }
    return true;
}

// A method identifier of the format's at 2 and a header level of 0 to 3.
bool signature(std::string_view head) {
    if (head.size() <= kLevel || head[kMethod] != '-' || head[kMethod + 4] != '-' || le::u8(head, kLevel) > 3)
        return false;
    const std::string_view id = head.substr(kMethod + 1, 2);
    return id == "lh" || id == "lz" || id == "pm";
}

// A header size of 0 (one byte of 0 in practice) ends the archive.
bool endMark(Header h) { return le::u8(h, kHeaderSize) == 0; }

}  // namespace

extern const Format kLzhFormat = {
    .kind = kLzhArchive,
    .passesFirstTest = passesFirstTest,
    .passesLaterTest = passesLaterTest,
    .findStart = findStart,
    .firstEntry = nullptr,
    .closesWalk = nullptr,
    .endMark = endMark,
    .fileEndEnds = true,
    .emptyIsEndMark = true,
    .complete = nullptr,
    .completedFrom = 0,
    .completedLength = 0,
    .nextPosition = nextPosition,
    .mayVisit = movesForward,
    .lookAhead = nullptr,
    .newState = nullptr,
    .name = name,
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDosDate, .time = kDosTime},
    .storedWhole = nullptr,
    .unixTime = unixTime,
    .method = method,
    .crc16 = crc16,
    .crc32At = 0,
    .signature = signature,
    .facts = facts,
    .resync = nullptr,
};

}  // namespace pcr::archive
