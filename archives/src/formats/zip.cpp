// ZIP archives (kind 3), walked by their local file headers. The walk ends at
// the first header that is not a local header, normally the central directory.
//
// Local file header:
//   offset  size  field
//   0       4     signature 50 4B 03 04
//   4       2     version needed
//   6       2     general-purpose flags; bit 3: CRC and sizes follow the data
//   8       2     method
//   10      2     DOS time
//   12      2     DOS date
//   14      4     CRC-32
//   18      4     compressed size (FFFFFFFFh: in the Zip64 extra field)
//   22      4     uncompressed size (FFFFFFFFh: in the Zip64 extra field)
//   26      2     name length N
//   28      2     extra field length E
//   30      N     name
//   30+N    E     extra fields, each: ID (2), length (2), data
//   30+N+E        the data, then with flag bit 3 a data descriptor:
//                 [50 4B 07 08] CRC-32 (4), compressed size, uncompressed size
//                 (4 bytes each, 8 for a Zip64 entry)
//
// Zip64 extra field (ID 0001h): the 64-bit values of those fields whose 32-bit
// form is FFFFFFFFh, in this order: uncompressed size, compressed size, local
// header offset, then the disk number.
//
// Central directory record:
//   0   4  signature 50 4B 01 02       28  2  name length
//   16  4  CRC-32                      30  2  extra field length
//   20  4  compressed size             32  2  comment length
//   24  4  uncompressed size           42  4  offset of the local header
//   46     the name, extra fields and comment follow
//
// End of central directory record (22 bytes and a comment of up to 65,535):
//   0   4  signature 50 4B 05 06       12  4  size of the directory
//   10  2  entries in the directory    16  4  offset of the directory
//   20  2  comment length
// Zip64 end locator (20 bytes, right before the end record): signature
// 50 4B 06 07 at 0, offset of the Zip64 end record (8 bytes) at 8. Zip64 end
// record: signature 50 4B 06 06 at 0, directory size (8) at 40, directory
// offset (8) at 48.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "../byte_order.h"
#include "../file_access.h"
#include "../format.h"
#include "archives/archives.h"

