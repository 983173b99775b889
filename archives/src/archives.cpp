#include "archives/archives.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include "file_window.h"
#include "fileio/fileio.h"
#include "zip_sizes.h"

namespace pcr {
namespace {

constexpr size_t kPatternSize = 12;
constexpr size_t kHeaderSize = 128;
constexpr int16_t kShortRead = -1;
constexpr int16_t kAccessRead = 0;
constexpr int16_t kShareDenyWrite = 2;

// The one saved record of the open archive.
struct ArchiveRecord {
    uint16_t handle = 0;
    int16_t kind = kNoArchive;
    std::array<char, kPatternSize> pattern;
    std::array<char, kHeaderSize> header;
    ArchiveRecord() {
        pattern.fill(' ');
        header.fill(' ');
    }
};
ArchiveRecord g_state;

// Working copies of the record, filled by LoadArchiveState. Kept for the whole
// program so that a walk allocates nothing per entry.
struct Working {
    uint16_t handle = 0;
    int16_t kind = kNoArchive;
    std::string pattern = std::string(kPatternSize, ' ');
    std::string header = std::string(kHeaderSize, ' ');

    void load() {
        pattern.assign(kPatternSize, ' ');
        header.resize(kHeaderSize);
        LoadArchiveState(handle, kind, pattern, header);
    }
};

Working& working() {
    static Working w;
    return w;
}

// The buffer every header block is read into.
std::string& blockBuffer() {
    static std::string block(kHeaderSize, ' ');
    return block;
}

uint32_t u8(const std::string& h, size_t at) { return uint8_t(h[at]); }
uint32_t u16(const std::string& h, size_t at) { return u8(h, at) | (u8(h, at + 1) << 8); }
uint32_t u32(const std::string& h, size_t at) { return u16(h, at) | (u16(h, at + 2) << 16); }

// Sizes and CRCs of ZIP entries that their local headers leave out, with the
// central directory of the open archive, read when first needed.
detail::ZipSizes& zipSizes() {
    static detail::ZipSizes sizes;
    return sizes;
}

// The header level of an LZH header (byte 20). Levels 2 and 3 lay the header
// out differently; anything else is read by the rules of levels 0 and 1.
int lzhLevel(const std::string& h) {
    const uint32_t level = u8(h, 20);
    return level == 2 || level == 3 ? int(level) : 0;
}

// Where the file name of a level 2 or 3 LZH header lies in the copy: the data
// of its extended header of type 01h. Extended headers follow the base header
// (26 bytes at level 2, 32 at level 3, ending with the first one's size); each
// is a type byte, its data and the next one's size (16 bits at level 2, 32 at
// level 3), and its size counts all three; a size of 0 ends the chain. Only
// extended headers inside the copy are followed.
bool lzhExtendedName(const std::string& h, int level, size_t& from, uint32_t& length) {
    const size_t width = level == 2 ? 2 : 4;
    auto sizeAt = [&](size_t at) { return width == 2 ? u16(h, at) : u32(h, at); };
    size_t sizeField = level == 2 ? 24 : 28;
    uint32_t size = sizeAt(sizeField);
    while (size != 0) {
        const size_t at = sizeField + width;
        if (size < 1 + width || at >= h.size()) return false;
        if (u8(h, at) == 0x01) {
            from = at + 1;
            length = size - 1 - uint32_t(width);
            return true;
        }
        sizeField = at + size - width;
        if (sizeField + width > h.size()) return false;
        size = sizeAt(sizeField);
    }
    return false;
}

// Reads one 128-byte header block at the current position into a buffer of
// blanks. A read that delivers at least one byte counts as successful.
void readBlock(uint16_t handle, std::string& block, int16_t& error, int16_t& count) {
    block.assign(kHeaderSize, ' ');
    count = 0;
    FileRead(handle, block, count, error);
}

// The header test for a header after the first (ZOO makes none).
bool passesLaterTest(int16_t kind, const std::string& h) {
    switch (kind) {
        case kArcArchive: return u8(h, 0) == 0x1A && u8(h, 1) != 0;
        // A level 2 header's length is 16 bits: a low byte of 0 is no end mark.
        case kLzhArchive: return h[2] == '-' && (lzhLevel(h) == 2 ? u16(h, 0) : u8(h, 0)) != 0;
        case kZipArchive: return u32(h, 0) == 0x04034B50;
        case kZooArchive: return true;
        case kArjArchive: return u8(h, 0) == 0x60 && u8(h, 1) == 0xEA && u16(h, 2) != 0;
        default: return false;
    }
}

bool passesFirstTest(int16_t kind, const std::string& h) {
    switch (kind) {
        case kArcArchive: return u8(h, 0) == 0x1A && u8(h, 1) != 0;
        case kLzhArchive: return h[2] == '-';
        case kZipArchive: return u32(h, 0) == 0x04034B50;
        case kZooArchive: return u32(h, 20) == 0xFDC4A7DC;
        case kArjArchive: return u8(h, 0) == 0x60 && u8(h, 1) == 0xEA;
        default: return false;
    }
}

// A ZOO directory entry whose next pointer is 0 closes the chain; it is not a file.
bool isZooChainEnd(const std::string& h) { return u32(h, 6) == 0; }

// Where an ARJ header at `at` ends: after the basic header (its size at 2) come
// the basic header's CRC and a chain of extended headers, each a 16-bit size,
// that many bytes and a 4-byte CRC, which ends with a size of 0. Sizes past the
// copy are read from the file, two bytes at a time. 0 when the chain does not
// end within the file.
int64_t arjHeaderEnd(uint16_t handle, int32_t at, const std::string& h) {
    int64_t sizeField = int64_t(at) + 4 + u16(h, 2) + 4;
    for (;;) {
        const int64_t inCopy = sizeField - at;
        uint32_t size = 0;
        if (inCopy + 2 <= int64_t(kHeaderSize)) {
            size = u16(h, size_t(inCopy));
        } else {
            const std::string bytes = detail::readAt(handle, sizeField, 2);
            if (bytes.size() < 2) return 0;
            size = detail::le16(bytes, 0);
        }
        if (size == 0) return sizeField + 2;
        sizeField += 2 + int64_t(size) + 4;
    }
}

// Where the header after the current one (at position p) starts. Worked out
// on 64 bits so that no size field can wrap the sum. ARJ headers and ZIP
// entries with a data descriptor need reads beyond the copy, which move the
// file position.
int64_t nextPosition(uint16_t handle, int16_t kind, const std::string& h, int32_t p) {
    const int64_t here = p;
    switch (kind) {
        case kArcArchive: return here + (u8(h, 1) == 1 ? 25 : 29) + int64_t(u32(h, 15));
        case kLzhArchive:
            switch (lzhLevel(h)) {
                case 2: return here + u16(h, 0) + int64_t(u32(h, 7));
                case 3: return here + int64_t(u32(h, 24)) + int64_t(u32(h, 7));
                default: return here + u8(h, 0) + 2 + int64_t(u32(h, 7));
            }
        case kZipArchive: return detail::ZipSizes::entryEnd(handle, p, h);
        case kZooArchive: return int64_t(u32(h, 6)) + 1;
        case kArjArchive: {
            const int64_t end = arjHeaderEnd(handle, p, h);
            if (end == 0) return 0;
            // The archive's own header (file type 2) has no data after it; its
            // bytes 16 to 19 hold a time stamp, not a size.
            return end + (u8(h, 10) == 2 ? 0 : int64_t(u32(h, 16)));
        }
        default: return 0;
    }
}

// A position the walk may go to from position `from`: strictly after it, and
// within the range of a position.
bool movesForward(int64_t next, int64_t from) {
    return next > from && next <= std::numeric_limits<int32_t>::max();
}

int16_t kindFromName(std::string_view name) {
    std::string_view tail = name.size() > 3 ? name.substr(name.size() - 3) : name;
    if (tail == "ARC" || tail == "PAK") return kArcArchive;
    if (tail == "LZH") return kLzhArchive;
    if (tail == "ZIP") return kZipArchive;
    if (tail == "ZOO") return kZooArchive;
    if (tail == "ARJ") return kArjArchive;
    return kNoArchive;
}

// The entry filter: a named entry whose name matches the pattern.
bool entryAccepted(const std::string& pattern) {
    std::string name(kPatternSize, ' ');
    int16_t length = 0;
    EntryName(name, length);
    if (length <= 0) return false;
    if (size_t(length) < name.size()) name.resize(size_t(length));
    int16_t matches = 0;
    NameMatches(pattern, name, matches);
    return matches != 0;
}

// A name length as the 16-bit signed length reports it: longer names than
// 32,767 bytes report 32,767.
int16_t clampLength(uint32_t length) {
    return int16_t(std::min<uint32_t>(length, std::numeric_limits<int16_t>::max()));
}

// Length of the bytes before the first NUL in h[from, from + span), cut at the
// end of the copy; `none` when no NUL is found there.
int16_t nulTerminatedLength(const std::string& h, size_t from, size_t span, int16_t none) {
    if (from >= h.size()) return none;
    size_t end = std::min(h.size(), from + span);
    auto nul = std::find(h.begin() + std::ptrdiff_t(from), h.begin() + std::ptrdiff_t(end), '\0');
    if (nul == h.begin() + std::ptrdiff_t(end)) return none;
    return int16_t(nul - (h.begin() + std::ptrdiff_t(from)));
}

// Expands a file name or pattern into its 12-byte template: an 8-byte name
// field, ".", a 3-byte extension field.
void expandTemplate(std::string_view text, std::array<char, 12>& t) {
    size_t i = 0;
    auto skipPastDot = [&] {
        size_t dot = text.find('.', i);
        i = dot == std::string_view::npos ? text.size() : dot + 1;
    };
    auto fill = [&](size_t first, size_t width, bool nameField) {
        for (size_t pos = 0; pos < width; ++pos) {
            char* rest = &t[first + pos];
            size_t left = width - pos;
            if (i >= text.size()) {
                std::fill_n(rest, left, '\0');
                return;
            }
            char c = text[i];
            if (c == '*') {
                std::fill_n(rest, left, '*');
                skipPastDot();
                return;
            }
            if (c == '.') {
                std::fill_n(rest, left, nameField && pos == 0 ? '*' : '\0');
                ++i;
                return;
            }
            *rest = c;
            ++i;
        }
        skipPastDot();
    };
    fill(0, 8, true);
    t[8] = '.';
    fill(9, 3, false);
}

}  // namespace

void SaveArchiveState(uint16_t handle, int16_t kind, const std::string& pattern, const std::string& header) {
    g_state.handle = handle;
    g_state.kind = kind;
    g_state.pattern.fill(' ');
    std::copy_n(pattern.begin(), std::min(pattern.size(), kPatternSize), g_state.pattern.begin());
    g_state.header.fill(' ');
    std::copy_n(header.begin(), std::min(header.size(), kHeaderSize), g_state.header.begin());
}

void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header) {
    handle = g_state.handle;
    kind = g_state.kind;
    std::copy_n(g_state.pattern.begin(), std::min(pattern.size(), kPatternSize), pattern.begin());
    std::copy_n(g_state.header.begin(), std::min(header.size(), kHeaderSize), header.begin());
}

