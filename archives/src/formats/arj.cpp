// ARJ archives (kind 5). The archive opens with a header of its own (file type
// 2), then one header per entry followed by its data; a header whose basic
// header size is 0 ends the archive. The archive's own header is never an
// entry, whatever its file type byte says (a damaged one may say 0), and no
// data follows it. It is the header at position 1 where the file starts with
// a header id; otherwise (data in front of the archive, as in a
// self-extracting program) the first header within the file's first 64 KiB
// whose basic header has its CRC-32 right, and after which comes a header
// whose CRC is right too, or the end mark.
//
//   offset  size  field
//   0       2     header id 60 EA
//   2       2     basic header size B, counted from offset 4 (0: end of archive)
//   4       1     first-header size F, counted from offset 4
//   5       1     archiver version
//   6       1     minimum version to extract
//   7       1     host OS (2: the time stamp is a Unix time)
//   8       1     flags
//   9       1     method
//   10      1     file type: 0 binary, 1 text, 2 the archive's own header,
//                 3 a folder, 4 a volume label, 5 a chapter label; 0, 1 and 3
//                 name an entry (a folder with a "/" after its path)
//   11      1     reserved; the password modifier of a garbled entry
//   12      4     time stamp: DOS time word at 12 and date word at 14, or a
//                 Unix time
//   16      4     compressed size (the archive header: a time stamp)
//   20      4     uncompressed size
//   24      4     CRC-32
//   28      2     position of the name within the path
//   30      2     access mode
//   32      2     chapters; longer first headers go on with further fields
//   4+F           the name (the path), NUL-ended, then the comment, NUL-ended,
//                 up to 4+B
//   4+B     4     CRC-32 of the basic header
//   8+B           extended headers, each: size (2), that many bytes, CRC-32
//                 (4); a size of 0 ends them. The data follows.
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "../byte_order.h"
#include "../format.h"
#include "archives/archives.h"

