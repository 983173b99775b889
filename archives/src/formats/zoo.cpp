// ZOO archives (kind 4). An archive header at the start of the file points to
// the first directory entry; the directory entries form a chain through their
// next pointers, which may lead anywhere in the file. The chain ends with an
// entry whose next pointer is 0, which is no file. Offsets in the file are
// 0-based; positions are 1-based, so a position is an offset + 1.
//
// Archive header:
//   offset  size  field
//   0       20    text, "ZOO 2.10 Archive." 1Ah, NUL-padded
//   20      4     magic DC A7 C4 FD
//   24      4     offset of the first directory entry
//   28      4     its negation
//
// Directory entry:
//   0       4     magic DC A7 C4 FD
//   4       1     type (2: a variable part follows at 51)
//   5       1     method
//   6       4     offset of the next directory entry (0: this one ends the chain)
//   10      4     offset of the data
//   14      2     DOS date
//   16      2     DOS time
//   18      2     CRC-16
//   20      4     uncompressed size
//   24      4     compressed size
//   28      2     versions
//   30      1     deleted flag, 1 = deleted
//   31      1     structure
//   32      4     comment offset
//   36      2     comment length
//   38      13    short name, NUL-ended
#include <algorithm>
#include <memory>
#include <string_view>
#include <iterator>
#include <set>
#include <vector>

#include "../byte_order.h"
#include "../file_access.h"
#include "../format.h"
#include "archives/archives.h"

namespace pcr::archive {
namespace {

// Archive header.
constexpr size_t kArchiveMagic = 20;
constexpr size_t kFirstEntry = 24;
// Directory entry.
constexpr size_t kNextEntry = 6;
constexpr size_t kDate = 14;
constexpr size_t kTime = 16;
constexpr size_t kCrc = 18;
constexpr size_t kUncompressedSize = 20;
constexpr size_t kCompressedSize = 24;
constexpr size_t kDeleted = 30;
constexpr size_t kName = 38;
constexpr size_t kNameSpan = 13;

constexpr uint32_t kMagic = 0xFDC4A7DC;
constexpr uint32_t kDeletedFlag = 1;
// A directory entry holds at least its fields up to the end of the short name.
constexpr int64_t kShortestEntry = int64_t(kName + kNameSpan);
constexpr size_t kMethodTextLength = 8;

// The entries a walk has stepped from, for ending a chain that comes back to
// one of them. An entry that would overlap one of them ends it too, so that a
// walk makes no more steps than the file holds entries side by side. Chains
// normally run forward: those positions are kept in order in a vector; the
// positions met after a step backward are kept apart.
class ZooChain : public FormatState {
public:
    // True when an entry at `p` would lie on one already visited.
    bool overlaps(int64_t p) const { return near(forward_, p) || near(others_, p); }
    void add(int64_t p) {
        if (forward_.empty() || p > forward_.back()) {
            forward_.push_back(p);
        } else if (!overlaps(p)) {
            others_.insert(p);
        }
    }

private:
    // True when a neighbour of `p` in a sorted run of positions lies less than
    // an entry's length away; `it` is the first position at or after `p`.
    template <class Iterator>
    static bool near(Iterator begin, Iterator end, Iterator it, int64_t p) {
        if (it != end && *it < p + kShortestEntry) return true;
        return it != begin && *std::prev(it) > p - kShortestEntry;
    }
    static bool near(const std::vector<int64_t>& v, int64_t p) {
        return near(v.begin(), v.end(), std::lower_bound(v.begin(), v.end(), p), p);
    }
    static bool near(const std::set<int64_t>& s, int64_t p) { return near(s.begin(), s.end(), s.lower_bound(p), p); }

    std::vector<int64_t> forward_;
    std::set<int64_t> others_;
};

bool passesFirstTest(Header h) { return le::u32(h, kArchiveMagic) == kMagic; }

// Directory entries have no test of their own.
bool passesLaterTest(Header) { return true; }

int64_t firstEntry(Header archiveHeader) { return int64_t(le::u32(archiveHeader, kFirstEntry)) + 1; }

bool closesWalk(Header h) { return le::u32(h, kNextEntry) == 0; }

int64_t nextPosition(const Step&, int64_t, Header h) { return int64_t(le::u32(h, kNextEntry)) + 1; }

// Any position in reach, unless the walk has been there before.
bool mayVisit(const Step& step, int64_t from, int64_t next) {
    auto& chain = *static_cast<ZooChain*>(step.state);
    chain.add(from);
    return next >= 1 && next <= kLastPosition && !chain.overlaps(next);
}

std::unique_ptr<FormatState> newState() { return std::make_unique<ZooChain>(); }

NameLookup name(Header h, NameParts& parts) {
    if (le::u8(h, kDeleted) == kDeletedFlag) return NameLookup::NoName;
    parts.file = shortNameField(h, kName);
    return NameLookup::Found;
}

void method(Header, std::string& text) { text.assign(kMethodTextLength, ' '); }

bool crc16(Header h, int32_t& crc) {
    crc = int32_t(le::u16(h, kCrc));
    return true;
}

}  // namespace

extern const Format kZooFormat = {
    .kind = kZooArchive,
    .passesFirstTest = passesFirstTest,
    .passesLaterTest = passesLaterTest,
    .firstEntry = firstEntry,
    .closesWalk = closesWalk,
    .complete = nullptr,
    .nextPosition = nextPosition,
    .mayVisit = mayVisit,
    .newState = newState,
    .name = name,
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDate, .time = kTime},
    .storedWhole = nullptr,
    .unixTime = nullptr,
    .method = method,
    .crc16 = crc16,
    .crc32At = 0,
};

}  // namespace pcr::archive
