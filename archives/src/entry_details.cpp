// Entry details read from the header copy in the archive reader's saved
// record. Offsets are 0-based within the 128-byte copy; fields are
// little-endian. No read ever leaves the copy.
#include "archives/entry.h"

#include <cstddef>
#include <ctime>

#include "archives/archives.h"

namespace pcr {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kPatternSize = 12;

// The saved record as the accessors see it: a fresh copy per call.
struct Record {
    uint16_t handle = 0;
    int16_t kind = kNoArchive;
    std::string pattern = std::string(kPatternSize, ' ');
    std::string header = std::string(kHeaderSize, ' ');

    Record() { LoadArchiveState(handle, kind, pattern, header); }

    // Byte at `offset`; 0 for an offset outside the copy.
    uint8_t byte(std::size_t offset) const {
        return offset < header.size() ? static_cast<uint8_t>(header[offset]) : 0;
    }
    // 16-bit field, widened unsigned (0..65535).
    int32_t word(std::size_t offset) const {
        return static_cast<int32_t>(byte(offset) | (byte(offset + 1) << 8));
    }
    // 32-bit field, read signed.
    int32_t dword(std::size_t offset) const {
        uint32_t v = uint32_t(byte(offset)) | (uint32_t(byte(offset + 1)) << 8) |
                     (uint32_t(byte(offset + 2)) << 16) | (uint32_t(byte(offset + 3)) << 24);
        return static_cast<int32_t>(v);
    }
};

// The header level of an LZH header (byte 20); 0 stands for levels 0 and 1.
int lzhLevel(const Record& r) {
    const uint8_t level = r.byte(20);
    return level == 2 || level == 3 ? level : 0;
}

// Headers written on Unix keep a Unix time stamp (seconds since 1970, UTC) in
// place of the DOS date and time words: LZH headers of levels 2 and 3 (at 15)
// and ARJ headers of host OS 2 (at 12). Gives the local date and time of it.
bool unixStamp(const Record& r, std::tm& local) {
    std::size_t at = 0;
    if (r.kind == kLzhArchive && lzhLevel(r) != 0) {
        at = 15;
    } else if (r.kind == kArjArchive && r.byte(7) == 2) {
        at = 12;
    } else {
        return false;
    }
    const std::time_t t = static_cast<std::time_t>(static_cast<uint32_t>(r.dword(at)));
    if (localtime_r(&t, &local) == nullptr) local = std::tm{};
    return true;
}

// Where each kind keeps its sizes (32 bits) and its date and time words.
struct FieldOffsets {
    std::size_t uncompressed, compressed, date, time;
};

// The field table, indexed by kind; nullptr for a kind without fields.
const FieldOffsets* fieldsOf(int16_t kind) {
    static constexpr FieldOffsets kArc{25, 15, 19, 21};
    static constexpr FieldOffsets kLzh{11, 7, 17, 15};
    static constexpr FieldOffsets kZip{22, 18, 12, 10};
    static constexpr FieldOffsets kZoo{20, 24, 14, 16};
    static constexpr FieldOffsets kArj{20, 16, 14, 12};
    switch (kind) {
        case kArcArchive: return &kArc;
        case kLzhArchive: return &kLzh;
        case kZipArchive: return &kZip;
        case kZooArchive: return &kZoo;
        case kArjArchive: return &kArj;
        default: return nullptr;
    }
}

// The 16-bit CRC field of ARC, LZH and ZOO entries, unsigned; false when the
// header holds none. LZH headers of levels 2 and 3 keep it at 21; one of level 0
// or 1 has it right after the name only in its plain level-0 form (header size
// byte = name length + 22); when the name is so long that the CRC would lie past
// the copy, there is none to give.
bool crc16(const Record& r, int32_t& crc) {
    switch (r.kind) {
        case kArcArchive:
            crc = r.word(23);
            return true;
        case kZooArchive:
            crc = r.word(18);
            return true;
        case kLzhArchive: {
            if (lzhLevel(r) != 0) {  // levels 2 and 3 keep the file's CRC at 21
                crc = r.word(21);
                return true;
            }
            const int nameLength = r.byte(21);
            crc = 0;
            if (int(r.byte(0)) - nameLength == 22) {
                const std::size_t at = 22 + std::size_t(nameLength);
                if (at + 2 <= kHeaderSize) crc = r.word(at);
            }
            return true;
        }
        default:
            return false;
    }
}

const char* arcMethod(uint8_t m) {
    switch (m) {
        case 1:
        case 2: return "Stored  ";
        case 3: return "Packed  ";
        case 4: return "Squeezed";
        case 5:
        case 6: return "crunched";
        case 7:
        case 8: return "Crunched";
        case 9: return "Squashed";
        case 10: return "Crushed ";
        case 11: return "Distill ";
        default: return nullptr;
    }
}

const char* zipMethod(uint8_t m) {
    switch (m) {
        case 0: return "Stored  ";
        case 1: return "Shrunk  ";
        case 2: return "Reduce-1";
        case 3: return "Reduce-2";
        case 4: return "Reduce-3";
        case 5: return "Reduce-4";
        case 6: return "Imploded";
        default: return nullptr;
    }
}

}  // namespace

