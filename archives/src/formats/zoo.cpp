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
#include <bit>
#include <functional>
#include <memory>
#include <string_view>
#include <iterator>
#include <limits>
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

bool passesFirstTest(Header h) { return le::u32(h, kArchiveMagic) == kMagic; }

// The header bytes at `at` up to and including `length` bytes, as the walk's
// header copy holds them: blanks where the file holds none. False when the
// file holds not one byte there.
template <size_t N>
bool headerStart(ArchiveInput& in, int64_t at, std::array<char, N>& into) {
    const std::string_view got = in.bytes(at, N);
    into.fill(' ');
    std::copy(got.begin(), got.end(), into.begin());
    return !got.empty();
}

// Positions to steps of a chain that turns back and forth, in buckets
// narrower than an entry: entries of a chain never overlap, so a bucket holds
// at most one. Open addressing, at most half full.
class StepIndex {
public:
    static constexpr int64_t kBucketWidth = 32;
    static_assert(kBucketWidth < kShortestEntry);

    void add(int64_t position, size_t step, const std::vector<int64_t>& chain) {
        if (2 * (used_ + 1) > slots_.size()) grow(chain);
        slots_[emptySlot(bucket(position))] = step + 1;
        ++used_;
    }

    // The step whose entry lies in the bucket of `position`, if any.
    std::optional<size_t> inBucketOf(int64_t position, const std::vector<int64_t>& chain) const {
        if (slots_.empty()) return std::nullopt;
        const int64_t b = bucket(position);
        for (size_t k = home(b);; k = (k + 1) & (slots_.size() - 1)) {
            if (slots_[k] == 0) return std::nullopt;
            if (bucket(chain[slots_[k] - 1]) == b) return slots_[k] - 1;
        }
    }

private:
    static int64_t bucket(int64_t position) { return position / kBucketWidth; }
    size_t home(int64_t b) const { return size_t((uint64_t(b) * 0x9E3779B97F4A7C15ull) >> shift_); }
    size_t emptySlot(int64_t b) const {
        size_t k = home(b);
        while (slots_[k] != 0) k = (k + 1) & (slots_.size() - 1);
        return k;
    }
    void grow(const std::vector<int64_t>& chain) {
        const size_t size = std::max<size_t>(64, 2 * slots_.size());
        shift_ = 64 - unsigned(std::countr_zero(size));
        slots_.assign(size, 0);
        for (size_t k = 0; k < used_; ++k) slots_[emptySlot(bucket(chain[k]))] = k + 1;
    }

    std::vector<uint64_t> slots_;  // step + 1; 0 for an empty slot
    unsigned shift_ = 58;
    size_t used_ = 0;  // the chain's first used_ entries are in
};

// Where a ZOO walk may step. The archive's chain is a property of the file:
// it runs from the entry the archive header names, from each entry to the one
// its next pointer names, and ends before an entry that closes it, a header
// the file does not hold, or an entry that would lie on (or overlap) one of
// the chain before it. So a step from an entry of the chain is judged by the
// part of the chain up to that entry, whichever record it was stored from and
// whatever the input kept or lost before: the chain is followed from the
// file, as far as needed, where the input does not know it yet. A walk makes
// no more steps than the file holds entries side by side.
//
// A step that leaves the archive's chain (a record whose copy names another
// next entry than the file does, or one stored at a position off the chain)
// starts a side chain, which ends where it would come back onto itself or
// onto the part of the archive's chain before it; a side chain is known only
// as long as the input is.
//
// The chain is kept as runs that go one way through the file, each sorted,
// searched by halving: one run for a chain that runs forward or backward all
// along, a few for one that turns now and then. A chain that turns more
// often gets an index by position instead.
class ZooChain : public FormatState {
public:
    [[gnu::hot]] bool step(ArchiveInput& in, int64_t from, int64_t next) {
        if (!inReach(from) || !inReach(next)) return false;
        // Where the walk goes on from the entry it was allowed to step to
        // last, that entry is the chain's next, not one of it yet.
        const bool goesOn = from == allowed_ && allowedAt_ == chain_.size();
        std::optional<size_t> i = goesOn ? std::nullopt : onChain(from);
        if (!i && !complete_) {
            follow(in, from);
            i = onChain(from);
        }
        if (i) return chainStep(in, *i, next);
        return sideStep(from, next);
    }

private:
    // ---- the archive's chain ---------------------------------------------

    static constexpr size_t kMostRuns = 8;

    struct Run {
        size_t from;          // its first step
        bool down = false;    // it goes backward through the file
    };

    size_t runEnd(size_t r) const { return r + 1 < runs_.size() ? runs_[r + 1].from : chain_.size(); }

