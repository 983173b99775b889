// Entry details read from a header copy (the one in the archive reader's
// saved record, or a held walk's), by the fields that the kind's descriptor
// names. No read ever leaves the copy.
#include "archives/entry.h"

#include <ctime>

#include "archives/archives.h"
#include "byte_order.h"
#include "details.h"
#include "format.h"
#include "reader_state.h"

namespace pcr {
namespace archive {

namespace {

constexpr int32_t kDosEpochYear = 1980;

// A Unix time stamp kept in place of the DOS date and time, as local time.
bool unixStamp(const Format* format, Header header, std::tm& local) {
    uint32_t seconds = 0;
    if (!format || !format->unixTime || !format->unixTime(header, seconds)) return false;
    const std::time_t t = static_cast<std::time_t>(seconds);
    if (localtime_r(&t, &local) == nullptr) local = std::tm{};
    return true;
}

}  // namespace

void sizesOf(const Format* format, Header header, int32_t& uncompressed, int32_t& compressed) {
    if (!format) return;
    compressed = int32_t(le::u32(header, format->fields.compressed));
    const bool whole = format->storedWhole && format->storedWhole(header);
    uncompressed = whole ? compressed : int32_t(le::u32(header, format->fields.uncompressed));
}

void dateOf(const Format* format, Header header, int16_t& month, int16_t& day, int16_t& year) {
    if (std::tm local{}; unixStamp(format, header, local)) {
        month = static_cast<int16_t>(local.tm_mon + 1);
        day = static_cast<int16_t>(local.tm_mday);
        year = static_cast<int16_t>(local.tm_year + 1900);
        return;
    }
    const int32_t d = format ? int32_t(le::u16(header, format->fields.date)) : 0;
    int32_t high = d;
    ShiftRight(high, 9);
    int32_t mid = d;
    ShiftRight(mid, 5);
    year = static_cast<int16_t>(high + kDosEpochYear);
    day = static_cast<int16_t>(d & 31);
    month = static_cast<int16_t>(mid & 15);
}

void timeOf(const Format* format, Header header, int16_t& hour, int16_t& minute, int16_t& second) {
    if (std::tm local{}; unixStamp(format, header, local)) {
        hour = static_cast<int16_t>(local.tm_hour);
        minute = static_cast<int16_t>(local.tm_min);
        second = static_cast<int16_t>(local.tm_sec);
        return;
    }
    const int32_t t = format ? int32_t(le::u16(header, format->fields.time)) : 0;
    int32_t high = t;
    ShiftRight(high, 11);
    int32_t mid = t;
    ShiftRight(mid, 5);
    hour = static_cast<int16_t>(high);
    second = static_cast<int16_t>((t & 31) * 2);
    minute = static_cast<int16_t>(mid & 63);
}

void methodOf(const Format* format, Header header, std::string& method) {
    method.assign(12, ' ');
    if (format) format->method(header, method);
}

void crcOf(const Format* format, Header header, int16_t& crc) {
    if (!format) return;
    if (!format->crc16) {  // a 32-bit CRC does not fit
        crc = 0;
        return;
    }
    int32_t value = 0;
    if (format->crc16(header, value)) crc = static_cast<int16_t>(static_cast<uint16_t>(value));
}

void crcLongOf(const Format* format, Header header, int32_t& crc) {
    if (!format) return;
    if (!format->crc16) {
        crc = int32_t(le::u32(header, format->crc32At));
        return;
    }
    int32_t value = 0;
    if (format->crc16(header, value)) crc = value;
}

}  // namespace archive

namespace {

// The record's header copy and the descriptor of its kind (null for a kind
// outside 1 to 5).
struct Record {
    const archive::ReaderState& walk = archive::readerState();
    const archive::Format* format = archive::formatOf(walk.kind);
    archive::Header header = walk.headerView();
};

}  // namespace

void ShiftRight(int32_t& value, uint16_t count) {
    uint32_t v = static_cast<uint32_t>(value);
    // One bit a step; after 32 steps every bit is gone, so the loop stops there.
    for (uint16_t i = 0; i < count && i < 32; ++i) v >>= 1;
    value = static_cast<int32_t>(v);
}

void EntrySizes(int32_t& uncompressed, int32_t& compressed) {
    const Record r;
    archive::sizesOf(r.format, r.header, uncompressed, compressed);
}

void EntryDate(int16_t& month, int16_t& day, int16_t& year) {
    const Record r;
    archive::dateOf(r.format, r.header, month, day, year);
}

void EntryTime(int16_t& hour, int16_t& minute, int16_t& second) {
    const Record r;
    archive::timeOf(r.format, r.header, hour, minute, second);
}

void EntryMethod(std::string& method) {
    const Record r;
    archive::methodOf(r.format, r.header, method);
}

void EntryCrc(int16_t& crc) {
    const Record r;
    archive::crcOf(r.format, r.header, crc);
}

void EntryCrcLong(int32_t& crc) {
    const Record r;
    archive::crcLongOf(r.format, r.header, crc);
}

}  // namespace pcr
