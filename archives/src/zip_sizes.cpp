#include "zip_sizes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "file_window.h"

namespace pcr::detail {
namespace {

constexpr int64_t kLastPosition = std::numeric_limits<int32_t>::max();
constexpr uint32_t kUnknown = 0xFFFFFFFF;
constexpr uint16_t kDescriptorFlag = 0x0008;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kLongestComment = 0xFFFF;
constexpr std::string_view kCentralSig("PK\x01\x02", 4);
constexpr std::string_view kLocalSig("PK\x03\x04", 4);
constexpr std::string_view kEndSig("PK\x05\x06", 4);
constexpr std::string_view kZip64EndSig("PK\x06\x06", 4);
constexpr std::string_view kZip64LocatorSig("PK\x06\x07", 4);
constexpr std::string_view kDescriptorSig("PK\x07\x08", 4);

uint32_t clamp32(uint64_t v) { return v >= kUnknown ? kUnknown : uint32_t(v); }

// The Zip64 extra field (ID 0001h) holds a 64-bit value for each field of the
// record, in the record's order, whose 32-bit form is FFFFFFFFh. Replaces those
// fields that the extra field holds a value for.
void applyZip64(std::string_view extra, std::span<uint64_t> fields) {
    size_t off = 0;
    while (off + 4 <= extra.size()) {
        const uint32_t id = le16(extra, off), len = le16(extra, off + 2);
        if (id == 0x0001) {
            std::string_view data = extra.substr(off + 4, std::min<size_t>(len, extra.size() - off - 4));
            size_t k = 0;
            for (uint64_t& f : fields) {
                if (f != kUnknown) continue;
                if (k + 8 > data.size()) break;
                f = le64(data, k);
                k += 8;
            }
            return;
        }
        off += 4 + len;
    }
}

bool isHeaderSignature(std::string_view s) {
    return s.size() >= 4 && (s.substr(0, 4) == kLocalSig || s.substr(0, 4) == kCentralSig ||
                             s.substr(0, 4) == kEndSig || s.substr(0, 4) == kZip64EndSig);
}

// The file's length in bytes, found by reading single bytes (the file layer
// has no other way to tell): `known` is a position that holds a byte. Positions
// stop at the 32-bit range, so a longer file answers with its last position.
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
// ends first.
bool scanForDescriptor(uint16_t handle, int64_t dataStart, bool zip64, std::string& block) {
    FileWindow window(handle);
    const size_t need = zip64 ? 24 : 16;
    int64_t pos = dataStart;
    while (pos <= kLastPosition) {
        std::string_view v = window.view(pos, 4);
        if (v.size() < 4) return false;
        const size_t hit = v.find(kDescriptorSig);
        if (hit == std::string_view::npos) {
            pos += int64_t(v.size() - 3);
            continue;
        }
        const int64_t x = pos + int64_t(hit);
        const uint64_t distance = uint64_t(x - dataStart);
        std::string_view d = window.view(x, need);
        if (d.size() >= need && (zip64 ? le64(d, 8) : le32(d, 8)) == distance) {
            putLe32(block, 14, le32(d, 4));
            putLe32(block, 18, clamp32(distance));
            putLe32(block, 22, clamp32(zip64 ? le64(d, 16) : le32(d, 12)));
            return true;
        }
        pos = x + 1;
    }
    return false;
}

}  // namespace

void ZipSizes::reset() {
    loaded_ = false;
    records_.clear();
    records_.shrink_to_fit();
}

// Reads the central directory once: the end record is searched for backwards
// over the last 65,557 bytes (its own 22 and the longest comment); a Zip64 end
// record takes over where the end record's fields are FFFFFFFFh or FFFFh. Where
// the recorded offset holds no central header, the directory is looked for
// right before the end record (as written to a pipe, where the offset may be
// unknown).
void ZipSizes::load(uint16_t handle, int32_t knownPosition) {
    loaded_ = true;
    const int64_t length = fileLength(handle, knownPosition);
    const int64_t tailStart = std::max<int64_t>(1, length - int64_t(kEndSize + kLongestComment) + 1);
    const std::string tail = readAt(handle, tailStart, size_t(length - tailStart + 1));
    if (tail.size() < kEndSize) return;

    size_t end = std::string::npos, fallback = std::string::npos;
    for (size_t from = tail.size() - kEndSize;;) {
        const size_t hit = std::string_view(tail).rfind(kEndSig, from);
        if (hit == std::string_view::npos) break;
        if (hit + kEndSize + le16(tail, hit + 20) == tail.size()) {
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
    uint64_t size = le32(tail, end + 12), offset = le32(tail, end + 16);
    const bool wide = size == kUnknown || offset == kUnknown || le16(tail, end + 10) == 0xFFFF;
    if (wide && end >= 20 && std::string_view(tail).substr(end - 20, 4) == kZip64LocatorSig) {
        const uint64_t at = le64(tail, end - 20 + 8);
        const std::string record = at < uint64_t(kLastPosition) ? readAt(handle, int64_t(at) + 1, 56) : "";
        if (record.size() == 56 && record.substr(0, 4) == kZip64EndSig) {
            size = le64(record, 40);
            offset = le64(record, 48);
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

    FileWindow window(handle);
    for (int64_t pos = start; pos + int64_t(kCentralSize) <= directoryEnd;) {
        std::string_view v = window.view(pos, kCentralSize);
        if (v.size() < kCentralSize || v.substr(0, 4) != kCentralSig) break;
        const uint32_t nameLength = le16(v, 28), extraLength = le16(v, 30), commentLength = le16(v, 32);
        const uint32_t crc = le32(v, 16);
        std::array<uint64_t, 3> fields = {le32(v, 24), le32(v, 20), le32(v, 42)};
        if (std::find(fields.begin(), fields.end(), kUnknown) != fields.end()) {
            v = window.view(pos, kCentralSize + nameLength + extraLength);
            if (v.size() >= kCentralSize + nameLength)
                applyZip64(v.substr(kCentralSize + nameLength, extraLength), fields);
        }
        if (fields[2] < kUnknown) records_.push_back({uint32_t(fields[2]), crc, clamp32(fields[1]), clamp32(fields[0])});
        pos += int64_t(kCentralSize) + nameLength + extraLength + commentLength;
    }
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Record& a, const Record& b) { return a.offset < b.offset; });
}

bool ZipSizes::lookup(uint16_t handle, int32_t at, Record& found) {
    if (!loaded_) load(handle, at);
    const uint32_t offset = uint32_t(at - 1);
    auto it = std::lower_bound(records_.begin(), records_.end(), offset,
                               [](const Record& r, uint32_t o) { return r.offset < o; });
    if (it == records_.end() || it->offset != offset) return false;
    found = *it;
    return true;
}

void ZipSizes::complete(uint16_t handle, int32_t at, std::string& block) {
    const uint32_t flags = le16(block, 6);
    const uint32_t nameLength = le16(block, 26), extraLength = le16(block, 28);
    const bool zip64 = le32(block, 18) == kUnknown || le32(block, 22) == kUnknown;
    if (flags & kDescriptorFlag) {
        Record r;
        if (lookup(handle, at, r)) {
            putLe32(block, 14, r.crc);
            putLe32(block, 18, r.compressed);
            putLe32(block, 22, r.original);
            return;
        }
        const int64_t dataStart = int64_t(at) + int64_t(kLocalSize) + nameLength + extraLength;
        if (!scanForDescriptor(handle, dataStart, zip64, block)) putLe32(block, 18, kUnknown);
        return;
    }
    if (!zip64) return;
    const size_t extraAt = kLocalSize + nameLength;
    const std::string extra = extraAt + extraLength <= block.size()
                                  ? block.substr(extraAt, extraLength)
                                  : readAt(handle, int64_t(at) + int64_t(extraAt), extraLength);
    std::array<uint64_t, 2> fields = {le32(block, 22), le32(block, 18)};
    applyZip64(extra, fields);
    putLe32(block, 22, clamp32(fields[0]));
    putLe32(block, 18, clamp32(fields[1]));
}

int64_t ZipSizes::entryEnd(uint16_t handle, int32_t at, const std::string& h) {
    const int64_t dataEnd =
        int64_t(at) + int64_t(kLocalSize) + le16(h, 26) + le16(h, 28) + int64_t(le32(h, 18));
    if (!(le16(h, 6) & kDescriptorFlag) || dataEnd > kLastPosition) return dataEnd;
    const std::string d = readAt(handle, dataEnd, 28);
    const bool signature = std::string_view(d).substr(0, 4) == kDescriptorSig;
    const std::array<size_t, 2> lengths = signature ? std::array<size_t, 2>{16, 24} : std::array<size_t, 2>{12, 20};
    for (size_t n : lengths) {
        if (d.size() >= n + 4 && isHeaderSignature(std::string_view(d).substr(n))) return dataEnd + int64_t(n);
    }
    return dataEnd + int64_t(lengths[0]);
}

}  // namespace pcr::detail