namespace pcr::archive {
namespace {

// Local file header.
constexpr size_t kFlags = 6;
constexpr size_t kMethod = 8;
constexpr size_t kDosTime = 10;
constexpr size_t kDosDate = 12;
constexpr size_t kCrc = 14;
constexpr size_t kCompressedSize = 18;
constexpr size_t kUncompressedSize = 22;
constexpr size_t kNameLength = 26;
constexpr size_t kExtraLength = 28;
constexpr size_t kName = 30;
constexpr size_t kLocalSize = 30;

// Extra fields.
constexpr size_t kExtraHeaderSize = 4;
constexpr size_t kExtraLengthField = 2;
constexpr uint32_t kZip64ExtraId = 0x0001;

// Data descriptor, after its optional signature.
constexpr size_t kDescriptorCrc = 4;
constexpr size_t kDescriptorCompressed = 8;
constexpr size_t kDescriptorUncompressed32 = 12;
constexpr size_t kDescriptorUncompressed64 = 16;

// Central directory record.
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressed = 20;
constexpr size_t kCentralUncompressed = 24;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralOffset = 42;
constexpr size_t kCentralSize = 46;

// End records.
constexpr size_t kEndEntries = 10;
constexpr size_t kEndDirectorySize = 12;
constexpr size_t kEndDirectoryOffset = 16;
constexpr size_t kEndCommentLength = 20;
constexpr size_t kEndSize = 22;
constexpr size_t kLongestComment = 0xFFFF;
constexpr size_t kLocatorSize = 20;
constexpr size_t kLocatorRecordOffset = 8;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64EndDirectorySize = 40;
constexpr size_t kZip64EndDirectoryOffset = 48;

constexpr uint32_t kUnknown = 0xFFFFFFFF;
// A central directory up to this size has the records it is asked for held in
// memory; a larger one is read in step with the walk, and read again from its
// start at most this many times its size in all.
constexpr int64_t kHeldDirectory = 4 << 20;
constexpr uint64_t kRereadFactor = 16;
constexpr uint32_t kDescriptorFlag = 0x0008;
constexpr std::string_view kLocalSig("PK\x03\x04", 4);
constexpr std::string_view kCentralSig("PK\x01\x02", 4);
constexpr std::string_view kEndSig("PK\x05\x06", 4);
constexpr std::string_view kZip64EndSig("PK\x06\x06", 4);
constexpr std::string_view kZip64LocatorSig("PK\x06\x07", 4);
constexpr std::string_view kDescriptorSig("PK\x07\x08", 4);

uint32_t clamp32(uint64_t v) { return v >= kUnknown ? kUnknown : uint32_t(v); }

// Replaces those of `fields` that are FFFFFFFFh by the values of the Zip64
// extra field among `extra`, in order, as far as it holds values.
void applyZip64(std::string_view extra, std::span<uint64_t> fields) {
    size_t off = 0;
    while (off + kExtraHeaderSize <= extra.size()) {
        const uint32_t id = le::u16(extra, off), len = le::u16(extra, off + kExtraLengthField);
        if (id == kZip64ExtraId) {
            const std::string_view data = extra.substr(off + kExtraHeaderSize, len);
            size_t k = 0;
            for (uint64_t& f : fields) {
                if (f != kUnknown) continue;
                if (k + 8 > data.size()) break;
                f = le::u64(data, k);
                k += 8;
            }
            return;
        }
        off += kExtraHeaderSize + len;
    }
}

bool isHeaderSignature(std::string_view s) {
    const std::string_view sig = s.substr(0, 4);
    return sig.size() == 4 && (sig == kLocalSig || sig == kCentralSig || sig == kEndSig || sig == kZip64EndSig);
}

// The file's length in bytes, found by reading single bytes (the file layer
// has no other way to tell): `known` is a position that holds a byte. A file
// longer than the positions reach answers with the last position.
int64_t fileLength(uint16_t handle, int64_t known) {
    auto holds = [&](int64_t p) { return readAt(handle, p, 1).size() == 1; };
    int64_t lo = known, hi = 0;
    for (int64_t step = 0x10000;; step *= 2) {
        const int64_t p = std::min(lo + step, kLastPosition);
        if (p == lo) return lo;
        if (!holds(p)) {
            hi = p;
            break;
        }
        lo = p;
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (holds(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Looks for the data descriptor after the data that starts at `dataStart`: its
// signature, followed by a compressed size equal to the distance scanned (64
// bits wide for a Zip64 entry). Fills in the CRC and sizes; false when the file
// ends first. `compressed` gets the whole compressed size.
bool scanForDescriptor(uint16_t handle, int64_t dataStart, bool zip64, std::string& block, uint64_t& compressed) {
    FileWindow window(handle);
    const size_t need = zip64 ? 24 : 16;
    int64_t pos = dataStart;
    while (pos <= kLastPosition) {
        const std::string_view v = window.view(pos, 4);
        if (v.size() < 4) return false;
        const size_t hit = v.find(kDescriptorSig);
        if (hit == std::string_view::npos) {
            pos += int64_t(v.size() - 3);
            continue;
        }
        const int64_t x = pos + int64_t(hit);
        const uint64_t distance = uint64_t(x - dataStart);
        const std::string_view d = window.view(x, need);
        if (d.size() >= need &&
            (zip64 ? le::u64(d, kDescriptorCompressed) : le::u32(d, kDescriptorCompressed)) == distance) {
            le::put32(block, kCrc, le::u32(d, kDescriptorCrc));
            le::put32(block, kCompressedSize, clamp32(distance));
            compressed = distance;
            le::put32(block, kUncompressedSize,
                      clamp32(zip64 ? le::u64(d, kDescriptorUncompressed64) : le::u32(d, kDescriptorUncompressed32)));
            return true;
        }
        pos = x + 1;
    }
    return false;
}

// The central directory of one archive, for the true sizes and CRCs of the
// entries whose local headers leave them to a data descriptor. Found at the
// first entry that needs it. Memory stays small whatever the directory's size:
// a directory of up to kHeldDirectory bytes has its records held, sorted by
// offset; a larger one is read in step with the walk, which
// meets the local headers in the order the directory lists them, as archivers
// write it. Where a larger directory is out of that order, it is read again
// from its start, within a bound on the bytes read in all; past that bound an
// entry is looked for after its data instead.
class ZipDirectory {
public:
    struct Record {
        uint64_t offset;  // of the local header, from the start of the file
        uint32_t crc;
        uint64_t compressed;
        uint64_t original;
    };

    bool lookup(uint16_t handle, int64_t at, Record& found);

private:
    void locate(uint16_t handle, int64_t knownPosition);
    // The record at the cursor, the cursor moved past it; false at the end of
    // the directory or at bytes that are no central header.
    bool next(Record& r);
    bool lookupHeld(uint64_t offset, Record& found) const;
    bool lookupInStep(uint64_t offset, Record& found);

    bool located_ = false;
    int64_t start_ = 0, end_ = 0;  // positions: the first record, the end record
    std::vector<Record> held_;     // sorted by offset; only for a small directory
    bool inStep_ = false;
    std::unique_ptr<FileWindow> window_;
    int64_t cursor_ = 0;
    std::optional<Record> pending_;  // read past the last lookup, not yet matched
    uint64_t rereadBytes_ = 0;
};

// What a walk of a ZIP archive keeps: the central directory, and the whole
// compressed size of the header completed last, which its copy holds only as
// far as 32 bits reach.
struct ZipState : FormatState {
    ZipDirectory directory;
    int64_t completedAt = 0;  // the position of that header
    uint64_t compressed = 0;
    bool sizeKnown = true;    // false: nothing says where its data ends
};

// The end record is searched for backwards over the last 65,557 bytes (its own
// 22 and the longest comment); a Zip64 end record takes over where the end
// record's fields are FFFFFFFFh or FFFFh. Where the recorded offset holds no
// central header, the directory is looked for right before the end record (as
// written to a pipe, where the offset may be unknown).
void ZipDirectory::locate(uint16_t handle, int64_t knownPosition) {
    located_ = true;
    const int64_t length = fileLength(handle, knownPosition);
    const int64_t tailStart = std::max<int64_t>(1, length - int64_t(kEndSize + kLongestComment) + 1);
    const std::string tail = readAt(handle, tailStart, size_t(length - tailStart + 1));
    if (tail.size() < kEndSize) return;

    size_t end = std::string::npos, fallback = std::string::npos;
    for (size_t from = tail.size() - kEndSize;;) {
        const size_t hit = std::string_view(tail).rfind(kEndSig, from);
        if (hit == std::string_view::npos) break;
        if (hit + kEndSize + le::u16(tail, hit + kEndCommentLength) == tail.size()) {
            end = hit;
            break;
        }
        if (fallback == std::string::npos) fallback = hit;
        if (hit == 0) break;
        from = hit - 1;
    }
    if (end == std::string::npos) end = fallback;
    if (end == std::string::npos) return;

    int64_t directoryEnd = tailStart + int64_t(end);  // 1-based position of the end record
    uint64_t size = le::u32(tail, end + kEndDirectorySize), offset = le::u32(tail, end + kEndDirectoryOffset);
    const bool wide = size == kUnknown || offset == kUnknown || le::u16(tail, end + kEndEntries) == 0xFFFF;
    if (wide && end >= kLocatorSize && std::string_view(tail).substr(end - kLocatorSize, 4) == kZip64LocatorSig) {
        const uint64_t at = le::u64(tail, end - kLocatorSize + kLocatorRecordOffset);
        const std::string record = at < uint64_t(kLastPosition) ? readAt(handle, int64_t(at) + 1, kZip64EndSize) : "";
        if (record.size() == kZip64EndSize && record.substr(0, 4) == kZip64EndSig) {
            size = le::u64(record, kZip64EndDirectorySize);
            offset = le::u64(record, kZip64EndDirectoryOffset);
            directoryEnd = int64_t(at) + 1;
        }
    }

    int64_t start = 0;
    for (uint64_t candidate : {offset + 1, size < uint64_t(directoryEnd) ? uint64_t(directoryEnd) - size : 0}) {
        if (candidate >= 1 && candidate < uint64_t(directoryEnd) &&
            readAt(handle, int64_t(candidate), 4) == kCentralSig) {
            start = int64_t(candidate);
            break;
        }
    }
    if (start == 0) return;

    start_ = start;
    end_ = directoryEnd;
    window_ = std::make_unique<FileWindow>(handle);
    cursor_ = start_;
    if (end_ - start_ > kHeldDirectory) {
        inStep_ = true;
        return;
    }
    Record r;
    while (next(r)) held_.push_back(r);
    std::stable_sort(held_.begin(), held_.end(), [](const Record& a, const Record& b) { return a.offset < b.offset; });
    window_.reset();
}

bool ZipDirectory::next(Record& r) {
    if (cursor_ + int64_t(kCentralSize) > end_) return false;
    std::string_view v = window_->view(cursor_, kCentralSize);
    if (v.size() < kCentralSize || v.substr(0, 4) != kCentralSig) return false;
    const uint32_t nameLength = le::u16(v, kCentralNameLength), extraLength = le::u16(v, kCentralExtraLength),
                   commentLength = le::u16(v, kCentralCommentLength);
    const uint32_t crc = le::u32(v, kCentralCrc);
    std::array<uint64_t, 3> fields = {le::u32(v, kCentralUncompressed), le::u32(v, kCentralCompressed),
                                      le::u32(v, kCentralOffset)};
    if (std::find(fields.begin(), fields.end(), kUnknown) != fields.end()) {
        v = window_->view(cursor_, kCentralSize + nameLength + extraLength);
        if (v.size() >= kCentralSize + nameLength) applyZip64(v.substr(kCentralSize + nameLength, extraLength), fields);
    }
    r = Record{fields[2], crc, fields[1], fields[0]};
    cursor_ += int64_t(kCentralSize) + nameLength + extraLength + commentLength;
    return true;
}

bool ZipDirectory::lookupHeld(uint64_t offset, Record& found) const {
    auto it =
        std::lower_bound(held_.begin(), held_.end(), offset, [](const Record& r, uint64_t o) { return r.offset < o; });
    if (it == held_.end() || it->offset != offset) return false;
    found = *it;
    return true;
}

bool ZipDirectory::lookupInStep(uint64_t offset, Record& found) {
    // In step: the records from the cursor on meet the entries in order.
    if (pending_ && pending_->offset == offset) {
        found = *pending_;
        pending_.reset();
        return true;
    }
    if (!pending_ || pending_->offset < offset) {
        pending_.reset();
        Record r;
        while (next(r)) {
            if (r.offset == offset) {
                found = r;
                return true;
            }
            if (r.offset > offset) {
                pending_ = r;  // for a later entry
                break;
            }
        }
    }
    // Not met in step (the directory is out of order, or lacks the entry):
    // read it again from its start, within bounds, and go on where it was.
    const uint64_t size = uint64_t(end_ - start_);
    if (rereadBytes_ + size > kRereadFactor * size) return false;
    rereadBytes_ += size;
    const int64_t resume = cursor_;
    cursor_ = start_;
    Record r;
    bool met = false;
    while (!met && next(r)) met = r.offset == offset;
    cursor_ = resume;
    if (met) found = r;
    return met;
}

bool ZipDirectory::lookup(uint16_t handle, int64_t at, Record& found) {
    if (!located_) locate(handle, at);
    const uint64_t offset = uint64_t(at - 1);
    return inStep_ ? lookupInStep(offset, found) : lookupHeld(offset, found);
}

bool passesTest(Header h) { return h.substr(0, 4) == kLocalSig; }

// Writes the entry's true CRC, compressed size and uncompressed size into the
// copy of the local header at `at`:
// - flag bit 3: from the entry's central-directory record (matched by the
//   local header's offset), or else from the data descriptor found after the
//   data; with neither, the compressed size becomes FFFFFFFFh, so that the
//   walk ends after this entry;
// - a size of FFFFFFFFh: from the Zip64 extra field.
// A size that does not fit 32 bits stays FFFFFFFFh.
void complete(const Step& step, int64_t at, std::string& block) {
    auto& state = *static_cast<ZipState*>(step.state);
    const uint32_t flags = le::u16(block, kFlags);
    const uint32_t nameLength = le::u16(block, kNameLength), extraLength = le::u16(block, kExtraLength);
    const bool zip64 = le::u32(block, kCompressedSize) == kUnknown || le::u32(block, kUncompressedSize) == kUnknown;
    state.completedAt = at;
    state.sizeKnown = true;
    state.compressed = le::u32(block, kCompressedSize);
    if (flags & kDescriptorFlag) {
        ZipDirectory::Record r;
        if (state.directory.lookup(step.file.handle(), at, r)) {
            le::put32(block, kCrc, r.crc);
            le::put32(block, kCompressedSize, clamp32(r.compressed));
            le::put32(block, kUncompressedSize, clamp32(r.original));
            state.compressed = r.compressed;
            return;
        }
        const int64_t dataStart = at + int64_t(kLocalSize) + nameLength + extraLength;
        if (!scanForDescriptor(step.file.handle(), dataStart, zip64, block, state.compressed)) {
            le::put32(block, kCompressedSize, kUnknown);
            state.sizeKnown = false;
        }
        return;
    }
    if (!zip64) return;
    const size_t extraAt = kLocalSize + nameLength;
    const std::string extra = extraAt + extraLength <= block.size()
                                  ? block.substr(extraAt, extraLength)
                                  : std::string(step.file.bytes(at + int64_t(extraAt), extraLength));
    std::array<uint64_t, 2> fields = {le::u32(block, kUncompressedSize), le::u32(block, kCompressedSize)};
    applyZip64(extra, fields);
    le::put32(block, kUncompressedSize, clamp32(fields[0]));
    le::put32(block, kCompressedSize, clamp32(fields[1]));
    state.compressed = fields[1];
}

// Past the data and, with flag bit 3, past the data descriptor (with or
// without its signature, with 32- or 64-bit sizes: the one followed by a
// header signature).
int64_t nextPosition(const Step& step, int64_t at, Header h) {
    // The whole size where the copy holds FFFFFFFFh for the header completed last.
    const auto& state = *static_cast<const ZipState*>(step.state);
    uint64_t compressed = le::u32(h, kCompressedSize);
    if (compressed == kUnknown && state.completedAt == at) {
        if (!state.sizeKnown) return kNoPosition;
        compressed = std::min<uint64_t>(state.compressed, uint64_t(kLastPosition));
    }
    const int64_t dataEnd =
        at + int64_t(kLocalSize) + le::u16(h, kNameLength) + le::u16(h, kExtraLength) + int64_t(compressed);
    if (!(le::u16(h, kFlags) & kDescriptorFlag) || dataEnd > kLastPosition) return dataEnd;
    const std::string_view d = step.file.bytes(dataEnd, 28);
    const bool signature = d.substr(0, 4) == kDescriptorSig;
    const std::array<size_t, 2> lengths = signature ? std::array<size_t, 2>{16, 24} : std::array<size_t, 2>{12, 20};
    for (size_t n : lengths) {
        if (d.size() >= n + 4 && isHeaderSignature(d.substr(n))) return dataEnd + int64_t(n);
    }
    return dataEnd + int64_t(lengths[0]);
}

std::unique_ptr<FormatState> newState() { return std::make_unique<ZipState>(); }

NameLookup name(Header h, NameParts& parts) {
    const size_t length = le::u16(h, kNameLength);
    parts.file = h.substr(std::min(kName, h.size()), length);
    if (parts.file.size() == length) return NameLookup::Found;
    parts.needed = kName + length;
    return NameLookup::NeedMore;
}

void method(Header h, std::string& text) {
    static constexpr std::array<const char*, 7> kNames = {"Stored  ", "Shrunk  ", "Reduce-1", "Reduce-2",
                                                          "Reduce-3", "Reduce-4", "Imploded"};
    // Only the low byte of the method field counts.
    const uint32_t m = le::u8(h, kMethod);
    if (m < kNames.size()) text = kNames[m];
}

}  // namespace

extern const Format kZipFormat = {
    .kind = kZipArchive,
    .passesFirstTest = passesTest,
    .passesLaterTest = passesTest,
    .firstEntry = nullptr,
    .closesWalk = nullptr,
    .complete = complete,
    .nextPosition = nextPosition,
    .mayVisit = movesForward,
    .newState = newState,
    .name = name,
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDosDate, .time = kDosTime},
    .storedWhole = nullptr,
    .unixTime = nullptr,
    .method = method,
    .crc16 = nullptr,
    .crc32At = kCrc,
};

}  // namespace pcr::archive
