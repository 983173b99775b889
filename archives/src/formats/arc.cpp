// ARC and PAK archives (kind 1). Every entry is one header followed by its data;
// a header with method 0 ends the archive.
//
//   offset  size  field
//   0       1     marker 1Ah
//   1       1     method: 0 end of archive, 1 stored with the short header,
//                 2 stored, 3 packed, 4 squeezed, 5-8 crunched, 9 squashed,
//                 10 crushed and 11 distilled (written by PAK)
//   2       13    name, NUL-ended
//   15      4     compressed size
//   19      2     DOS date
//   21      2     DOS time
//   23      2     CRC-16
//   25      4     uncompressed size (not in the short header of method 1)
//   29            end of the header (25 for method 1); the data follows
#include <algorithm>
#include <array>
#include <string_view>

#include "../byte_order.h"
#include "../format.h"
#include "archives/archives.h"

namespace pcr::archive {
namespace {

constexpr size_t kMarker = 0;
constexpr size_t kMethod = 1;
constexpr size_t kName = 2;
constexpr size_t kCompressedSize = 15;
constexpr size_t kDate = 19;
constexpr size_t kTime = 21;
constexpr size_t kCrc = 23;
constexpr size_t kUncompressedSize = 25;

constexpr uint32_t kMarkerByte = 0x1A;
constexpr uint32_t kEndMethod = 0;
constexpr uint32_t kShortHeaderMethod = 1;
constexpr int64_t kShortHeaderLength = 25;
constexpr int64_t kHeaderLength = 29;

[[gnu::hot]] bool passesTest(Header h) { return le::u8(h, kMarker) == kMarkerByte && le::u8(h, kMethod) != kEndMethod; }

[[gnu::hot]] int64_t nextPosition(const Step&, int64_t at, Header h) {
    const int64_t length = le::u8(h, kMethod) == kShortHeaderMethod ? kShortHeaderLength : kHeaderLength;
    return positionAfter(at, uint64_t(length) + le::u32(h, kCompressedSize));
}

[[gnu::hot]] bool name(HeaderBytes& h, std::string& name) {
    name.assign(shortNameField(h.copy(), kName));
    return true;
}

bool storedWhole(Header h) { return le::u8(h, kMethod) == kShortHeaderMethod; }

void method(Header h, std::string& text) {
    static constexpr std::array<const char*, 12> kNames = {nullptr,    "Stored  ", "Stored  ", "Packed  ",
                                                           "Squeezed", "crunched", "crunched", "Crunched",
                                                           "Crunched", "Squashed", "Crushed ", "Distill "};
    const uint32_t m = le::u8(h, kMethod);
    if (m < kNames.size() && kNames[m]) text = kNames[m];
}

bool crc16(Header h, int32_t& crc) {
    crc = int32_t(le::u16(h, kCrc));
    return true;
}

bool endMark(Header h) { return le::u8(h, kMarker) == kMarkerByte && le::u8(h, kMethod) == kEndMethod; }

// The marker and a method ARC or PAK writes: 1 to 11, or 20 to 39 (PAK's
// records of archive and entry information).
bool signature(std::string_view head) {
    const uint32_t m = le::u8(head, kMethod);
    return head.size() >= 2 && le::u8(head, kMarker) == kMarkerByte && ((m >= 1 && m <= 11) || (m >= 20 && m <= 39));
}

[[gnu::hot]] void facts(HeaderBytes& h, EntryFacts& f, FactsWanted wanted) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "", "Stored", "Stored", "Packed", "Squeezed", "crunched", "crunched", "Crunched", "Crunched", "Squashed",
        "Crushed", "Distilled"};
    const Header copy = h.copy();
    resetFacts(f);
    setMethod(f, int(le::u8(copy, kMethod)), kNames, wanted);
    f.nameBytes.assign(shortNameField(copy, kName));
    if (wanted == FactsWanted::names) return;
    f.compressed = le::u32(copy, kCompressedSize);
    f.original = storedWhole(copy) ? f.compressed : le::u32(copy, kUncompressedSize);
    f.crc = le::u16(copy, kCrc);
    f.crcBits = 16;
    f.dataAt = h.at() + (storedWhole(copy) ? kShortHeaderLength : kHeaderLength);
}

}  // namespace

extern const Format kArcFormat = {
    .kind = kArcArchive,
    .passesFirstTest = passesTest,
    .passesLaterTest = passesTest,
    .findStart = nullptr,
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
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDate, .time = kTime},
    .storedWhole = storedWhole,
    .unixTime = nullptr,
    .method = method,
    .crc16 = crc16,
    .crc32At = 0,
    .signature = signature,
    .facts = facts,
    .resync = nullptr,
};

}  // namespace pcr::archive
