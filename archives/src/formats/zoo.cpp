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
//   type 2 entries go on with a variable part:
//   51      2     length of the variable part, counted from 56
//   53      1     time zone
//   54      2     the entry's own CRC
//   56      1     long name's length L (its NUL counted)
//   57      1     folder's length D (its NUL counted)
//   58      L     long name
//   58+L    D     folder
//   58+L+D  2     system id (0 Unix, 1 MS-DOS, 2 portable), where the part holds it
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "../byte_order.h"
#include "../format.h"
#include "archives/archives.h"

namespace pcr::archive {
namespace {

// Archive header.
constexpr size_t kArchiveMagic = 20;
constexpr size_t kFirstEntry = 24;
// Directory entry.
constexpr size_t kEntryTag = 0;
constexpr size_t kNextEntry = 6;
constexpr size_t kDate = 14;
constexpr size_t kTime = 16;
constexpr size_t kCrc = 18;
constexpr size_t kUncompressedSize = 20;
constexpr size_t kCompressedSize = 24;
constexpr size_t kDeleted = 30;
constexpr size_t kName = 38;
constexpr size_t kNameSpan = 13;

constexpr size_t kType = 4;
constexpr size_t kMethod = 5;
constexpr size_t kDataOffset = 10;
constexpr size_t kVariableLength = 51;
constexpr size_t kLongNameLength = 56;
constexpr size_t kFolderLength = 57;
constexpr size_t kLongName = 58;
constexpr uint32_t kVariableType = 2;
constexpr size_t kSystemIdLength = 2;

constexpr uint32_t kMagic = 0xFDC4A7DC;
constexpr uint32_t kDeletedFlag = 1;
// A directory entry holds at least its fields up to the end of the short name.
constexpr int64_t kShortestEntry = int64_t(kName + kNameSpan);
constexpr size_t kMethodTextLength = 8;

// The chain as the walk has followed it, position by position in the order of
// its steps. A step that comes back onto an entry of the chain before it (or
// onto part of one) ends the walk, so a walk makes no more steps than the file
// holds entries side by side. A step from an entry of the chain to the entry
// that followed it before is the walk going over it again (a record stored
// back): that one is taken, and the chain beyond it stays known.
class ZooChain : public FormatState {
public:
    bool step(int64_t from, int64_t next) {
        std::optional<size_t> i = indexOf(from);
        if (!i) {
            // A header the walk never stood on: the chain starts anew there.
            reset();
            push(from);
            i = 0;
        }
        if (*i + 1 < path_.size()) {
            if (path_[*i + 1] == next) return true;
            truncate(*i + 1);  // another header at that position than before
        }
        if (next < 1 || next > kLastPosition || overlaps(next)) return false;
        push(next);
        return true;
    }

private:
    std::optional<size_t> indexOf(int64_t p) const {
        if (forward_) {
            const auto it = std::lower_bound(path_.begin(), path_.end(), p);
            if (it == path_.end() || *it != p) return std::nullopt;
            return size_t(it - path_.begin());
        }
        const auto it = index_.find(p);
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }

    // True when an entry of the chain lies less than an entry's length from `p`.
    bool overlaps(int64_t p) const {
        if (forward_) {
            const auto it = std::lower_bound(path_.begin(), path_.end(), p);
            if (it != path_.end() && *it < p + kShortestEntry) return true;
            return it != path_.begin() && *std::prev(it) > p - kShortestEntry;
        }
        const auto it = index_.lower_bound(p);
        if (it != index_.end() && it->first < p + kShortestEntry) return true;
        return it != index_.begin() && std::prev(it)->first > p - kShortestEntry;
    }

    void push(int64_t p) {
        if (forward_ && !path_.empty() && p <= path_.back()) {
            forward_ = false;
            for (size_t k = 0; k < path_.size(); ++k) index_.emplace(path_[k], k);
        }
        path_.push_back(p);
        if (!forward_) index_.emplace(p, path_.size() - 1);
    }

    void truncate(size_t n) {
        std::vector<int64_t> kept(path_.begin(), path_.begin() + ptrdiff_t(n));
        reset();
        for (int64_t p : kept) push(p);
    }

    void reset() {
        path_.clear();
        index_.clear();
        forward_ = true;
    }

