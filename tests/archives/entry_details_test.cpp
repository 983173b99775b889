// The entry accessors, answering from header copies stored in the saved record.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archives/archives.h"
#include "archives/entry.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "support/archive_bytes.h"
#include "support/machine.h"

namespace {

using pcr::kArcArchive;
using pcr::kArjArchive;
using pcr::kLzhArchive;
using pcr::kNoArchive;
using pcr::kZipArchive;
using pcr::kZooArchive;

using archive_bytes::put16;
using archive_bytes::put32;
using archive_bytes::put8;

// Each test stores into the record of a machine of its own.
using EntryDetails = support::MachineTest;

// A header copy as the reader stores it: 128 bytes, blanks where nothing is set.
std::string blankHeader() { return std::string(128, ' '); }

void store(int16_t kind, const std::string& header) { pcr::SaveArchiveState(5, kind, "*.*", header); }

struct Details {
    int32_t uncompressed = -7, compressed = -7;
    int16_t month = -7, day = -7, year = -7;
    int16_t hour = -7, minute = -7, second = -7;
    std::string method = "untouched";
    int16_t crc = -7;
    int32_t crcLong = -7;
};

Details readAll() {
    Details d;
    pcr::EntrySizes(d.uncompressed, d.compressed);
    pcr::EntryDate(d.month, d.day, d.year);
    pcr::EntryTime(d.hour, d.minute, d.second);
    pcr::EntryMethod(d.method);
    pcr::EntryCrc(d.crc);
    pcr::EntryCrcLong(d.crcLong);
    return d;
}

void expectNoArchiveAnswers(const Details& d) {
    EXPECT_EQ(d.uncompressed, -7);  // not written
    EXPECT_EQ(d.compressed, -7);
    EXPECT_EQ(d.month, 0);
    EXPECT_EQ(d.day, 0);
    EXPECT_EQ(d.year, 1980);
    EXPECT_EQ(d.hour, 0);
    EXPECT_EQ(d.minute, 0);
    EXPECT_EQ(d.second, 0);
    EXPECT_EQ(d.method, std::string(12, ' '));
    EXPECT_EQ(d.crc, -7);  // not written
    EXPECT_EQ(d.crcLong, -7);
}

// A machine on which nothing has been opened or stored.
TEST_F(EntryDetails, BeforeAnyArchiveOpened) { expectNoArchiveAnswers(readAll()); }

TEST_F(EntryDetails, KindsOutsideOneToFiveAnswerAsNoArchive) {
    std::string h = blankHeader();
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>(0x91 + i);
    for (int16_t kind : {kNoArchive, int16_t(6), int16_t(-1), int16_t(9999)}) {
        SCOPED_TRACE(kind);
        store(kind, h);
        expectNoArchiveAnswers(readAll());
    }
}

TEST_F(EntryDetails, ReadsOnlyTheRecordAndLeavesItUnchanged) {
    std::string h = blankHeader();
    put8(h, 0, 0x1A);
    put8(h, 1, 8);
    put32(h, 15, 1234);
    store(kArcArchive, h);
    const uint64_t dosCallsBefore = m.dos().totalCalls();

    const Details first = readAll();
    const Details second = readAll();
    EXPECT_EQ(first.compressed, 1234);
    EXPECT_EQ(second.compressed, first.compressed);
    EXPECT_EQ(second.method, first.method);
    EXPECT_EQ(m.dos().totalCalls(), dosCallsBefore);

    uint16_t handle = 0;
    int16_t kind = 0;
    std::string pattern(12, ' '), header(128, ' ');
    pcr::LoadArchiveState(handle, kind, pattern, header);
    EXPECT_EQ(handle, 5);
    EXPECT_EQ(kind, kArcArchive);
    EXPECT_EQ(pattern, "*.*         ");
    EXPECT_EQ(header, h);
}

struct SizeCase {
    const char* what;
    int16_t kind;
    int method;  // ARC method byte, or -1
    std::size_t uncompressedAt, compressedAt;
    uint32_t uncompressedValue, compressedValue;
    int32_t wantUncompressed, wantCompressed;
};

TEST_F(EntryDetails, SizesByKind) {
    const SizeCase cases[] = {
        {"ARC stored, short header", kArcArchive, 1, 25, 15, 999, 4321, 4321, 4321},
        {"ARC stored, full header", kArcArchive, 2, 25, 15, 999, 4321, 999, 4321},
        {"ARC crunched", kArcArchive, 8, 25, 15, 70000, 123, 70000, 123},
        {"LZH", kLzhArchive, -1, 11, 7, 100000, 65536, 100000, 65536},
        {"ZIP", kZipArchive, -1, 22, 18, 0x7FFFFFFF, 17, 0x7FFFFFFF, 17},
        {"ZIP, top bit set reads negative", kZipArchive, -1, 22, 18, 0x80000000u, 0xFFFFFFFFu,
         INT32_MIN, -1},
        {"ZOO", kZooArchive, -1, 20, 24, 5000, 2500, 5000, 2500},
        {"ARJ", kArjArchive, -1, 20, 16, 3, 0, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string h = blankHeader();
        if (c.method >= 0) {
            put8(h, 0, 0x1A);
            put8(h, 1, uint8_t(c.method));
        }
        put32(h, c.uncompressedAt, c.uncompressedValue);
        put32(h, c.compressedAt, c.compressedValue);
        store(c.kind, h);
        int32_t u = -7, z = -7;
        pcr::EntrySizes(u, z);
        EXPECT_EQ(u, c.wantUncompressed);
        EXPECT_EQ(z, c.wantCompressed);
    }
}

TEST_F(EntryDetails, DatesAndTimesByKind) {
    struct Where {
        int16_t kind;
        std::size_t dateAt, timeAt;
    };
    const Where kinds[] = {{kArcArchive, 19, 21}, {kLzhArchive, 17, 15}, {kZipArchive, 12, 10},
                           {kZooArchive, 14, 16}, {kArjArchive, 14, 12}};
    struct Stamp {
        uint16_t date, time;
        int16_t month, day, year, hour, minute, second;
    };
    const Stamp stamps[] = {
        {0x0000, 0x0000, 0, 0, 1980, 0, 0, 0},
        {0xFFFF, 0xFFFF, 15, 31, 1980 + 127, 31, 63, 62},
        // 15 June 2024, 13:45:58; the time word differs from the date word so
        // that swapped offsets show.
        {uint16_t((44 << 9) | (6 << 5) | 15), uint16_t((13 << 11) | (45 << 5) | 29), 6, 15, 2024, 13, 45,
         58},
        // Top bit of the date set: the word is widened unsigned, not sign-extended.
        {uint16_t((100 << 9) | (12 << 5) | 1), uint16_t((23 << 11) | (59 << 5) | 0), 12, 1, 2080, 23, 59, 0},
    };
    for (const auto& k : kinds) {
        for (const auto& s : stamps) {
            SCOPED_TRACE(testing::Message() << "kind " << k.kind << " date " << std::hex << s.date);
            std::string h = blankHeader();
            put16(h, k.dateAt, s.date);
            put16(h, k.timeAt, s.time);
            store(k.kind, h);
            int16_t month = -7, day = -7, year = -7, hour = -7, minute = -7, second = -7;
            pcr::EntryDate(month, day, year);
            pcr::EntryTime(hour, minute, second);
            EXPECT_EQ(month, s.month);
            EXPECT_EQ(day, s.day);
            EXPECT_EQ(year, s.year);
            EXPECT_EQ(hour, s.hour);
            EXPECT_EQ(minute, s.minute);
            EXPECT_EQ(second, s.second);
        }
    }
}

TEST_F(EntryDetails, MethodTexts) {
    struct Case {
        int16_t kind;
        uint16_t code;  // ARC byte at 1, ZIP word at 8, ARJ byte at 9
        std::string want;
    };
    const std::string blanks12(12, ' ');
    const std::vector<Case> cases = {
        {kArcArchive, 1, "Stored  "},  {kArcArchive, 2, "Stored  "},   {kArcArchive, 3, "Packed  "},
        {kArcArchive, 4, "Squeezed"},  {kArcArchive, 5, "crunched"},   {kArcArchive, 6, "crunched"},
        {kArcArchive, 7, "Crunched"},  {kArcArchive, 8, "Crunched"},   {kArcArchive, 9, "Squashed"},
        {kArcArchive, 10, "Crushed "}, {kArcArchive, 11, "Distill "},  {kArcArchive, 0, blanks12},
        {kArcArchive, 12, blanks12},   {kArcArchive, 0xFF, blanks12},
        {kZipArchive, 0, "Stored  "},  {kZipArchive, 1, "Shrunk  "},   {kZipArchive, 2, "Reduce-1"},
        {kZipArchive, 3, "Reduce-2"},  {kZipArchive, 4, "Reduce-3"},   {kZipArchive, 5, "Reduce-4"},
        {kZipArchive, 6, "Imploded"},  {kZipArchive, 7, blanks12},     {kZipArchive, 8, blanks12},
        {kZipArchive, 0x0101, "Shrunk  "},  // only the low byte of the field counts
        {kArjArchive, 0, "0       "},  {kArjArchive, 3, "3       "},
        {kArjArchive, 0xFF, "/       "},  // (255 + 48) mod 256
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " method " << c.code);
        std::string h = blankHeader();
        if (c.kind == kArcArchive) {
            put8(h, 0, 0x1A);
            put8(h, 1, uint8_t(c.code));
        } else if (c.kind == kZipArchive) {
            put16(h, 8, c.code);
        } else {
            put8(h, 9, uint8_t(c.code));
        }
        store(c.kind, h);
        std::string method = "previous text, longer than twelve";
        pcr::EntryMethod(method);
        EXPECT_EQ(method, c.want);
    }

    std::string lzh = blankHeader();
    lzh.replace(2, 5, "-lh5-");
    store(kLzhArchive, lzh);
    std::string method;
    pcr::EntryMethod(method);
    EXPECT_EQ(method, "-lh5-       ");

    std::string zoo = blankHeader();
    put8(zoo, 5, 2);  // the ZOO method byte is not read
    store(kZooArchive, zoo);
    pcr::EntryMethod(method);
    EXPECT_EQ(method, "        ");
}

// An LZH header whose size byte is `sizeByte` and whose name is `nameLength`
// bytes long, with `crc` stored right after the name where that fits.
std::string lzhHeader(uint8_t sizeByte, uint8_t nameLength, uint16_t crc) {
    std::string h = blankHeader();
    put8(h, 0, sizeByte);
    h.replace(2, 5, "-lh0-");
    put8(h, 21, nameLength);
    for (std::size_t i = 0; i < nameLength && 22 + i < h.size(); ++i) h[22 + i] = 'n';
    if (22u + nameLength + 2 <= h.size()) put16(h, 22u + nameLength, crc);
    return h;
}

TEST_F(EntryDetails, CrcsByKind) {
    struct Case {
        const char* what;
        int16_t kind;
        std::string header;
        int16_t wantCrc;
        int32_t wantLong;
    };
    std::string arc = blankHeader();
    put8(arc, 0, 0x1A);
    put8(arc, 1, 2);
    put16(arc, 23, 0xFFFF);
    std::string arcMid = arc;
    put16(arcMid, 23, 0x8000);
    std::string zoo = blankHeader();
    put16(zoo, 18, 0xA55A);
    std::string zip = blankHeader();
    put32(zip, 14, 0xFFFFFFFF);
    put16(zip, 23, 0x1111);  // the 16-bit CRC offsets of other kinds do not count
    put16(zip, 18, 0x2222);
    std::string zipPositive = blankHeader();
    put32(zipPositive, 14, 0x1234ABCD);
    std::string arj = blankHeader();
    put32(arj, 24, 0x80000000u);

    // Level 1: the base header is 3 bytes longer than level 0 (OS byte and the
    // first extended-header size), so the size byte is name length + 25.
    std::string lzhLevel1 = lzhHeader(5 + 25, 5, 0xBEEF);
    // Levels 2 and 3 keep the file's CRC at 21, whatever bytes 0 and 21 say
    // under the level 0 rule.
    std::string lzhLevel2 = lzhHeader(5 + 22, 5, 0x1111);
    put8(lzhLevel2, 20, 2);
    put16(lzhLevel2, 21, 0xBEEF);
    std::string lzhLevel3 = lzhLevel2;
    put8(lzhLevel3, 20, 3);
    put16(lzhLevel3, 21, 0x1234);
    const Case cases[] = {
        {"ARC FFFFh", kArcArchive, arc, -1, 65535},
        {"ARC 8000h", kArcArchive, arcMid, INT16_MIN, 0x8000},
        {"ZOO", kZooArchive, zoo, int16_t(0xA55A), 0xA55A},
        {"ZIP FFFFFFFFh", kZipArchive, zip, 0, -1},
        {"ZIP below 80000000h", kZipArchive, zipPositive, 0, 0x1234ABCD},
        {"ARJ 80000000h", kArjArchive, arj, 0, INT32_MIN},
        {"LZH level 0", kLzhArchive, lzhHeader(5 + 22, 5, 0xBEEF), int16_t(0xBEEF), 0xBEEF},
        {"LZH level 0, empty name", kLzhArchive, lzhHeader(22, 0, 0x8765), int16_t(0x8765), 0x8765},
        {"LZH level 1", kLzhArchive, lzhLevel1, 0, 0},
        {"LZH level 2", kLzhArchive, lzhLevel2, int16_t(0xBEEF), 0xBEEF},
        {"LZH level 3", kLzhArchive, lzhLevel3, 0x1234, 0x1234},
        {"LZH level 0 with extra bytes", kLzhArchive, lzhHeader(5 + 23, 5, 0xBEEF), 0, 0},
        {"LZH size byte below name length", kLzhArchive, lzhHeader(3, 5, 0xBEEF), 0, 0},
        {"LZH CRC in the last two bytes of the copy", kLzhArchive, lzhHeader(104 + 22, 104, 0xFEDC),
         int16_t(0xFEDC), 0xFEDC},
        {"LZH CRC partly past the copy", kLzhArchive, lzhHeader(105 + 22, 105, 0), 0, 0},
        {"LZH CRC wholly past the copy", kLzhArchive, lzhHeader(233, 211, 0), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.kind, c.header);
        int16_t crc = -7;
        int32_t crcLong = -7;
        pcr::EntryCrc(crc);
        pcr::EntryCrcLong(crcLong);
        EXPECT_EQ(crc, c.wantCrc);
        EXPECT_EQ(crcLong, c.wantLong);
    }
}

// Sets the time zone for one test and puts the old setting back afterwards.
struct TimeZone {
    std::string old;
    bool had;
    explicit TimeZone(const char* tz) : had(std::getenv("TZ") != nullptr) {
        if (had) old = std::getenv("TZ");
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (had) {
            setenv("TZ", old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
};

TEST_F(EntryDetails, UnixTimeStampsGiveLocalDateAndTime) {
    // Headers that keep a Unix time stamp: LZH levels 2 and 3 at 15, ARJ
    // headers of host OS 2 (offset 7) at 12.
    struct Where {
        const char* what;
        int16_t kind;
        std::size_t markerAt;
        uint8_t marker;
        std::size_t stampAt;
    };
    const Where wheres[] = {{"LZH level 2", kLzhArchive, 20, 2, 15},
                            {"LZH level 3", kLzhArchive, 20, 3, 15},
                            {"ARJ host OS 2", kArjArchive, 7, 2, 12}};
    struct Stamp {
        const char* tz;
        uint32_t stamp;
        int16_t month, day, year, hour, minute, second;
    };
    const Stamp stamps[] = {
        {"UTC", 1704164645, 1, 2, 2024, 3, 4, 5},
        {"UTC", 0, 1, 1, 1970, 0, 0, 0},
        {"UTC", 0x80000000u, 1, 19, 2038, 3, 14, 8},  // read unsigned: past 2038, not before 1970
        {"JST-9", 1704128400, 1, 2, 2024, 2, 0, 0},     // 17:00 UTC the day before
        {"EST5", 1704164645, 1, 1, 2024, 22, 4, 5},
    };
    for (const auto& w : wheres) {
        for (const auto& st : stamps) {
            SCOPED_TRACE(testing::Message() << w.what << " " << st.tz << " " << st.stamp);
            TimeZone zone(st.tz);
            std::string h = blankHeader();
            put8(h, w.markerAt, w.marker);
            put32(h, w.stampAt, st.stamp);
            store(w.kind, h);
            int16_t month = -7, day = -7, year = -7, hour = -7, minute = -7, second = -7;
            pcr::EntryDate(month, day, year);
            pcr::EntryTime(hour, minute, second);
            EXPECT_EQ(year, st.year);
            EXPECT_EQ(month, st.month);
            EXPECT_EQ(day, st.day);
            EXPECT_EQ(hour, st.hour);
            EXPECT_EQ(minute, st.minute);
            EXPECT_EQ(second, st.second);
        }
    }

    // Without the marker the same bytes are DOS words: an ARJ header of host
    // OS 0 and an LZH header of level 1, in any time zone.
    TimeZone zone("JST-9");
    for (const auto& w : wheres) {
        SCOPED_TRACE(w.what);
        std::string h = blankHeader();
        put8(h, w.markerAt, w.kind == kArjArchive ? 0 : 1);
        put16(h, w.stampAt, uint16_t((13 << 11) | (45 << 5) | 29));      // time word
        put16(h, w.stampAt + 2, uint16_t((44 << 9) | (6 << 5) | 15));   // date word
        store(w.kind, h);
        int16_t month = -7, day = -7, year = -7, hour = -7, minute = -7, second = -7;
        pcr::EntryDate(month, day, year);
        pcr::EntryTime(hour, minute, second);
        EXPECT_EQ(year, 2024);
        EXPECT_EQ(month, 6);
        EXPECT_EQ(day, 15);
        EXPECT_EQ(hour, 13);
        EXPECT_EQ(minute, 45);
        EXPECT_EQ(second, 58);
    }
}

TEST_F(EntryDetails, ShiftRightIsLogical) {
    struct Case {
        uint32_t value;
        uint16_t count;
        uint32_t want;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0, 0xFFFFFFFF}, {0xFFFFFFFF, 1, 0x7FFFFFFF}, {0x80000000, 4, 0x08000000},
        {0xFFFFFFFF, 31, 1},         {0xFFFFFFFF, 32, 0},         {0xFFFFFFFF, 40, 0},
        {0xFFFFFFFF, 65535, 0},      {0x00012345, 9, 0x91},       {0x00012345, 5, 0x91A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.value << " >> " << std::dec << c.count);
        int32_t v = static_cast<int32_t>(c.value);
        pcr::ShiftRight(v, c.count);
        EXPECT_EQ(static_cast<uint32_t>(v), c.want);
    }
}

}  // namespace
