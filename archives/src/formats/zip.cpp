// ZIP archives (kind 3), walked by their local file headers. The walk ends at
// the first header that is not a local header, normally the central directory.
// Where data lies in front of the archive (a self-extracting program), the
// first local header is the one the central directory lists first; its
// offsets count from the file's start, or, where the data was put in front
// of a finished archive, from the archive's, and then every offset is off by
// the data's length.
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
// Extra fields read for an entry's facts:
//   0001h  Zip64 (below)
//   000Ah  NTFS: 4 reserved bytes, then tagged attributes; tag 1 (24 bytes)
//          holds the modification, access and creation FILETIMEs
//   5455h  extended time stamp: a flags byte, then (flag bit 0) the
//          modification time, 32-bit Unix seconds
//   7075h  Unicode Path: version 1, the CRC-32 of the name as stored, the
//          name in UTF-8
//   9901h  WinZip AES: vendor version (1 AE-1, 2 AE-2), "AE", strength (1
//          128, 2 192, 3 256 bits), the method of the data inside
//
// Zip64 extra field (ID 0001h): the 64-bit values of those fields whose 32-bit
// form is FFFFFFFFh, in this order: uncompressed size, compressed size, local
// header offset, then the disk number.
//
// Central directory record:
//   0   4  signature 50 4B 01 02       28  2  name length
//   4   2  version made by (high byte: the host system)
//   16  4  CRC-32                      30  2  extra field length
//   20  4  compressed size             32  2  comment length
//   24  4  uncompressed size           38  4  external attributes (a Unix
//                                             host: the mode in the high 16 bits)
//                                      42  4  offset of the local header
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
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../byte_order.h"
#include "../format.h"
#include "../input.h"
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
// complete() rewrites the CRC and both sizes.
constexpr size_t kCompletedLength = kNameLength - kCrc;

// Extra fields.
constexpr size_t kExtraHeaderSize = 4;
constexpr size_t kExtraLengthField = 2;
constexpr uint32_t kZip64ExtraId = 0x0001;
constexpr uint32_t kUnixHost = 3;  // version made by: the host
constexpr uint32_t kNtfsId = 0x000A, kTimeStampId = 0x5455, kUnicodePathId = 0x7075, kAesId = 0x9901;

// Data descriptor, after its optional signature.
constexpr size_t kDescriptorCrc = 4;
constexpr size_t kDescriptorCompressed = 8;
constexpr size_t kDescriptorUncompressed32 = 12;
constexpr size_t kDescriptorUncompressed64 = 16;

// Central directory record.
constexpr size_t kCentralVersionMadeBy = 4;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressed = 20;
constexpr size_t kCentralUncompressed = 24;
constexpr size_t kCentralNameLength = 28;
constexpr size_t kCentralExtraLength = 30;
constexpr size_t kCentralCommentLength = 32;
constexpr size_t kCentralAttributes = 38;
constexpr size_t kCentralOffset = 42;
constexpr size_t kCentralSize = 46;

// End records.
constexpr size_t kEndEntries = 10;
constexpr size_t kEndDirectorySize = 12;
constexpr size_t kEndDirectoryOffset = 16;
constexpr size_t kEndCommentLength = 20;
constexpr size_t kEndSize = 22;
constexpr size_t kLongestComment = 0xFFFF;
// The tail read first when looking for the end record.
constexpr size_t kShortTail = 0x1000;
constexpr size_t kLocatorSize = 20;
constexpr size_t kLocatorRecordOffset = 8;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64EndDirectorySize = 40;
constexpr size_t kZip64EndDirectoryOffset = 48;

constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint64_t kSizeUnknown = UINT64_MAX;
constexpr uint32_t kDescriptorFlag = 0x0008;
constexpr std::string_view kLocalSig("PK\x03\x04", 4);
constexpr std::string_view kCentralSig("PK\x01\x02", 4);
constexpr std::string_view kEndSig("PK\x05\x06", 4);
constexpr std::string_view kZip64EndSig("PK\x06\x06", 4);
constexpr std::string_view kZip64LocatorSig("PK\x06\x07", 4);
constexpr std::string_view kDescriptorSig("PK\x07\x08", 4);

// The central directory is read in pieces of up to this size (or one record,
// where a record is longer), the first of kFirstPiece.
constexpr size_t kPiece = 0x10000;
constexpr size_t kFirstPiece = 0x1000;
// Records kept in memory at most while the directory lists the entries in
// file order (the rest are read again when asked for); a directory out of
// order is held whole.
constexpr size_t kHeldRecords = 1 << 17;
// Read-ahead hints for the local headers the central directory lists are
// given on archives of kHintFrom bytes or more:
// - from the first entry on, where the file's last bytes (the end record the
//   directory is found by) are not in memory: a cold walk pays a disk trip
//   for every header its own reads and the kernel's read-ahead do not bring
//   in, and the hints let the disk fetch many of them at once;
// - where those bytes are in memory (the archive has most likely been read
//   before), only once the first kHintSteps steps went more than kHintApart on
//   the average, where each header missing from memory would cost a trip of
//   its own; a walk of closer headers then never reads the directory.
// Either way the first piece of the directory decides whether they go on:
// where fewer than one step in kFarShare between the headers it lists goes
// further than kCloseStep, the walk reads those headers in blocks that serve
// many at once, with the kernel's read-ahead behind them, and hints would
// only add the directory's reads; and where the first batch was all in
// memory, so is the rest. Hints stay kHintLead pieces of the directory ahead
// of the walk, so that the disk has many headers to fetch at once. Each covers
// a local header and its name, extra field and a little more.
constexpr int64_t kHintFrom = 1 << 20;
constexpr size_t kHintSteps = 3;
constexpr uint64_t kHintApart = 256 * 1024;
constexpr uint64_t kCloseStep = 4096;
constexpr size_t kFarShare = 4;
constexpr size_t kHintLead = 8;
constexpr int64_t kHintSlack = 64;
// A data descriptor is looked for in views of this size.
constexpr size_t kScanView = 0x8000;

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

