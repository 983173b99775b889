// What the reader knows of the formats as a whole (format.cpp): where an
// archive starts, behind a program's code or at the first byte, which kind a
// program holds, and that every step of every format moves forward.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using FormatTest = ArchiveTest;

// Archives as their archivers write them, for the tests of data in front of
// the first header: every header passes its integrity check.
std::string soundLzh() {
    Bytes b;
    lzhHeader(b, 0, "-lh0-", "A.TXT", 5);
    lzhHeader(b, 1, "-lh5-", "B.TXT", 3);
    const size_t start = b.size();
    lzhExtended(b, 2, {{0x00, std::string(3, '\0')}, {0x01, "C.TXT"}}, 4);
    lzhSealHeader(b, start, uint8_t(b.s[start]) | uint8_t(b.s[start + 1]) << 8);
    b.u8(0);
    return b.s;
}
std::string soundArj(uint8_t ownType = 2) {
    Bytes b;
    arjHeader(b, "X.ARJ", ownType, 0, 34, 0x6B203894);
    arjHeader(b, "A.TXT", 0, 5, 46);
    arjHeader(b, "B.TXT", 1, 3, 46);
    arjEnd(b);
    return b.s;
}
// A ZIP archive of streamed entries whose descriptors have no signature, so
// that only the central directory says where each ends, appended to `b`: its
// offsets count from the start of `b` when `fromFileStart`, otherwise from the
// archive's own start.
std::vector<StreamedEntry> appendZip(Bytes& b, bool fromFileStart) {
    std::vector<StreamedEntry> entries = {{"A.TXT", "alpha", 0xA1, false}, {"B.TXT", "bravo!", 0xB2, false}};
    Bytes zip;
    if (fromFileStart) zip = b;
    for (auto& e : entries) zipStreamed(zip, e);
    zipDirectory(zip, entries);
    if (fromFileStart) {
        b = zip;
    } else {
        b.raw(zip.s);
    }
    return entries;
}