void OpenArchive(const std::string& name, const std::string& pattern, int16_t& error) {
    error = 0;
    const std::string callPattern = pattern.substr(0, kPatternSize);

    std::string path = name;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    if (path.find('.') == std::string::npos) {
        for (const char* ext : {".ZIP", ".LZH", ".ARC", ".PAK", ".ZOO", ".ARJ"}) {
            if (FileExists(path + ext) != 0) {
                path += ext;
                break;
            }
        }
    }

    const int16_t kind = kindFromName(path);
    if (kind == kNoArchive) {
        error = kArchiveEnd;
        return;
    }

    uint16_t handle = 0;
    FileOpen(path, kAccessRead, kShareDenyWrite, handle, error);
    if (error != 0) return;
    zipSizes().reset();

    std::string& block = blockBuffer();
    int16_t count = 0;
    readBlock(handle, block, error, count);
    SaveArchiveState(handle, kind, callPattern, block);

    int32_t headerPosition = 1;
    if (!passesFirstTest(kind, block)) {
        error = kArchiveEnd;
    } else if (kind == kZooArchive) {
        const int64_t first = int64_t(u32(block, 24)) + 1;
        if (!movesForward(first, headerPosition)) {
            error = kArchiveEnd;
        } else {
            headerPosition = int32_t(first);
            FileSeek(handle, headerPosition);
            readBlock(handle, block, error, count);
        }
    }
    if (error == kShortRead && count > 0) error = 0;
    if (error == 0 && kind == kZooArchive && isZooChainEnd(block)) error = kArchiveEnd;
    if (error != 0) return;

    if (kind == kZipArchive) zipSizes().complete(handle, headerPosition, block);
    SaveArchiveState(handle, kind, callPattern, block);
    FileSeek(handle, headerPosition);
    if (!entryAccepted(callPattern)) NextEntry(error);
}