    // The steps of run `r` below `steps` whose entries lie from `low` to
    // `high`, each given to `seen` until it answers true; true then.
    template <typename Seen>
    bool inRun(size_t r, size_t steps, int64_t low, int64_t high, Seen seen) const {
        const size_t first = runs_[r].from, last = std::min(runEnd(r), steps);
        if (first >= last) return false;
        const auto b = chain_.begin() + ptrdiff_t(first), e = chain_.begin() + ptrdiff_t(last);
        if (!runs_[r].down) {
            for (auto it = std::lower_bound(b, e, low); it != e && *it <= high; ++it)
                if (seen(size_t(it - chain_.begin()))) return true;
        } else {
            for (auto it = std::lower_bound(b, e, high, std::greater<>()); it != e && *it >= low; ++it)
                if (seen(size_t(it - chain_.begin()))) return true;
        }
        return false;
    }

    [[gnu::hot]] std::optional<size_t> onChain(int64_t p) const {
        if (chain_.empty()) return std::nullopt;
        if (chain_.back() == p) return chain_.size() - 1;
        if (indexed_) {
            const std::optional<size_t> k = index_.inBucketOf(p, chain_);
            if (k && chain_[*k] == p) return k;
            return std::nullopt;
        }
        std::optional<size_t> found;
        for (size_t r = 0; r < runs_.size() && !found; ++r)
            inRun(r, chain_.size(), p, p, [&](size_t k) { return found = k, true; });
        return found;
    }

    // True when an entry at `p` would overlap one of the chain's first
    // `steps` entries.
    [[gnu::hot]] bool overlapsChain(int64_t p, size_t steps) const {
        if (steps == 0) return false;
        const int64_t low = p - kShortestEntry + 1, high = p + kShortestEntry - 1;
        // Past either end of the whole chain, as each step of a chain that
        // runs one way is: no search.
        if (low > highest_ || high < lowest_) return false;
        if (indexed_) {
            for (int64_t q = low;; q = std::min(q + StepIndex::kBucketWidth, high)) {
                const std::optional<size_t> k = index_.inBucketOf(q, chain_);
                if (k && *k < steps && chain_[*k] >= low && chain_[*k] <= high) return true;
                if (q == high) return false;
            }
        }
        for (size_t r = 0; r < runs_.size() && runs_[r].from < steps; ++r) {
            if (inRun(r, steps, low, high, [&](size_t) { return true; })) return true;
        }
        return false;
    }

    [[gnu::hot]] void push(int64_t p) {
        const size_t k = chain_.size();
        if (runs_.empty()) {
            runs_.push_back({0});
        } else if (k - runs_.back().from == 1) {
            runs_.back().down = p < chain_.back();
        } else if ((p < chain_.back()) != runs_.back().down) {
            runs_.push_back({k});
        }
        chain_.push_back(p);
        lowest_ = std::min(lowest_, p);
        highest_ = std::max(highest_, p);
        if (!indexed_ && runs_.size() > kMostRuns) {
            indexed_ = true;
            for (size_t j = 0; j < k; ++j) index_.add(chain_[j], j, chain_);
        }
        if (indexed_) index_.add(p, k, chain_);
    }

    // The next entry the file names for the entry at `p`, or kNoPosition
    // where that entry closes the chain or the file holds no byte of it.
    [[gnu::hot]] static int64_t nextInFile(ArchiveInput& in, int64_t p) {
        std::array<char, kNextEntry + 4> head;
        if (!headerStart(in, p, head)) return kNoPosition;
        const uint32_t next = le::u32(std::string_view(head.data(), head.size()), kNextEntry);
        return next == 0 ? kNoPosition : int64_t(next) + 1;
    }

    // Follows the archive's chain on from the last entry known, until it
    // reaches `target` or ends.
    [[gnu::hot]] void follow(ArchiveInput& in, int64_t target) {
        if (chain_.empty()) {
            std::array<char, kFirstEntry + 4> head;
            const std::string_view h(head.data(), head.size());
            const int64_t first = headerStart(in, 1, head) && passesFirstTest(h) ? int64_t(le::u32(h, kFirstEntry)) + 1
                                                                                   : kNoPosition;
            if (first <= 1 || nextInFile(in, first) == kNoPosition) {
                complete_ = true;
                return;
            }
            push(first);
        }
        while (chain_.back() != target) {
            // The step the walk was allowed last: judged already.
            const bool judged = target == allowed_ && chain_.size() == allowedAt_;
            const int64_t next = judged ? allowed_ : nextInFile(in, chain_.back());
            if (next == kNoPosition || (!judged && overlapsChain(next, chain_.size())) ||
                nextInFile(in, next) == kNoPosition) {
                complete_ = true;
                return;
            }
            push(next);
        }
    }