TEST_F(FormatTest, DataInFrontOfTheFirstHeader) {
    struct Case {
        std::string name;
        size_t stub;
        std::string archive;  // empty: a ZIP archive, with offsets from the file's start or not
        bool fromFileStart = false;
        Names names;
    } cases[] = {
        {"T.ZIP", 700, "", false, {"A.TXT", "B.TXT"}},
        {"T.ZIP", 700, "", true, {"A.TXT", "B.TXT"}},
        {"T.EXE", 1024, "", false, {"A.TXT", "B.TXT"}},
        {"T.COM", 333, "", true, {"A.TXT", "B.TXT"}},
        {"T.LZH", 500, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.EXE", 31744, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.COM", 1, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.ARJ", 5000, soundArj(), false, {"A.TXT", "B.TXT"}},
        {"T.EXE", 40000, soundArj(), false, {"A.TXT", "B.TXT"}},
        // The archive's own header found by the scan is no entry either.
        {"T.EXE", 999, soundArj(0), false, {"A.TXT", "B.TXT"}},
        // A program that is an archive from its first byte.
        {"T.EXE", 0, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.COM", 0, soundArj(), false, {"A.TXT", "B.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " behind " << c.stub << " bytes");
        Bytes b;
        b.raw(programStub(c.stub));
        std::vector<StreamedEntry> zipped;
        if (c.archive.empty()) {
            zipped = appendZip(b, c.fromFileStart);
        } else {
            b.raw(c.archive);
        }
        fs.addFile(c.name, b.s);
        int16_t error = 0;
        pcr::OpenArchive(c.name, "*.*", error);
        ASSERT_EQ(error, 0);
        // The walk stands on the first entry's header, and the record holds it.
        const Record first = record();
        const size_t expectedFirst = c.archive.empty() || c.name.back() == 'H' || c.archive[0] != '\x60'
                                         ? c.stub
                                         : c.stub + soundArj().find("\x60\xEA", 4);
        EXPECT_EQ(position(first.handle), int32_t(expectedFirst + 1));
        EXPECT_EQ(first.header.substr(0, 14), b.s.substr(expectedFirst, 14));  // (ZIP completes the CRC at 14)
        pcr::CloseArchive();
        Walk w = walk(c.name);
        EXPECT_EQ(w.names, c.names);
        EXPECT_EQ(w.endError, pcr::kArchiveEnd);
        // ZIP: the sizes and CRCs come from the central directory, its offsets
        // shifted where they count from the archive's start.
        for (size_t k = 0; k < zipped.size(); ++k) {
            EXPECT_EQ(w.sizes[k].first, int32_t(zipped[k].data.size()));
            EXPECT_EQ(w.crcs[k], int32_t(zipped[k].crc));
        }
    }
}

// A program longer than the scan's 64 KiB: its archive is found after its own
// image, as the DOS header's pages or the PE header's last section say.
TEST_F(FormatTest, ArchivesAfterAProgramImageOfMoreThan64KiB) {
    const auto dosProgram = [](size_t size) {
        std::string p = programStub(size);
        const size_t pages = (size + 511) / 512, last = size % 512;
        p[2] = char(last & 0xFF), p[3] = char(last >> 8), p[4] = char(pages & 0xFF), p[5] = char(pages >> 8);
        return p;
    };
    // A PE program whose DOS part says 1 KiB, its last section's data ending
    // at `size`.
    const auto peProgram = [&](size_t size) {
        std::string p = dosProgram(1024);
        p.resize(size, '\x90');
        const size_t pe = 0x80;
        std::string header("PE\0\0", 4);
        header += std::string(20, '\0');
        header[6] = 2;     // two sections
        header[20] = 0xE0; // optional header size
        p.replace(0x3C, 4, std::string("\x80\0\0\0", 4));
        p.replace(pe, header.size(), header);
        const size_t table = pe + 24 + 0xE0;
        for (uint32_t k = 0, pointer = 0x400, rawSize = uint32_t(size / 2 - 0x400); k < 2; ++k) {
            std::string section(40, '\0');
            for (size_t b = 0; b < 4; ++b) section[16 + b] = char(rawSize >> (8 * b));
            for (size_t b = 0; b < 4; ++b) section[20 + b] = char(pointer >> (8 * b));
            p.replace(table + 40 * k, 40, section);
            pointer += rawSize;
            rawSize = uint32_t(size - pointer);
        }
        return p;
    };
    const struct Case {
        const char* what;
        std::string program, archive;
        Names names;
    } cases[] = {
        {"an LZH archive 66,532 bytes into a DOS program", dosProgram(66532), soundLzh(), {"A.TXT", "B.TXT", "C.TXT"}},
        {"an ARJ archive 70,000 bytes into a DOS program", dosProgram(70000), soundArj(), {"A.TXT", "B.TXT"}},
        {"an LZH archive after a PE program's sections", peProgram(90000), soundLzh(), {"A.TXT", "B.TXT", "C.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs.addFile("T.EXE", c.program + c.archive);
        EXPECT_EQ(walk("T.EXE").names, c.names);
    }
}

TEST_F(FormatTest, ProgramsAndFilesWithNoSoundArchiveAreRefused) {
    auto behind = [](size_t stub, const std::string& archive) { return programStub(stub) + archive; };
    const std::string lzh = soundLzh();
    // One header and the end mark: a level 0 header whose checksum is off by
    // one, a level 2 header whose CRC is.
    Bytes badSum, badCrc;
    lzhHeader(badSum, 0, "-lh0-", "A.TXT", 5);
    badSum.s[1] = char(badSum.s[1] + 1);
    badSum.u8(0);
    lzhExtended(badCrc, 2, {{0x00, std::string(3, '\0')}, {0x01, "C.TXT"}}, 4);
    lzhSealHeader(badCrc, 0, uint8_t(badCrc.s[0]));
    badCrc.s[badCrc.s.find("C.TXT")] = 'D';
    badCrc.u8(0);
    // A sound first header followed by neither a header nor the end mark.
    Bytes lone;
    lzhHeader(lone, 0, "-lh0-", "A.TXT", 5);
    lone.raw("no header here");
    // A sound header of a method no archiver writes (PMarc's program header),
    // then the end mark.
    Bytes pms;
    lzhHeader(pms, 0, "-pms-", "PMARC SFX", 40);
    pms.u8(0);
    std::string arj = soundArj();
    std::string arjBadCrc = arj;
    arjBadCrc[arj.find("X.ARJ")] = 'Y';
    std::string arjLone = arj.substr(0, arj.find("\x60\xEA", 4)) + "no header here";
    // A central directory whose first record names a local header that is
    // not where it says.
    Bytes zip;
    appendZip(zip, false);
    std::string zipMoved = zip.s;
    zipMoved[zipMoved.find("A.TXT")] = 'Z';
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"P.EXE", programStub(300000)},
        {"P.COM", behind(4000, badSum.s)},
        {"P.EXE", behind(4000, badCrc.s)},
        {"P.EXE", behind(100, lone.s)},
        {"P.COM", behind(100, pms.s)},
        {"P.EXE", behind(4000, arjBadCrc)},
        {"P.EXE", behind(4000, arjLone)},
        {"P.EXE", behind(4000, zipMoved)},
        {"T.LZH", behind(4000, badSum.s)},
        {"T.ARJ", behind(4000, arjBadCrc)},
        {"T.ZIP", behind(4000, zipMoved)},
        // Past the span scanned: 64 KiB from where the program's image ends
        // (the stub's header says 33 pages, 16,896 bytes).
        {"P.EXE", behind(16896 + 0x10000, lzh)},
        {"P.EXE", behind(16896 + 0x10000, arj)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " of " << c.bytes.size() << " bytes");
        fs.addFile(c.name, c.bytes);
        int16_t error = 0;
        pcr::OpenArchive(c.name, "*.*", error);
        EXPECT_EQ(error, pcr::kArchiveEnd);
        // The file stays open until CloseArchive; a program's record names no
        // kind, the record of a named kind that kind, as for any first header
        // that fails its test.
        const Record r = record();
        EXPECT_NE(r.handle, 0);
        const bool program = c.name.ends_with("EXE") || c.name.ends_with("COM");
        EXPECT_EQ(r.kind, program ? pcr::kNoArchive : c.name.ends_with("LZH") ? pcr::kLzhArchive
                                                   : c.name.ends_with("ARJ") ? pcr::kArjArchive
                                                                             : pcr::kZipArchive);
        EXPECT_EQ(r.header, c.bytes.substr(0, 128));
        pcr::CloseArchive();
    }

    // Just inside the spans, the same archives are found.
    fs.addFile("IN.EXE", behind(0x10000 - 1, lzh));
    EXPECT_EQ(walk("IN.EXE").names, (Names{"A.TXT", "B.TXT", "C.TXT"}));
    fs.addFile("IN.EXE", behind(0x10000 - 1, arj));
    EXPECT_EQ(walk("IN.EXE").names, (Names{"A.TXT", "B.TXT"}));
}

TEST_F(FormatTest, FirstHeadersAtTheStartAreReadAsEver) {
    // A PMarc-style program: its first bytes are an LZH header of its own over
    // its code, leading to the archive. Named as a program, the archive after
    // it is listed; named as an LZH archive, it is read from its first byte
    // as any LZH archive, that header and all.
    Bytes b;
    lzhHeader(b, 0, "-pms-", "PMARC SFX", 300);
    b.raw(soundLzh());
    fs.addFile("PM.COM", b.s);
    fs.addFile("PM.LZH", b.s);
    EXPECT_EQ(walk("PM.COM").names, (Names{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(walk("PM.LZH").names, (Names{"PMARC SFX", "A.TXT", "B.TXT", "C.TXT"}));

    // In a program, the archive nearest the start: an LZH archive that holds
    // a ZIP archive stored whole, and a ZIP archive that holds an LZH one.
    Bytes zip;
    appendZip(zip, false);
    Bytes lzhOuter;
    lzhOuter.raw(programStub(900));
    lzhHeader(lzhOuter, 0, "-lh0-", "INNER.ZIP", uint32_t(zip.size()));
    lzhOuter.s.replace(lzhOuter.size() - zip.size(), zip.size(), zip.s);
    lzhOuter.u8(0);
    fs.addFile("LZHZIP.EXE", lzhOuter.s);
    EXPECT_EQ(walk("LZHZIP.EXE").names, (Names{"INNER.ZIP"}));
    Bytes zipOuter;
    zipOuter.raw(programStub(900));
    std::vector<StreamedEntry> entries = {{"INNER.LZH", soundLzh(), 0x1234, true}};
    zipStreamed(zipOuter, entries[0]);
    zipDirectory(zipOuter, entries);
    fs.addFile("ZIPLZH.EXE", zipOuter.s);
    EXPECT_EQ(walk("ZIPLZH.EXE").names, (Names{"INNER.LZH"}));
}

TEST_F(FormatTest, WalksThatWouldNotMoveForwardEnd) {
    // ZOO: the third entry points back to the first.
    Bytes loop = zooArchive({{"A"}, {"B"}, {"C"}});
    loop.put32(zooNextField(2), kZooFirst);
    fs.addFile("LOOP.ZOO", loop.s);
    // ZOO: an entry that points at itself.
    Bytes self = zooArchive({{"A"}, {"B"}});
    self.put32(zooNextField(1), uint32_t(kZooFirst + kZooEntrySize));
    fs.addFile("SELF.ZOO", self.s);
    // ZOO: a next pointer at the top of the range, far past the end of the
    // file: the read there delivers nothing.
    Bytes top = zooArchive({{"A"}, {"B"}});
    top.put32(zooNextField(0), 0xFFFFFFFF);
    fs.addFile("TOP.ZOO", top.s);
    // ZIP: a compressed size that a 32-bit sum would wrap back onto this header.
    Bytes wrap;
    zipEntry(wrap, "A.TXT", 0);
    zipEntry(wrap, "B.TXT", 0);
    wrap.put32(18, uint32_t(-int32_t(30 + 5)));
    fs.addFile("WRAP.ZIP", wrap.s);
    // ARC: a size that a 32-bit sum would wrap to a little way forward.
    Bytes arc;
    arcEntry(arc, "A.TXT", 0);
    arcEntry(arc, "B.TXT", 0);
    arc.put32(15, 0xFFFFFFFFu);
    fs.addFile("WRAP.ARC", arc.s);
    // LZH: a size that puts the next header past the largest position.
    Bytes lzh;
    lzhEntry(lzh, "A.TXT", 0);
    lzh.put32(7, 0x7FFFFFF0u);
    lzhEntry(lzh, "B.TXT", 0);
    fs.addFile("HUGE.LZH", lzh.s);
    // ARJ: a 0xFFFFFFFF size on a file header.
    Bytes arj;
    arjHeader(arj, "T.ARJ", 2, 0, 34);
    size_t fileHeader = arj.size();
    arjHeader(arj, "A.TXT", 0, 0);
    arjHeader(arj, "B.TXT", 0, 0);
    arjEnd(arj);
    arj.put32(fileHeader + 16, 0xFFFFFFFFu);
    fs.addFile("WRAP.ARJ", arj.s);

    struct Case {
        const char* name;
        Names names;
        int16_t endError = pcr::kArchiveEnd;
    } cases[] = {
        {"LOOP.ZOO", {"A", "B", "C"}}, {"SELF.ZOO", {"A", "B"}}, {"TOP.ZOO", {"A"}, -1}, {"WRAP.ZIP", {"A.TXT"}},
        {"WRAP.ARC", {"A.TXT"}},       {"HUGE.LZH", {"A.TXT"}},  {"WRAP.ARJ", {"A.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w = walk(c.name, "*.*", 50);
        EXPECT_EQ(w.names, c.names);
        EXPECT_EQ(w.endError, c.endError);
    }

    // A ZOO archive header whose first-entry offset leads back onto itself.
    Bytes back = zooArchive({{"A"}});
    back.put32(24, 0);
    fs.addFile("BACK.ZOO", back.s);
    EXPECT_EQ(walk("BACK.ZOO").openError, pcr::kArchiveEnd);
}

}  // namespace