void NextEntry(int16_t& error) {
    Working& w = working();
    w.load();
    if (w.handle == 0) {
        error = -1;
        return;
    }
    std::string_view stored(w.pattern);
    size_t keep = stored.find_last_not_of(std::string_view(" \0", 2));
    const std::string pattern(stored.substr(0, keep == std::string_view::npos ? 0 : keep + 1));

    std::string& block = blockBuffer();
    while (error == 0) {
        int32_t here = 0;
        FileLoc(w.handle, here);
        const int64_t next = nextPosition(w.handle, w.kind, w.header, here);
        if (!movesForward(next, here)) {
            FileSeek(w.handle, here);
            error = kArchiveEnd;
            break;
        }
        FileSeek(w.handle, int32_t(next));
        int16_t count = 0;
        readBlock(w.handle, block, error, count);
        if (error == kShortRead && count > 0) error = 0;
        if (!passesLaterTest(w.kind, block)) error = kArchiveEnd;
        if (error == 0 && w.kind == kZooArchive && isZooChainEnd(block)) error = kArchiveEnd;
        if (error != 0) break;
        if (w.kind == kZipArchive) zipSizes().complete(w.handle, int32_t(next), block);
        SaveArchiveState(w.handle, w.kind, pattern, block);
        w.header.swap(block);
        FileSeek(w.handle, int32_t(next));
        if (entryAccepted(pattern)) break;
    }
}

