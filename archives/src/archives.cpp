#include "archives/archives.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include "fileio/fileio.h"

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
        case kLzhArchive: return h[2] == '-' && u8(h, 0) != 0;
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

// Where the header after the current one (at position p) starts. Worked out
// on 64 bits so that no size field can wrap the sum.
int64_t nextPosition(int16_t kind, const std::string& h, int32_t p) {
    const int64_t here = p;
    switch (kind) {
        case kArcArchive: return here + (u8(h, 1) == 1 ? 25 : 29) + int64_t(u32(h, 15));
        case kLzhArchive: return here + u8(h, 0) + 2 + int64_t(u32(h, 7));
        case kZipArchive: return here + 30 + u16(h, 26) + u16(h, 28) + int64_t(u32(h, 18));
        case kZooArchive: return int64_t(u32(h, 6)) + 1;
        // The archive's own header (file type 2) has no data after it; its
        // bytes 16 to 19 hold a time stamp, not a size.
        case kArjArchive: return here + u16(h, 2) + 10 + (u8(h, 10) == 2 ? 0 : int64_t(u32(h, 16)));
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
        const int64_t next = nextPosition(w.kind, w.header, here);
        if (!movesForward(next, here)) {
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
            from = 22;
            len = int16_t(u8(h, 21));
            break;
        case kZipArchive:
            from = 30;
            len = int16_t(u8(h, 26));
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
    expandTemplate(pattern, patternTemplate);
    expandTemplate(name, nameTemplate);
    bool all = true;
    for (size_t k = 0; k < 12 && all; ++k) {
        char p = patternTemplate[k], c = nameTemplate[k];
        all = p == '*' || (p == '?' && c != '\0') || p == c;
    }
    result = all ? -1 : 0;
}

}  // namespace pcr