// The last `signature` in `s` that starts at or before `from`: its first
// byte looked for backwards with memrchr.
size_t rfindSignature(std::string_view s, std::string_view signature, size_t from) {
    size_t n = std::min(from + 1, s.size());
    while (n > 0) {
        const void* p = memrchr(s.data(), signature[0], n);
        if (!p) break;
        const size_t at = size_t(static_cast<const char*>(p) - s.data());
        if (s.substr(at, signature.size()) == signature) return at;
        n = at;
    }
    return std::string_view::npos;
}

bool isHeaderSignature(std::string_view s) {
    const std::string_view sig = s.substr(0, 4);
    return sig.size() == 4 && (sig == kLocalSig || sig == kCentralSig || sig == kEndSig || sig == kZip64EndSig);
}

// Looks for the data descriptor after the data that starts at `dataStart`: its
// signature, followed by a compressed size equal to the distance scanned (64
// bits wide for a Zip64 entry). Fills in the CRC and sizes; false when the file
// ends first. `compressed` gets the whole compressed size.
bool scanForDescriptor(ArchiveInput& in, int64_t dataStart, bool zip64, std::string& block, uint64_t& compressed) {
    const size_t need = zip64 ? 24 : 16;
    int64_t pos = dataStart;
    while (pos < in.end()) {
        const std::string_view v = in.bytes(pos, kScanView);
        if (v.size() < 4) return false;
        const size_t hit = v.find(kDescriptorSig);
        if (hit == std::string_view::npos) {
            pos += int64_t(v.size() - 3);
            continue;
        }
        const int64_t x = pos + int64_t(hit);
        const uint64_t distance = uint64_t(x - dataStart);
        const std::string_view d = in.bytes(x, need);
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

// The central directory of one archive: the true sizes and CRCs of the
// entries whose local headers leave them to a data descriptor, and where every
// local header lies, for read-ahead hints ahead of the walk.
//
// It is read front to back in pieces, as far as the walk needs: each piece's
// records form a run, summed up by the lowest and highest local-header offset
// in it. Archivers list the entries in file order, so the runs follow each
// other: a record is found by its run, and only the runs in use are held in
// memory (a run let go is read again when asked for), so memory stays small
// for any number of entries. A directory out of order is read whole and held
// sorted by offset. No record is ever missed for want of a budget.
// The modification time an NTFS extra field (000Ah, its data) holds, in
// 100 ns ticks since 1601; 0 where it holds none.
uint64_t ntfsModifiedTicks(std::string_view data) {
    for (size_t t = 4; t + 4 <= data.size();) {
        const uint32_t tag = le::u16(data, t), size = le::u16(data, t + 2);
        if (tag == 1 && size >= 24 && t + 4 + 24 <= data.size()) return le::u64(data, t + 4);
        t += 4 + size;
    }
    return 0;
}

// The shortest extra field that holds an NTFS field with its times: the
// field's header, its reserved word, the times' tag and size, three times.
constexpr size_t kShortestNtfsField = 4 + 4 + 4 + 24;

// The same from a whole extra field, where it has an NTFS field.
uint64_t ntfsModifiedTicksIn(std::string_view extra) {
    for (size_t at = 0; at + kExtraHeaderSize <= extra.size();) {
        const uint32_t id = le::u16(extra, at), length = le::u16(extra, at + kExtraLengthField);
        if (id == kNtfsId) return ntfsModifiedTicks(extra.substr(at + kExtraHeaderSize, length));
        at += kExtraHeaderSize + length;
    }
    return 0;
}

class ZipDirectory {
public:
    struct Record {
        uint64_t offset;  // of the local header, from the start of the file
        uint64_t compressed;
        uint64_t original;
        uint32_t crc;
        uint32_t attributes;   // external attributes
        uint16_t versionMadeBy;
        // The NTFS field's modification time (ntfsModifiedTicks), which
        // some writers keep in the directory alone; 0 for none.
        uint64_t ntfsTicks = 0;
    };

    bool lookup(ArchiveInput& in, uint64_t offset, Record& found);
    // The lowest local-header offset the directory lists past `offset`;
    // false where it lists none.
    bool nextAfter(ArchiveInput& in, uint64_t offset, uint64_t& next);
    void lookAhead(ArchiveInput& in, int64_t at);
    // The position of the local header the directory lists first, where that
    // header names the same file as its record; kNoPosition otherwise.
    int64_t firstLocalHeader(ArchiveInput& in);

private:
    struct Run {
        int64_t from, to;  // its stretch of the directory, as positions
        uint64_t lowest, highest;
        std::vector<Record> records;  // sorted by offset; empty once let go
        bool held = false;
    };

    void locate(ArchiveInput& in);
    // Reads the next piece into a new run; false at the end of the directory.
    bool scanPiece(ArchiveInput& in);
    // Reads the whole records of one piece from `from` on (one record, where
    // that is longer), no further than `to`, into `records` and their local
    // headers' stretches into `hints` when given. Gives the position after the
    // last record read: `from` when there was none.
    int64_t readPiece(ArchiveInput& in, int64_t from, int64_t to, std::vector<Record>& records,
                      std::vector<FileStretch>* hints);
    // One record at the front of `v`: false when `v` does not hold it whole
    // (`length` then says how long it is, or 0 when these are no records).
    static bool parseRecord(std::string_view v, size_t& length, Record& r, int64_t& localLength);
    // The directory's first record whole, its offset as recorded (no shift).
    bool firstRecord(ArchiveInput& in, Record& r, std::string& name);
    bool startHints(ArchiveInput& in, int64_t at);
    // Whether most of the steps between these local headers (sorted by
    // offset) are short.
    static bool closeTogether(const std::vector<Record>& sorted);
    void hold(ArchiveInput& in, Run& run);
    void letGo(const Run* keep);
    bool findIn(const std::vector<Record>& records, uint64_t offset, Record& found) const;
    // Sorts records by their local headers' offsets (archivers list them so:
    // mostly, nothing to do).
    static void sortByOffset(std::vector<Record>& records) {
        const auto byOffset = [](const Record& a, const Record& b) { return a.offset < b.offset; };
        if (!std::is_sorted(records.begin(), records.end(), byOffset))
            std::stable_sort(records.begin(), records.end(), byOffset);
    }

    bool located_ = false;
    int64_t start_ = 0, end_ = 0;  // positions: the first record, the end record
    // Added to every local-header offset the directory records: the length of
    // data put in front of the archive after it was written, or 0.
    uint64_t shift_ = 0;
    int64_t cursor_ = 0;           // the next piece starts here
    bool scanned_ = true;          // every record has been read (true until located)
    std::vector<Run> runs_;
    // Where the last lookup found its record (a walk asks for them in turn).
    size_t lastRun_ = 0, lastRecord_ = 0;
    bool lastFound_ = false;
    bool ordered_ = true;          // each run lies after the one before
    size_t held_ = 0;              // records held in runs
    std::vector<Record> all_;      // a directory out of order: every record, sorted
    bool allBuilt_ = false;
    std::string piece_;
    // Pieces start small (a warm walk reads one for its hints and stops) and grow.
    size_t pieceSize_ = kFirstPiece;

    bool probed_ = false, hintStarted_ = false, hinting_ = false, hinted_ = false;
    // The walk's first steps, for telling whether hints pay.
    int64_t firstStep_ = 0, lastStep_ = 0;
    size_t steps_ = 0;
    // The lowest local-header offset of each piece hinted, in the order read.
    std::vector<uint64_t> hintedPieces_;
};

// The end record is searched for backwards over the last 65,557 bytes (its own
// 22 and the longest comment); a Zip64 end record takes over where the end
// record's fields are FFFFFFFFh or FFFFh. Where the recorded offset holds no
// central header, the directory is looked for right before the end record (as
// written to a pipe, where the offset may be unknown).
void ZipDirectory::locate(ArchiveInput& in) {
    located_ = true;
    const int64_t length = in.end() - 1;
    // The end record whose comment ends the file, searched for backwards in
    // `tail`; else, with `fallback`, the last end record's signature at all.
    auto endRecord = [](std::string_view tail, bool fallback) {
        size_t found = std::string::npos;
        for (size_t from = tail.size() - kEndSize;;) {
            const size_t hit = rfindSignature(tail, kEndSig, from);
            if (hit == std::string_view::npos) break;
            if (hit + kEndSize + le::u16(tail, hit + kEndCommentLength) == tail.size()) return hit;
            if (fallback && found == std::string::npos) found = hit;
            if (hit == 0) break;
            from = hit - 1;
        }
        return found;
    };
    // Most archives end with the end record or a short comment: the last
    // 4 KiB are read first, all that the longest comment may span only where
    // the record is not among them (with the Zip64 locator before it). The
    // tail is read through the input's buffer, which the walk reads into
    // anyway, and copied out of it only where a record was found.
    std::string_view tail;
    int64_t tailStart = 0;
    size_t end = std::string::npos;
    for (const size_t span : {kShortTail, kEndSize + kLongestComment}) {
        tailStart = std::max<int64_t>(1, length - int64_t(span) + 1);
        tail = in.bytes(tailStart, size_t(length - tailStart + 1));
        if (tail.size() < kEndSize) return;
        const bool whole = tailStart == 1 || span > kShortTail;
        end = endRecord(tail, whole);
        if (whole || (end != std::string::npos && end >= kLocatorSize)) break;
    }
    if (end == std::string::npos) return;
    // The end record and the 20 bytes before it, where a Zip64 locator lies.
    const size_t before = std::min(end, kLocatorSize);
    const std::string records(tail.substr(end - before, before + kEndSize));
    tail = records;
    tailStart += int64_t(end - before);
    end = before;

    int64_t directoryEnd = tailStart + int64_t(end);  // 1-based position of the end record
    uint64_t size = le::u32(tail, end + kEndDirectorySize), offset = le::u32(tail, end + kEndDirectoryOffset);
    const bool wide = size == kUnknown || offset == kUnknown || le::u16(tail, end + kEndEntries) == 0xFFFF;
    if (wide && end >= kLocatorSize && std::string_view(tail).substr(end - kLocatorSize, 4) == kZip64LocatorSig) {
        const uint64_t at = le::u64(tail, end - kLocatorSize + kLocatorRecordOffset);
        std::string record(kZip64EndSize, '\0');
        if (at < uint64_t(kLastPosition)) record.resize(in.readInto(int64_t(at) + 1, record));
        if (record.size() == kZip64EndSize && record.substr(0, 4) == kZip64EndSig) {
            size = le::u64(record, kZip64EndDirectorySize);
            offset = le::u64(record, kZip64EndDirectoryOffset);
            directoryEnd = int64_t(at) + 1;
        }
    }

    const uint64_t recorded = offset + 1, expected = size < uint64_t(directoryEnd) ? uint64_t(directoryEnd) - size : 0;
    for (uint64_t candidate : {recorded, expected}) {
        if (candidate < 1 || candidate >= uint64_t(directoryEnd)) continue;
        std::string sig(4, '\0');
        sig.resize(in.readInto(int64_t(candidate), sig));
        if (sig == kCentralSig) {
            start_ = cursor_ = int64_t(candidate);
            end_ = directoryEnd;
            scanned_ = false;
            break;
        }
    }
    // The directory lies further on than its recorded offset says: data was
    // put in front of the archive, and the local-header offsets are off by as
    // much, where the first of them then leads to a local header.
    if (start_ != 0 && uint64_t(start_) == expected && recorded < expected && offset != kUnknown) {
        Record first;
        std::string name;
        if (firstRecord(in, first, name) && first.offset < uint64_t(kLastPosition)) {
            const uint64_t shift = expected - recorded;
            std::string sig(4, '\0');
            sig.resize(in.readInto(int64_t(first.offset + shift) + 1, sig));
            if (sig == kLocalSig) shift_ = shift;
        }
    }
}

bool ZipDirectory::firstRecord(ArchiveInput& in, Record& r, std::string& name) {
    if (start_ == 0) return false;
    std::string fixed(kCentralSize, '\0');
    fixed.resize(in.readInto(start_, fixed));
    size_t length = 0;
    int64_t localLength = 0;
    if (fixed.size() < kCentralSize || fixed.substr(0, 4) != kCentralSig) return false;
    std::string whole(kCentralSize + le::u16(fixed, kCentralNameLength) + le::u16(fixed, kCentralExtraLength) +
                          le::u16(fixed, kCentralCommentLength),
                      '\0');
    whole.resize(in.readInto(start_, whole));
    if (!parseRecord(whole, length, r, localLength)) return false;
    name = whole.substr(kCentralSize, le::u16(fixed, kCentralNameLength));
    return true;
}

int64_t ZipDirectory::firstLocalHeader(ArchiveInput& in) {
    if (!located_) locate(in);
    Record r;
    std::string name;
    if (!firstRecord(in, r, name) || r.offset >= uint64_t(start_ - 1) - shift_) return kNoPosition;
    const int64_t at = int64_t(r.offset + shift_) + 1;
    std::string local(kLocalSize + name.size(), '\0');
    local.resize(in.readInto(at, local));
    if (local.size() < kLocalSize + name.size() || local.substr(0, 4) != kLocalSig ||
        le::u16(local, kNameLength) != name.size() || local.substr(kLocalSize) != name)
        return kNoPosition;
    return at;
}

bool ZipDirectory::parseRecord(std::string_view v, size_t& length, Record& r, int64_t& localLength) {
    length = 0;
    if (v.size() < 4 || v.substr(0, 4) != kCentralSig) return false;
    if (v.size() < kCentralSize) {
        length = kCentralSize;
        return false;
    }
    const uint32_t nameLength = le::u16(v, kCentralNameLength), extraLength = le::u16(v, kCentralExtraLength);
    length = kCentralSize + nameLength + extraLength + le::u16(v, kCentralCommentLength);
    if (v.size() < length) return false;
    std::array<uint64_t, 3> fields = {le::u32(v, kCentralUncompressed), le::u32(v, kCentralCompressed),
                                      le::u32(v, kCentralOffset)};
    if (std::find(fields.begin(), fields.end(), kUnknown) != fields.end())
        applyZip64(v.substr(kCentralSize + nameLength, extraLength), fields);
    r = Record{fields[2], fields[1], fields[0], le::u32(v, kCentralCrc), le::u32(v, kCentralAttributes),
               uint16_t(le::u16(v, kCentralVersionMadeBy))};
    if (extraLength >= kShortestNtfsField) r.ntfsTicks = ntfsModifiedTicksIn(v.substr(kCentralSize + nameLength, extraLength));
    localLength = int64_t(kLocalSize) + nameLength + extraLength;
    return true;
}

int64_t ZipDirectory::readPiece(ArchiveInput& in, int64_t from, int64_t to, std::vector<Record>& records,
                               std::vector<FileStretch>* hints) {
    size_t want = size_t(std::min<int64_t>(int64_t(pieceSize_), to - from));
    // As many records as the piece can hold, at most: one allocation each.
    records.reserve(records.size() + want / kCentralSize);
    if (hints) hints->reserve(hints->size() + want / kCentralSize);
    for (int attempt = 0; attempt < 2 && want > 0; ++attempt) {
        piece_.resize(want);
        piece_.resize(in.readInto(from, piece_));
        size_t used = 0, length = 0;
        Record r;
        int64_t localLength = 0;
        while (parseRecord(std::string_view(piece_).substr(used), length, r, localLength)) {
            r.offset += shift_;
            records.push_back(r);
            if (hints && r.offset < uint64_t(kLastPosition))
                hints->push_back({int64_t(r.offset) + 1, localLength + kHintSlack});
            used += length;
        }
        if (used > 0) return from + int64_t(used);
        // A record longer than the piece is read whole; anything else that is
        // no whole record ends the directory.
        if (length <= want || piece_.size() < want || from + int64_t(length) > to) break;
        want = length;
    }
    return from;
}

bool ZipDirectory::closeTogether(const std::vector<Record>& sorted) {
    size_t far = 0;
    for (size_t k = 1; k < sorted.size(); ++k) far += sorted[k].offset - sorted[k - 1].offset > kCloseStep;
    return sorted.size() > 1 && kFarShare * far < sorted.size() - 1;
}

bool ZipDirectory::scanPiece(ArchiveInput& in) {
    if (scanned_) return false;
    Run run{cursor_, cursor_, 0, 0, {}, true};
    std::vector<FileStretch> hints;
    cursor_ = readPiece(in, cursor_, end_, run.records, hinting_ ? &hints : nullptr);
    pieceSize_ = std::min(2 * pieceSize_, kPiece);
    if (run.records.empty()) {
        scanned_ = true;  // the end of the directory, or bytes that are no record
        return false;
    }
    run.to = cursor_;
    if (cursor_ >= end_) scanned_ = true;
    if (hinting_) hintedPieces_.push_back(run.records.front().offset);
    sortByOffset(run.records);
    run.lowest = run.records.front().offset;
    run.highest = run.records.back().offset;
    if (!runs_.empty() && run.lowest <= runs_.back().highest) ordered_ = false;
    held_ += run.records.size();
    runs_.push_back(std::move(run));
    if (hinting_ && !hinted_ && closeTogether(runs_.back().records)) {
        hinting_ = false;  // the walk's own blocks serve them
    } else if (hinting_) {
        const int64_t missing = in.willRead(hints);
        if (missing == 0 && !hinted_) hinting_ = false;  // warm: the first batch was all in memory
        hinted_ = true;
    }
    letGo(&runs_.back());
    return true;
}

void ZipDirectory::hold(ArchiveInput& in, Run& run) {
    if (run.held) return;
    for (int64_t at = run.from; at < run.to;) {
        const int64_t next = readPiece(in, at, run.to, run.records, nullptr);
        if (next == at) break;  // the file changed under the walk
        at = next;
    }
    sortByOffset(run.records);
    run.held = true;
    held_ += run.records.size();
}

void ZipDirectory::letGo(const Run* keep) {
    if (!ordered_ || held_ <= kHeldRecords) return;
    for (Run& run : runs_) {
        if (held_ <= kHeldRecords / 2) break;
        if (&run == keep || !run.held) continue;
        held_ -= run.records.size();
        std::vector<Record>().swap(run.records);
        run.held = false;
    }
}

bool ZipDirectory::findIn(const std::vector<Record>& records, uint64_t offset, Record& found) const {
    const auto it = std::lower_bound(records.begin(), records.end(), offset,
                                     [](const Record& r, uint64_t o) { return r.offset < o; });
    if (it == records.end() || it->offset != offset) return false;
    found = *it;
    return true;
}

[[gnu::hot]] bool ZipDirectory::lookup(ArchiveInput& in, uint64_t offset, Record& found) {
    if (!located_) locate(in);
    for (;;) {
        if (!ordered_) {
            while (scanPiece(in)) {
            }
            if (!allBuilt_) {
                for (Run& run : runs_) {
                    hold(in, run);
                    all_.insert(all_.end(), run.records.begin(), run.records.end());
                    std::vector<Record>().swap(run.records);
                }
                held_ = 0;
                sortByOffset(all_);
                allBuilt_ = true;
            }
            return findIn(all_, offset, found);
        }
        // While the directory has been in order so far, the run whose span
        // holds the offset holds its record; until the whole directory is
        // read, a later run may still prove it out of order.
        // The record after the last one found, first: a walk asks for them
        // in the order the directory lists them.
        if (lastFound_ && lastRun_ < runs_.size() && runs_[lastRun_].held) {
            const std::vector<Record>& records = runs_[lastRun_].records;
            if (lastRecord_ + 1 < records.size() && records[lastRecord_ + 1].offset == offset) {
                found = records[++lastRecord_];
                return true;
            }
        }
        auto it = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                   [](uint64_t o, const Run& r) { return o < r.lowest; });
        if (it != runs_.begin() && offset <= std::prev(it)->highest) {
            Run& run = *std::prev(it);
            hold(in, run);
            const auto at = std::lower_bound(run.records.begin(), run.records.end(), offset,
                                             [](const Record& r, uint64_t o) { return r.offset < o; });
            const bool met = at != run.records.end() && at->offset == offset;
            if (met) {
                found = *at;
                lastFound_ = true;
                lastRun_ = size_t(std::prev(it) - runs_.begin());
                lastRecord_ = size_t(at - run.records.begin());
            }
            letGo(&run);
            if (met || scanned_) return met;
        } else if (scanned_) {
            return false;
        }
        scanPiece(in);
    }
}

bool ZipDirectory::nextAfter(ArchiveInput& in, uint64_t offset, uint64_t& next) {
    if (!located_) locate(in);
    while (scanPiece(in)) {
    }
    bool found = false;
    const auto consider = [&](const std::vector<Record>& records) {
        const auto it = std::upper_bound(records.begin(), records.end(), offset,
                                         [](uint64_t o, const Record& r) { return o < r.offset; });
        if (it != records.end() && (!found || it->offset < next)) next = it->offset, found = true;
    };
    if (allBuilt_) consider(all_);
    for (Run& run : runs_) {
        hold(in, run);
        consider(run.records);
        letGo(&run);
    }
    return found;
}

// Decides whether hints are given, at the walk's first steps: false until it
// is decided.
bool ZipDirectory::startHints(ArchiveInput& in, int64_t at) {
    if (in.end() - 1 < kHintFrom) {
        hintStarted_ = true;  // small: never
        return true;
    }
    if (!probed_) {
        // The tail the directory is located from: hinted, so that a cold disk
        // starts fetching it now, and found in memory or not.
        probed_ = true;
        const int64_t tail = std::min<int64_t>(int64_t(kShortTail), in.end() - 1);
        const FileStretch last{in.end() - tail, tail};
        if (in.willRead(std::span(&last, 1)) > 0) {
            hintStarted_ = hinting_ = true;
            if (!located_) locate(in);
            return true;
        }
    }
    if (firstStep_ == 0) firstStep_ = at;
    if (at > lastStep_ && lastStep_ != 0) ++steps_;
    lastStep_ = std::max(lastStep_, at);
    if (steps_ < kHintSteps) return false;
    hintStarted_ = true;
    if (uint64_t(lastStep_ - firstStep_) / steps_ <= kHintApart) return true;  // close together: no hints
    hinting_ = true;
    if (!located_) locate(in);
    return true;
}

[[gnu::hot]] void ZipDirectory::lookAhead(ArchiveInput& in, int64_t at) {
    if (!hintStarted_ && !startHints(in, at)) return;
    // Pieces hinted whose headers the walk has not reached yet.
    auto ahead = [&] {
        const auto passed = std::upper_bound(hintedPieces_.begin(), hintedPieces_.end(), uint64_t(at - 1));
        return size_t(hintedPieces_.end() - passed);
    };
    while (hinting_ && !scanned_ && (hintedPieces_.empty() || ahead() < kHintLead)) {
        if (!scanPiece(in)) break;
    }
}

// What a walk of a ZIP archive keeps beside its records: the central
// directory, and the whole compressed size of each header whose copy holds
// FFFFFFFFh for it (4 GiB or more, or found nowhere), by header position.
struct ZipState : FormatState {
    ZipDirectory directory;
    std::unordered_map<int64_t, uint64_t> wideSizes;
};

[[gnu::hot]] bool passesTest(Header h) { return h.substr(0, 4) == kLocalSig; }

int64_t findStart(ArchiveInput& input) { return ZipDirectory().firstLocalHeader(input); }

// Writes the entry's true CRC, compressed size and uncompressed size into the
// copy of the local header at `at`:
// - flag bit 3: from the entry's central-directory record (matched by the
//   local header's offset), or else from the data descriptor found after the
//   data; with neither, the compressed size becomes FFFFFFFFh, so that the
//   walk ends after this entry;
// - a size of FFFFFFFFh: from the Zip64 extra field.
// A size that does not fit 32 bits stays FFFFFFFFh.
[[gnu::hot]] void complete(const Step& step, int64_t at, std::string& block) {
    auto& state = *static_cast<ZipState*>(step.state);
    const uint32_t flags = le::u16(block, kFlags);
    const uint32_t nameLength = le::u16(block, kNameLength), extraLength = le::u16(block, kExtraLength);
    const bool zip64 = le::u32(block, kCompressedSize) == kUnknown || le::u32(block, kUncompressedSize) == kUnknown;
    uint64_t compressed = le::u32(block, kCompressedSize);
    if (flags & kDescriptorFlag) {
        ZipDirectory::Record r;
        if (state.directory.lookup(step.input, uint64_t(at - 1), r)) {
            le::put32(block, kCrc, r.crc);
            le::put32(block, kCompressedSize, clamp32(r.compressed));
            le::put32(block, kUncompressedSize, clamp32(r.original));
            compressed = r.compressed;
        } else {
            const int64_t dataStart = at + int64_t(kLocalSize) + nameLength + extraLength;
            if (!scanForDescriptor(step.input, dataStart, zip64, block, compressed)) {
                le::put32(block, kCompressedSize, kUnknown);
                compressed = kSizeUnknown;
            }
        }
    } else if (zip64) {
        HeaderBytes bytes(block, &step.input, at);
        const std::string extra(bytes.view(kLocalSize + nameLength, extraLength));
        std::array<uint64_t, 2> fields = {le::u32(block, kUncompressedSize), le::u32(block, kCompressedSize)};
        applyZip64(extra, fields);
        le::put32(block, kUncompressedSize, clamp32(fields[0]));
        le::put32(block, kCompressedSize, clamp32(fields[1]));
        compressed = fields[1];
    }
    if (clamp32(compressed) == kUnknown) {
        state.wideSizes[at] = compressed;
    } else if (!state.wideSizes.empty()) {
        state.wideSizes.erase(at);
    }
}

// The whole compressed size of the header at `at` whose copy holds FFFFFFFFh:
// as completing it found, or found again from the local header there.
[[gnu::hot]] uint64_t wideCompressedSize(const Step& step, int64_t at) {
    auto& state = *static_cast<ZipState*>(step.state);
    auto it = state.wideSizes.find(at);
    if (it == state.wideSizes.end()) {
        std::string block;
        int16_t error = 0;
        step.input.readHeader(at, block, error);
        if (error != 0 || !passesTest(block)) return kSizeUnknown;
        complete(step, at, block);
        it = state.wideSizes.find(at);
        if (it == state.wideSizes.end()) return le::u32(block, kCompressedSize);
    }
    return it->second;
}

// Past the data and, with flag bit 3, past the data descriptor (with or
// without its signature, with 32- or 64-bit sizes: the one followed by a
// header signature).
[[gnu::hot]] int64_t nextPosition(const Step& step, int64_t at, Header h) {
    if (!inReach(at)) return kNoPosition;
    uint64_t compressed = le::u32(h, kCompressedSize);
    if (compressed == kUnknown) {
        compressed = wideCompressedSize(step, at);
        if (compressed == kSizeUnknown) return kNoPosition;
        compressed = std::min<uint64_t>(compressed, uint64_t(kLastPosition));
    }
    const int64_t dataEnd =
        positionAfter(at, uint64_t(kLocalSize) + le::u16(h, kNameLength) + le::u16(h, kExtraLength) + compressed);
    if (dataEnd == kNoPosition || !(le::u16(h, kFlags) & kDescriptorFlag)) return dataEnd;
    const std::string_view d = step.input.bytes(dataEnd, 28);
    const bool signature = d.substr(0, 4) == kDescriptorSig;
    const std::array<size_t, 2> lengths = signature ? std::array<size_t, 2>{16, 24} : std::array<size_t, 2>{12, 20};
    for (size_t n : lengths) {
        if (d.size() >= n + 4 && isHeaderSignature(d.substr(n))) return positionAfter(dataEnd, n);
    }
    return positionAfter(dataEnd, lengths[0]);
}

[[gnu::hot]] void lookAhead(const Step& step, int64_t at) {
    static_cast<ZipState*>(step.state)->directory.lookAhead(step.input, at);
}

std::unique_ptr<FormatState> newState() { return std::make_unique<ZipState>(); }

[[gnu::hot]] bool name(HeaderBytes& h, std::string& name) {
    name.assign(h.view(kName, le::u16(h.copy(), kNameLength)));
    return true;
}

void method(Header h, std::string& text) {
    static constexpr std::array<const char*, 7> kNames = {"Stored  ", "Shrunk  ", "Reduce-1", "Reduce-2",
                                                          "Reduce-3", "Reduce-4", "Imploded"};
    // Only the low byte of the method field counts.
    const uint32_t m = le::u8(h, kMethod);
    if (m < kNames.size()) text = kNames[m];
}

bool signature(std::string_view head) { return head.substr(0, 4) == kLocalSig || head.substr(0, 4) == kEndSig; }

// Past bytes that are no local header, the next local header the central
// directory lists after `at` whose name is the one its record has.
int64_t resync(const Step& step, int64_t at) {
    auto& directory = static_cast<ZipState*>(step.state)->directory;
    for (uint64_t offset = uint64_t(at - 1);;) {
        uint64_t next = 0;
        if (!directory.nextAfter(step.input, offset, next) || next >= uint64_t(kLastPosition)) return kNoPosition;
        const std::string_view local = step.input.bytes(int64_t(next) + 1, kLocalSize);
        if (local.size() == kLocalSize && local.substr(0, 4) == kLocalSig) return int64_t(next) + 1;
        offset = next;
    }
}

constexpr uint32_t kEncryptedFlag = 0x0001;
constexpr uint32_t kStrongEncryptionFlag = 0x0040;
constexpr uint32_t kUtf8Flag = 0x0800;
constexpr uint32_t kAesMethod = 99;
// Hosts whose file systems separate folders with "\": MS-DOS (and OS/2 on
// FAT), OS/2 HPFS, Windows NTFS (10 in APPNOTE, 11 as most writers number
// it), VFAT.
constexpr std::array<uint32_t, 5> kBackslashHosts = {0, 6, 10, 11, 14};

std::string_view methodName(uint32_t number) {
    switch (number) {
        case 0: return "Stored";
        case 1: return "Shrunk";
        case 2: return "Reduce-1";
        case 3: return "Reduce-2";
        case 4: return "Reduce-3";
        case 5: return "Reduce-4";
        case 6: return "Imploded";
        case 7: return "Tokenized";
        case 8: return "Deflate";
        case 9: return "Deflate64";
        case 10: return "DCL-Implode";
        case 12: return "BZIP2";
        case 14: return "LZMA";
        case 16: return "CMPSC";
        case 18: return "TERSE";
        case 19: return "IBM-LZ77";
        case 20: return "Zstandard";  // the number first given to it, since withdrawn
        case 93: return "Zstandard";
        case 94: return "MP3";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES";
        default: return {};
    }
}

bool wellFormedUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        const size_t extra = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 4;
        if (extra == 4 || extra > s.size() - i - 1) return false;
        uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
            cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The modification time from NTFS ticks (none for 0): finer than the
// extended time stamp, it wins.
void setNtfsTime(EntryFacts& f, uint64_t ticks) {
    if (ticks == 0) return;
    constexpr uint64_t kTicksPerSecond = 10000000, kEpochDifference = 11644473600;
    f.hasExactTime = true;
    f.modified = int64_t(ticks / kTicksPerSecond) - int64_t(kEpochDifference);
    f.modifiedNanos = uint32_t(ticks % kTicksPerSecond) * 100;
}

// What the local header's extra fields say: the Unicode name, AES, times.
void readExtra(std::string_view extra, std::string_view storedName, EntryFacts& f, bool details) {
    for (size_t at = 0; at + kExtraHeaderSize <= extra.size();) {
        const uint32_t id = le::u16(extra, at), length = le::u16(extra, at + kExtraLengthField);
        const std::string_view data = extra.substr(at + kExtraHeaderSize, length);
        at += kExtraHeaderSize + length;
        if (id == kUnicodePathId) {
            if (data.size() >= 5 && le::u8(data, 0) == 1 && le::u32(data, 1) == le::crc32(storedName) &&
                wellFormedUtf8(data.substr(5))) {
                f.hasUnicodeName = true;
                f.unicodeName.assign(data.substr(5));
            }
        } else if (id == kAesId && data.size() >= 7) {
            f.aesVersion = uint8_t(le::u16(data, 0));
            const uint32_t strength = le::u8(data, 4);
            f.aesBits = strength >= 1 && strength <= 3 ? uint16_t(64 + 64 * strength) : 0;
            f.dataMethodNumber = int(le::u16(data, 5));
            f.dataMethodName.assign(methodName(uint32_t(f.dataMethodNumber)));
        } else if (!details) {
            continue;
        } else if (id == kTimeStampId && data.size() >= 5 && (le::u8(data, 0) & 1)) {
            if (!f.hasExactTime) {
                f.hasExactTime = true;
                f.modified = int32_t(le::u32(data, 1));
            }
        } else if (id == kNtfsId) {
            setNtfsTime(f, ntfsModifiedTicks(data));
        }
    }
}

[[gnu::hot]] void facts(HeaderBytes& h, EntryFacts& f, FactsWanted wanted) {
    const Header copy = h.copy();
    resetFacts(f);
    const uint32_t number = le::u16(copy, kMethod);
    f.methodNumber = int(number);
    setText(f.methodName, methodName(number));
    setDataMethod(f, wanted);
    f.zipFlags = uint16_t(le::u16(copy, kFlags));
    const size_t nameLength = le::u16(copy, kNameLength), extraLength = le::u16(copy, kExtraLength);
    f.nameBytes.assign(h.view(kName, nameLength));
    f.markedUtf8 = (f.zipFlags & kUtf8Flag) != 0;
    const bool details = wanted == FactsWanted::all;
    if (extraLength > 0) readExtra(h.view(kName + nameLength, extraLength), f.nameBytes, f, details);
    if (f.zipFlags & kEncryptedFlag) {
        f.isEncrypted = true;
        f.encryption = number == kAesMethod             ? Encryption::zipAes
                       : f.zipFlags & kStrongEncryptionFlag ? Encryption::zipStrong
                                                            : Encryption::zipTraditional;
        f.passwordCheck = uint8_t(f.zipFlags & kDescriptorFlag ? le::u16(copy, kDosTime) >> 8 : le::u32(copy, kCrc) >> 24);
    }
    // What only the central directory keeps: the host, and the mode. A
    // listing of names asks for it only where the host tells how a name
    // reads (one that holds a backslash).
    const bool askDirectory = details || f.nameBytes.find('\\') != std::string::npos;
    ZipDirectory::Record r{};
    const bool listed = askDirectory && h.hasFile() && h.input()->state(kZipFormat) &&
                        static_cast<ZipState*>(h.input()->state(kZipFormat))
                            ->directory.lookup(*h.input(), uint64_t(h.at() - 1), r);
    if (listed) {
        f.hostSystem = r.versionMadeBy >> 8;
        f.backslashSeparates =
            std::find(kBackslashHosts.begin(), kBackslashHosts.end(), uint32_t(f.hostSystem)) != kBackslashHosts.end();
        if (uint32_t(f.hostSystem) == kUnixHost && (r.attributes >> 16) != 0) {
            f.hasUnixMode = true;
            f.unixMode = r.attributes >> 16;
        }
        if (details) setNtfsTime(f, r.ntfsTicks);
    }
    constexpr uint32_t kTypeMask = 0170000, kLinkType = 0120000, kFolderType = 0040000;
    f.isLink = f.hasUnixMode && (f.unixMode & kTypeMask) == kLinkType;
    const char last = f.nameBytes.empty() ? '\0' : f.nameBytes.back();
    f.isFolder = !f.isLink && (last == '/' || last == '\\' || (f.hasUnixMode && (f.unixMode & kTypeMask) == kFolderType));
    if (!details) {
        f.hasUnixMode = false;
        f.unixMode = 0;
        return;
    }
    f.crc = le::u32(copy, kCrc);
    f.crcBits = f.encryption == Encryption::zipAes && f.aesVersion == 2 ? 0 : 32;
    f.dataAt = h.hasFile() ? h.at() + int64_t(kLocalSize + nameLength + extraLength) : 0;
    // The sizes, as completing the header found them; those past 32 bits
    // again from the fields that hold them whole.
    f.original = le::u32(copy, kUncompressedSize);
    f.compressed = le::u32(copy, kCompressedSize);
    if (f.compressed == kUnknown || f.original == kUnknown) {
        if (listed) {
            f.original = r.original;
            f.compressed = r.compressed;
        } else {
            std::array<uint64_t, 2> fields = {f.original, f.compressed};
            applyZip64(h.view(kName + nameLength, extraLength), fields);
            f.original = fields[0];
            f.compressed = fields[1];
            if (f.compressed == kUnknown && h.hasFile()) {
                const uint64_t wide = wideCompressedSize(Step{*h.input(), h.input()->state(kZipFormat)}, h.at());
                if (wide != kSizeUnknown) f.compressed = wide;
            }
        }
        f.sizesKnown = f.compressed != kUnknown && f.compressed != kSizeUnknown;
    }
}

// The local headers end where the central directory, or the end record of
// an archive without one, begins.
bool endMark(Header h) {
    const std::string_view sig = h.substr(0, 4);
    return sig == kCentralSig || sig == kEndSig || sig == kZip64EndSig;
}

}  // namespace

extern const Format kZipFormat = {
    .kind = kZipArchive,
    .passesFirstTest = passesTest,
    .passesLaterTest = passesTest,
    .findStart = findStart,
    .firstEntry = nullptr,
    .closesWalk = nullptr,
    .endMark = endMark,
    .fileEndEnds = false,
    .emptyIsEndMark = true,
    .complete = complete,
    .completedFrom = kCrc,
    .completedLength = kCompletedLength,
    .nextPosition = nextPosition,
    .mayVisit = movesForward,
    .lookAhead = lookAhead,
    .newState = newState,
    .name = name,
    .fields = {.uncompressed = kUncompressedSize, .compressed = kCompressedSize, .date = kDosDate, .time = kDosTime},
    .storedWhole = nullptr,
    .unixTime = nullptr,
    .method = method,
    .crc16 = nullptr,
    .crc32At = kCrc,
    .signature = signature,
    .facts = facts,
    .resync = resync,
};

}  // namespace pcr::archive