void CloseArchive() {
    Working& w = working();
    w.load();
    if (w.handle == 0) return;
    FileClose(w.handle);
    SaveArchiveState(0, w.kind, w.pattern, w.header);
}

void EntryName(std::string& name, int16_t& length) {
    static Working w;
    w.load();
    const std::string& h = w.header;
    size_t from = 0;
    int16_t len = 0;
    switch (w.kind) {
        case kArcArchive:
            from = 2;
            len = nulTerminatedLength(h, 2, 13, 12);
            break;
        case kLzhArchive:
            if (const int level = lzhLevel(h); level != 0) {
                uint32_t full = 0;
                len = lzhExtendedName(h, level, from, full) ? clampLength(full) : 0;
            } else {
                from = 22;
                len = int16_t(u8(h, 21));
            }
            break;
        case kZipArchive:
            from = 30;
            len = clampLength(u16(h, 26));
            break;
        case kZooArchive:
            from = 38;
            len = u8(h, 30) == 1 ? 0 : nulTerminatedLength(h, 38, 13, 12);
            break;
        case kArjArchive:
            from = 4 + u8(h, 4);
            len = u8(h, 10) > 1 ? 0 : nulTerminatedLength(h, from, 80, 0);
            break;
        default:
            return;
    }
    length = len;
    size_t n = std::min({size_t(len), name.size(), from < h.size() ? h.size() - from : size_t(0)});
    std::copy_n(h.begin() + std::ptrdiff_t(std::min(from, h.size())), n, name.begin());
}

void NameMatches(const std::string& pattern, const std::string& name, int16_t& result) {
    static std::array<char, 12> patternTemplate, nameTemplate;
    // A walk matches every entry against the same pattern: expand it once.
    static std::string expandedPattern;
    static bool expanded = false;
    if (!expanded || pattern != expandedPattern) {
        expandTemplate(pattern, patternTemplate);
        expandedPattern = pattern;
        expanded = true;
    }
    expandTemplate(name, nameTemplate);
    bool all = true;
    for (size_t k = 0; k < 12 && all; ++k) {
        char p = patternTemplate[k], c = nameTemplate[k];
        all = p == '*' || (p == '?' && c != '\0') || p == c;
    }
    result = all ? -1 : 0;
}

}  // namespace pcr