namespace pcr::archive {
namespace {

constexpr size_t kId = 0;
constexpr size_t kBasicSize = 2;
constexpr size_t kBasicStart = 4;
constexpr size_t kFirstHeaderSize = 4;
constexpr size_t kHostOs = 7;
constexpr size_t kMethod = 9;
constexpr size_t kFileType = 10;
constexpr size_t kTimeStamp = 12;
constexpr size_t kDosTime = 12;
constexpr size_t kDosDate = 14;
constexpr size_t kCompressedSize = 16;
constexpr size_t kUncompressedSize = 20;
constexpr size_t kCrc = 24;
constexpr size_t kFlags = 8;
constexpr size_t kPasswordModifier = 11;  // the "reserved" byte: garbling mixes it into the password
constexpr size_t kAccessMode = 30;
constexpr uint32_t kGarbledFlag = 0x01;

constexpr uint32_t kIdLow = 0x60, kIdHigh = 0xEA;
constexpr uint32_t kBinaryType = 0;
constexpr uint32_t kTextType = 1;
constexpr uint32_t kArchiveHeaderType = 2;
constexpr uint32_t kFolderType = 3;
constexpr uint32_t kUnixHost = 2;
constexpr int64_t kHeaderCrcLength = 4;
constexpr int64_t kExtendedSizeLength = 2;
constexpr int64_t kExtendedCrcLength = 4;
// The longest basic header an archiver writes.
constexpr size_t kLongestBasic = 2600;
constexpr size_t kIdLength = 2;
constexpr size_t kMethodTextLength = 8;

bool passesFirstTest(Header h) { return le::u8(h, kId) == kIdLow && le::u8(h, kId + 1) == kIdHigh; }

[[gnu::hot]] bool passesLaterTest(Header h) { return passesFirstTest(h) && le::u16(h, kBasicSize) != 0; }

// Where the header at `at` ends: after the basic header come its CRC and the
// chain of extended headers. Sizes past the copy are read from the file.
// kNoPosition when the chain does not end within the file.
[[gnu::hot]] int64_t headerEnd(ArchiveInput& input, int64_t at, Header h) {
    int64_t sizeField = at + int64_t(kBasicStart) + le::u16(h, kBasicSize) + kHeaderCrcLength;
    for (;;) {
        const int64_t inCopy = sizeField - at;
        uint32_t size = 0;
        if (inCopy + kExtendedSizeLength <= int64_t(h.size())) {
            size = le::u16(h, size_t(inCopy));
        } else {
            const std::string_view bytes = input.bytes(sizeField, size_t(kExtendedSizeLength));
            if (bytes.size() < size_t(kExtendedSizeLength)) return kNoPosition;
            size = le::u16(bytes, 0);
        }
        if (size == 0) return sizeField + kExtendedSizeLength;
        sizeField += kExtendedSizeLength + int64_t(size) + kExtendedCrcLength;
    }
}

// True where the header at `at` has its id, a basic header of 1 to 2,600
// bytes and that basic header's CRC-32 right after it.
bool soundHeader(ArchiveInput& in, int64_t at) {
    const std::string_view head = in.bytes(at, kBasicStart);
    if (head.size() < kBasicStart || !passesFirstTest(head)) return false;
    const size_t basic = le::u16(head, kBasicSize);
    if (basic == 0 || basic > kLongestBasic) return false;
    const std::string_view bytes = in.bytes(at + int64_t(kBasicStart), basic + size_t(kHeaderCrcLength));
    return bytes.size() == basic + size_t(kHeaderCrcLength) && le::crc32(bytes.substr(0, basic)) == le::u32(bytes, basic);
}

// True where the header at `at` can be the archive's own: it is sound, and
// right after it (no data follows it) comes a sound header or the end mark.
bool opensArchive(ArchiveInput& in, int64_t at) {
    if (!soundHeader(in, at)) return false;
    std::string block;
    int16_t error = 0;
    in.readHeader(at, block, error);
    const int64_t end = headerEnd(in, at, block);
    if (error != 0 || end == kNoPosition || end >= in.end()) return false;
    const std::string_view next = in.bytes(end, kBasicStart);
    if (next.size() == kBasicStart && passesFirstTest(next) && le::u16(next, kBasicSize) == 0) return true;
    return soundHeader(in, end);
}

// The first header within kStartSpan bytes from `start` that can be the
// archive's own.
int64_t scanFrom(ArchiveInput& in, int64_t start) {
    const int64_t last = std::min(in.end() - 1, start - 1 + kStartSpan);  // the last position a header may start at
    for (int64_t from = start; from <= last;) {
        const size_t span = size_t(last - from + 1);
        const std::string_view v = in.bytes(from, std::min(span + kIdLength - 1, kStartView));
        const std::string_view searched = v.substr(0, std::min(span, v.size() - std::min(v.size(), kIdLength - 1)));
        if (searched.empty()) break;
        size_t k = searched.find(char(kIdLow));
        while (k != std::string_view::npos && uint8_t(v[k + 1]) != kIdHigh) k = searched.find(char(kIdLow), k + 1);
        if (k == std::string_view::npos) {
            from += int64_t(searched.size());
            continue;
        }
        const int64_t at = from + int64_t(k);
        if (opensArchive(in, at)) return at;
        from = at + 1;
    }
    return kNoPosition;
}

// The first header that can be the archive's own after a program's image,
// else from the file's start.
int64_t scanForOwnHeader(ArchiveInput& in) {
    const int64_t image = programImageEnd(in);
    const int64_t found = scanFrom(in, image);
    return found == kNoPosition && image > 1 ? scanFrom(in, 1) : found;
}

// The position of the archive's own header: 1 where the file starts with a
// header id, else the one the scan finds.
int64_t firstHeaderOf(ArchiveInput& in) { return passesFirstTest(in.bytes(1, kIdLength)) ? 1 : scanForOwnHeader(in); }

// The archive's own header, where it is sound and consistent.
int64_t findStart(ArchiveInput& in) {
    const int64_t first = firstHeaderOf(in);
    return first == 1 && !opensArchive(in, 1) ? kNoPosition : first;
}

// What a walk of an ARJ archive keeps: where the archive's own header lies,
// found once from the file.
struct ArjState : FormatState {
    bool located = false;
    int64_t first = kNoPosition;
};

std::unique_ptr<FormatState> newState() { return std::make_unique<ArjState>(); }

int64_t ownHeader(ArchiveInput& input, ArjState& state) {
    if (!state.located) {
        state.located = true;
        state.first = firstHeaderOf(input);
    }
    return state.first;
}

// The archive's own header has no data after it; its bytes 16 to 19 hold a
// time stamp, not a size.
[[gnu::hot]] int64_t nextPosition(const Step& step, int64_t at, Header h) {
    // The chain of extended headers is followed from a position in reach
    // only: from there no sum below can overflow (each size field is read
    // from the file, which ends before kLastPosition).
    if (!inReach(at)) return kNoPosition;
    const int64_t end = headerEnd(step.input, at, h);
    if (end == kNoPosition) return kNoPosition;
    const bool own = le::u8(h, kFileType) == kArchiveHeaderType ||
                     at == ownHeader(step.input, *static_cast<ArjState*>(step.state));
    return positionAfter(end, own ? 0 : le::u32(h, kCompressedSize));
}

// True when the header is the archive's own; with no file to tell where the
// header lies, only its file type says so.
[[gnu::hot]] bool isOwnHeader(HeaderBytes& h) {
    if (le::u8(h.copy(), kFileType) == kArchiveHeaderType) return true;
    h.needsFile();
    if (!h.hasFile()) return false;
    ArchiveInput& input = *h.input();
    return h.at() == ownHeader(input, *static_cast<ArjState*>(input.state(kArjFormat)));
}

// The path runs to its NUL, which must lie inside the basic header.
[[gnu::hot]] bool pathOf(HeaderBytes& h, std::string& name) {
    const Header copy = h.copy();
    const size_t from = kBasicStart + le::u8(copy, kFirstHeaderSize);
    const size_t basicEnd = kBasicStart + le::u16(copy, kBasicSize);
    const std::string_view span = h.view(from, basicEnd > from ? basicEnd - from : 0);
    const size_t nul = span.find('\0');
    if (nul != std::string_view::npos) {
        name.assign(span.substr(0, nul));
        return true;
    }
    // No NUL: a header the file cuts short names what it holds; a whole one
    // names nothing.
    if (span.size() == basicEnd - std::min(from, basicEnd)) return false;
    name.assign(span);
    return true;
}

// File headers name their entry by their path; a folder's path gets a "/"
// after it.
[[gnu::hot]] bool name(HeaderBytes& h, std::string& name) {
    const uint32_t type = le::u8(h.copy(), kFileType);
    if ((type != kBinaryType && type != kTextType && type != kFolderType) || isOwnHeader(h)) return false;
    if (!pathOf(h, name)) return false;
    if (type == kFolderType && !name.empty() && name.back() != '/') name += '/';
    return true;
}

bool unixTime(Header h, uint32_t& seconds) {
    if (le::u8(h, kHostOs) != kUnixHost) return false;
    seconds = le::u32(h, kTimeStamp);
    return true;
}

// The method digit, then blanks.
void method(Header h, std::string& text) {
    text.assign(kMethodTextLength, ' ');
    text[0] = char(uint8_t(le::u8(h, kMethod) + '0'));
}

// The header id and a basic header size an archiver writes.
bool signature(std::string_view head) {
    const uint32_t basic = le::u16(head, kBasicSize);
    return passesFirstTest(head) && basic != 0 && basic <= kLongestBasic;
}

[[gnu::hot]] void facts(HeaderBytes& h, EntryFacts& f, FactsWanted wanted) {
    // 1 packs hardest, 3 fastest of the three that share one coding; 4 is a
    // faster coding of its own.
    static constexpr std::array<std::string_view, 5> kNames = {"Stored", "Compressed-1", "Compressed-2",
                                                               "Compressed-3", "Fastest"};
    const Header copy = h.copy();
    resetFacts(f);
    setMethod(f, int(le::u8(copy, kMethod)), kNames, wanted);
    f.isFolder = le::u8(copy, kFileType) == kFolderType;
    f.isEncrypted = (le::u8(copy, kFlags) & kGarbledFlag) != 0;
    if (f.isEncrypted) {
        f.encryption = Encryption::arjGarbled;
        f.passwordCheck = uint8_t(le::u8(copy, kPasswordModifier));
    }
    f.hostSystem = int(le::u8(copy, kHostOs));
    if (const std::string* walked = h.name()) {
        f.nameBytes.assign(*walked);  // the name the walk read: name() gave it
    } else if (!name(h, f.nameBytes)) {
        f.nameBytes.clear();
    }
    if (wanted == FactsWanted::names) return;
    f.compressed = le::u32(copy, kCompressedSize);
    f.original = le::u32(copy, kUncompressedSize);
    f.crc = le::u32(copy, kCrc);
    f.crcBits = 32;
    if (h.hasFile()) {
        const int64_t end = headerEnd(*h.input(), h.at(), copy);
        f.dataAt = end == kNoPosition ? 0 : end;
    }
    if (f.hostSystem == int(kUnixHost)) {
        f.hasExactTime = true;
        f.modified = le::u32(copy, kTimeStamp);
        f.hasUnixMode = true;
        f.unixMode = le::u16(copy, kAccessMode);
    }
}

// A header whose basic size is 0 ends the archive.
bool endMark(Header h) { return passesFirstTest(h) && le::u16(h, kBasicSize) == 0; }

}  // namespace

extern const Format kArjFormat = {
    .kind = kArjArchive,
    .passesFirstTest = passesFirstTest,
    .passesLaterTest = passesLaterTest,
    .findStart = findStart,
    .firstEntry = nullptr,
    .closesWalk = nullptr,
    .endMark = endMark,
    .fileEndEnds = true,
    .emptyIsEndMark = false,
    .complete = nullptr,
    .completedFrom = 0,
    .completedLength = 0,
    .nextPosition = nextPosition,
    .mayVisit = movesForward,
    .lookAhead = nullptr,
    .newState = newState,
    .name = name,
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDosDate, .time = kDosTime},
    .storedWhole = nullptr,
    .unixTime = unixTime,
    .method = method,
    .crc16 = nullptr,
    .crc32At = kCrc,
    .signature = signature,
    .facts = facts,
    .resync = nullptr,
};

}  // namespace pcr::archive