    // A step from the chain's entry `k`.
    [[gnu::hot]] bool chainStep(ArchiveInput& in, size_t k, int64_t next) {
        if (k + 1 < chain_.size() && chain_[k + 1] == next) return true;
        if (overlapsChain(next, k + 1)) return false;
        if (k + 1 == chain_.size() && next == nextInFile(in, chain_[k])) {
            // The chain goes on there (or ends when the entry there is read).
            allowed_ = next;
            allowedAt_ = k + 1;
            return true;
        }
        side_.clear();
        sideIndex_.clear();
        sideBase_ = k + 1;
        sidePush(next);
        return true;
    }

    // ---- a side chain --------------------------------------------------------

    bool sideStep(int64_t from, int64_t next) {
        auto at = sideIndex_.find(from);
        if (at == sideIndex_.end()) {
            // A header no walk led to: a side chain starts there.
            side_.clear();
            sideIndex_.clear();
            sideBase_ = 0;
            sidePush(from);
            at = sideIndex_.find(from);
        }
        const size_t j = at->second;
        if (j + 1 < side_.size() && side_[j + 1] == next) return true;
        if (overlapsChain(next, sideBase_)) return false;
        for (auto it = sideIndex_.lower_bound(next - kShortestEntry + 1);
             it != sideIndex_.end() && it->first < next + kShortestEntry; ++it) {
            if (it->second <= j) return false;
        }
        while (side_.size() > j + 1) {
            sideIndex_.erase(side_.back());
            side_.pop_back();
        }
        sidePush(next);
        return true;
    }

    void sidePush(int64_t p) {
        sideIndex_.emplace(p, side_.size());
        side_.push_back(p);
    }

    std::vector<int64_t> chain_;  // the archive's chain as far as known, in its order
    int64_t lowest_ = std::numeric_limits<int64_t>::max();   // its lowest position
    int64_t highest_ = std::numeric_limits<int64_t>::min();  // and its highest
    bool complete_ = false;       // its end is known
    std::vector<Run> runs_;       // chain_ as runs each sorted one way
    bool indexed_ = false;        // more than kMostRuns runs: index_ holds every step
    StepIndex index_;
    // The entry the chain goes on to after its step allowedAt_ - 1, as the
    // file names it, where a walk was last allowed to step there.
    int64_t allowed_ = kNoPosition;
    size_t allowedAt_ = 0;

    size_t sideBase_ = 0;              // the entries of the archive's chain before the side chain
    std::vector<int64_t> side_;        // the side chain, in its order
    std::map<int64_t, size_t> sideIndex_;  // its positions to steps
};

// Directory entries have no test of their own.
[[gnu::hot]] bool passesLaterTest(Header) { return true; }

int64_t firstEntry(Header archiveHeader) { return int64_t(le::u32(archiveHeader, kFirstEntry)) + 1; }

[[gnu::hot]] bool closesWalk(Header h) { return le::u32(h, kNextEntry) == 0; }

[[gnu::hot]] int64_t nextPosition(const Step&, int64_t, Header h) { return int64_t(le::u32(h, kNextEntry)) + 1; }

// Any position in reach, unless the chain comes back onto itself.
[[gnu::hot]] bool mayVisit(const Step& step, int64_t from, int64_t next) {
    return static_cast<ZooChain*>(step.state)->step(step.input, from, next);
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
    resetFacts(f);
    setMethod(f, int(le::u8(copy, kMethod)), kNames, wanted);
    const std::string_view shortName =
        le::u8(copy, kDeleted) != kDeletedFlag ? shortNameField(copy, kName) : std::string_view();
    std::string_view fileName = shortName;
    // The long name and the folder, where the variable part holds them whole.
    const uint32_t variable = le::u8(copy, kType) == kVariableType ? le::u16(copy, kVariableLength) : 0;
    const uint32_t nameLength = le::u8(copy, kLongNameLength), folderLength = le::u8(copy, kFolderLength);
    if (variable >= 2 + nameLength + folderLength && !shortName.empty()) {
        const std::string_view part = h.view(kLongName, nameLength + folderLength + kSystemIdLength);
        if (part.size() >= nameLength + folderLength) {
            const std::string_view longName = untilNul(part.substr(0, nameLength));
            if (!longName.empty()) fileName = longName;
            f.folderBytes.assign(untilNul(part.substr(nameLength, folderLength)));
            if (variable >= 2 + nameLength + folderLength + kSystemIdLength && part.size() == nameLength + folderLength + kSystemIdLength)
                f.hostSystem = int(le::u16(part, nameLength + folderLength));
        }
    }
    f.nameBytes.assign(fileName);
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
    .emptyIsEndMark = false,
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
