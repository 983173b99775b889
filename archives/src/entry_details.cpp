// Entry details read from the header copy in the archive reader's saved
// record, by the fields that the kind's descriptor names. No read ever leaves
// the copy.
#include "archives/entry.h"

#include <ctime>

#include "archives/archives.h"
#include "byte_order.h"
#include "format.h"
#include "walk.h"

namespace pcr {
namespace {

using archive::Format;
using archive::Header;

constexpr int32_t kDosEpochYear = 1980;

// The record's header copy and the descriptor of its kind (null for a kind
// outside 1 to 5).
struct Entry {
    const archive::ArchiveWalk& walk = archive::archiveWalk();
    const Format* format = archive::formatOf(walk.kind);
    Header header = walk.headerView();
};

// A Unix time stamp kept in place of the DOS date and time, as local time.
bool unixStamp(const Entry& e, std::tm& local) {
    uint32_t seconds = 0;
    if (!e.format || !e.format->unixTime || !e.format->unixTime(e.header, seconds)) return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    if (localtime_r(&t, &local) == nullptr) local = std::tm{};
    return true;
}

}  // namespace

void ShiftRight(int32_t& value, uint16_t count) {
    uint32_t v = static_cast<uint32_t>(value);
    // One bit a step; after 32 steps every bit is gone, so the loop stops there.
    for (uint16_t i = 0; i < count && i < 32; ++i) v >>= 1;
    value = static_cast<int32_t>(v);
}

void EntrySizes(int32_t& uncompressed, int32_t& compressed) {
    const Entry e;
    if (!e.format) return;
    compressed = int32_t(archive::le::u32(e.header, e.format->fields.compressed));
    const bool whole = e.format->storedWhole && e.format->storedWhole(e.header);
    uncompressed = whole ? compressed : int32_t(archive::le::u32(e.header, e.format->fields.uncompressed));
}

void EntryDate(int16_t& month, int16_t& day, int16_t& year) {
    const Entry e;
    if (std::tm local{}; unixStamp(e, local)) {
        month = static_cast<int16_t>(local.tm_mon + 1);
        day = static_cast<int16_t>(local.tm_mday);
        year = static_cast<int16_t>(local.tm_year + 1900);
        return;
    }
    const int32_t d = e.format ? int32_t(archive::le::u16(e.header, e.format->fields.date)) : 0;
    int32_t high = d;
    ShiftRight(high, 9);
    int32_t mid = d;
    ShiftRight(mid, 5);
    year = static_cast<int16_t>(high + kDosEpochYear);
    day = static_cast<int16_t>(d & 31);
    month = static_cast<int16_t>(mid & 15);
}

void EntryTime(int16_t& hour, int16_t& minute, int16_t& second) {
    const Entry e;
    if (std::tm local{}; unixStamp(e, local)) {
        hour = static_cast<int16_t>(local.tm_hour);
        minute = static_cast<int16_t>(local.tm_min);
        second = static_cast<int16_t>(local.tm_sec);
        return;
    }
    const int32_t t = e.format ? int32_t(archive::le::u16(e.header, e.format->fields.time)) : 0;
    int32_t high = t;
    ShiftRight(high, 11);
    int32_t mid = t;
    ShiftRight(mid, 5);
    hour = static_cast<int16_t>(high);
    second = static_cast<int16_t>((t & 31) * 2);
    minute = static_cast<int16_t>(mid & 63);
}

void EntryMethod(std::string& method) {
    const Entry e;
    method.assign(12, ' ');
    if (e.format) e.format->method(e.header, method);
}

void EntryCrc(int16_t& crc) {
    const Entry e;
    if (!e.format) return;
    if (!e.format->crc16) {  // a 32-bit CRC does not fit
        crc = 0;
        return;
    }
    int32_t value = 0;
    if (e.format->crc16(e.header, value)) crc = static_cast<int16_t>(static_cast<uint16_t>(value));
}

void EntryCrcLong(int32_t& crc) {
    const Entry e;
    if (!e.format) return;
    if (!e.format->crc16) {
        crc = int32_t(archive::le::u32(e.header, e.format->crc32At));
        return;
    }
    int32_t value = 0;
    if (e.format->crc16(e.header, value)) crc = value;
}

}  // namespace pcr