    std::vector<int64_t> path_;
    bool forward_ = true;  // the chain has run forward only: path_ is sorted
    std::map<int64_t, size_t> index_;  // position to step, once it has not
};

bool passesFirstTest(Header h) { return le::u32(h, kArchiveMagic) == kMagic; }

// Directory entries have no test of their own.
[[gnu::hot]] bool passesLaterTest(Header) { return true; }

int64_t firstEntry(Header archiveHeader) { return int64_t(le::u32(archiveHeader, kFirstEntry)) + 1; }

[[gnu::hot]] bool closesWalk(Header h) { return le::u32(h, kNextEntry) == 0; }

[[gnu::hot]] int64_t nextPosition(const Step&, int64_t, Header h) { return int64_t(le::u32(h, kNextEntry)) + 1; }

// Any position in reach, unless the chain comes back onto itself.
[[gnu::hot]] bool mayVisit(const Step& step, int64_t from, int64_t next) {
    return static_cast<ZooChain*>(step.state)->step(from, next);
}

std::unique_ptr<FormatState> newState() { return std::make_unique<ZooChain>(); }

[[gnu::hot]] bool name(HeaderBytes& h, std::string& name) {
    if (le::u8(h.copy(), kDeleted) == kDeletedFlag) return false;
    name.assign(shortNameField(h.copy(), kName));
    return true;
}

void method(Header, std::string& text) { text.assign(kMethodTextLength, ' '); }

bool crc16(Header h, int32_t& crc) {
    crc = int32_t(le::u16(h, kCrc));
    return true;
}

bool signature(std::string_view head) { return le::u32(head, kArchiveMagic) == kMagic; }

// Up to the first NUL.
std::string_view untilNul(std::string_view s) { return s.substr(0, s.find('\0')); }

[[gnu::hot]] void facts(HeaderBytes& h, EntryFacts& f, FactsWanted wanted) {
    static constexpr std::array<std::string_view, 3> kNames = {"Stored", "LZW", "LZH"};
    const Header copy = h.copy();
    clearFacts(f);
    f.methodNumber = int(le::u8(copy, kMethod));
    if (size_t(f.methodNumber) < kNames.size()) f.methodName.assign(kNames[size_t(f.methodNumber)]);
    f.dataMethodNumber = f.methodNumber;
    f.dataMethodName.assign(f.methodName);
    if (le::u8(copy, kDeleted) != kDeletedFlag) f.nameBytes.assign(shortNameField(copy, kName));
    // The long name and the folder, where the variable part holds them whole.
    const uint32_t variable = le::u8(copy, kType) == kVariableType ? le::u16(copy, kVariableLength) : 0;
    const uint32_t nameLength = le::u8(copy, kLongNameLength), folderLength = le::u8(copy, kFolderLength);
    if (variable >= 2 + nameLength + folderLength && !f.nameBytes.empty()) {
        const std::string_view part = h.view(kLongName, nameLength + folderLength + kSystemIdLength);
        if (part.size() >= nameLength + folderLength) {
            const std::string_view longName = untilNul(part.substr(0, nameLength));
            if (!longName.empty()) f.nameBytes.assign(longName);
            f.folderBytes.assign(untilNul(part.substr(nameLength, folderLength)));
            if (variable >= 2 + nameLength + folderLength + kSystemIdLength && part.size() == nameLength + folderLength + kSystemIdLength)
                f.hostSystem = int(le::u16(part, nameLength + folderLength));
        }
    }
    if (wanted == FactsWanted::names) return;
    f.original = le::u32(copy, kUncompressedSize);
    f.compressed = le::u32(copy, kCompressedSize);
    f.crc = le::u16(copy, kCrc);
    f.crcBits = 16;
    f.dataAt = int64_t(le::u32(copy, kDataOffset)) + 1;
}

// The entry that closes the chain is a directory entry like any other.
bool endMark(Header h) { return le::u32(h, kEntryTag) == kMagic; }

}  // namespace

extern const Format kZooFormat = {
    .kind = kZooArchive,
    .passesFirstTest = passesFirstTest,
    .passesLaterTest = passesLaterTest,
    .findStart = nullptr,
    .firstEntry = firstEntry,
    .closesWalk = closesWalk,
    .endMark = endMark,
    .fileEndEnds = false,
    .complete = nullptr,
    .completedFrom = 0,
    .completedLength = 0,
    .nextPosition = nextPosition,
    .mayVisit = mayVisit,
    .lookAhead = nullptr,
    .newState = newState,
    .name = name,
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDate, .time = kTime},
    .storedWhole = nullptr,
    .unixTime = nullptr,
    .method = method,
    .crc16 = crc16,
    .crc32At = 0,
    .signature = signature,
    .facts = facts,
    .resync = nullptr,
};

}  // namespace pcr::archive