void ShiftRight(int32_t& value, uint16_t count) {
    uint32_t v = static_cast<uint32_t>(value);
    // One bit a step; after 32 steps every bit is gone, so the loop stops there.
    for (uint16_t i = 0; i < count && i < 32; ++i) v >>= 1;
    value = static_cast<int32_t>(v);
}

void EntrySizes(int32_t& uncompressed, int32_t& compressed) {
    const Record r;
    const FieldOffsets* f = fieldsOf(r.kind);
    if (!f) return;
    compressed = r.dword(f->compressed);
    // The short ARC header (method 1) has no uncompressed size: the entry is stored.
    uncompressed = r.kind == kArcArchive && r.byte(1) == 1 ? compressed : r.dword(f->uncompressed);
}

void EntryDate(int16_t& month, int16_t& day, int16_t& year) {
    const Record r;
    if (std::tm local{}; unixStamp(r, local)) {
        month = static_cast<int16_t>(local.tm_mon + 1);
        day = static_cast<int16_t>(local.tm_mday);
        year = static_cast<int16_t>(local.tm_year + 1900);
        return;
    }
    const FieldOffsets* f = fieldsOf(r.kind);
    const int32_t d = f ? r.word(f->date) : 0;
    int32_t high = d;
    ShiftRight(high, 9);
    int32_t mid = d;
    ShiftRight(mid, 5);
    year = static_cast<int16_t>(high + 1980);
    day = static_cast<int16_t>(d & 31);
    month = static_cast<int16_t>(mid & 15);
}

void EntryTime(int16_t& hour, int16_t& minute, int16_t& second) {
    const Record r;
    if (std::tm local{}; unixStamp(r, local)) {
        hour = static_cast<int16_t>(local.tm_hour);
        minute = static_cast<int16_t>(local.tm_min);
        second = static_cast<int16_t>(local.tm_sec);
        return;
    }
    const FieldOffsets* f = fieldsOf(r.kind);
    const int32_t t = f ? r.word(f->time) : 0;
    int32_t high = t;
    ShiftRight(high, 11);
    int32_t mid = t;
    ShiftRight(mid, 5);
    hour = static_cast<int16_t>(high);
    second = static_cast<int16_t>((t & 31) * 2);
    minute = static_cast<int16_t>(mid & 63);
}

void EntryMethod(std::string& method) {
    const Record r;
    method.assign(12, ' ');
    switch (r.kind) {
        case kArcArchive:
            if (const char* text = arcMethod(r.byte(1))) method = text;
            break;
        case kLzhArchive:
            method.replace(0, 5, r.header, 2, 5);
            break;
        case kZipArchive:
            if (const char* text = zipMethod(r.byte(8))) method = text;
            break;
        case kZooArchive:
            method.assign(8, ' ');
            break;
        case kArjArchive:
            method.assign(8, ' ');
            method[0] = static_cast<char>(static_cast<uint8_t>(r.byte(9) + 48));
            break;
        default:
            break;
    }
}

void EntryCrc(int16_t& crc) {
    const Record r;
    if (r.kind == kZipArchive || r.kind == kArjArchive) {
        crc = 0;
        return;
    }
    int32_t value = 0;
    if (crc16(r, value)) crc = static_cast<int16_t>(static_cast<uint16_t>(value));
}

void EntryCrcLong(int32_t& crc) {
    const Record r;
    switch (r.kind) {
        case kZipArchive:
            crc = r.dword(14);
            return;
        case kArjArchive:
            crc = r.dword(24);
            return;
        default: {
            int32_t value = 0;
            if (crc16(r, value)) crc = value;
            return;
        }
    }
}

}  // namespace pcr
