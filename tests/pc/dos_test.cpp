/*
 * Tests the emulated DOS layer over an in-memory file system mounted for each DosTest. It covers
 * opening, reading, seeking and closing handles and their errors, per-file information, the handle
 * table limit, critical errors routed through the INT 24h vector under each handler answer,
 * program exit, version and call counts, and the FFFFh limit on one write. Injected faults hit the
 * next operation of their kind once, while a bad region keeps failing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/memfs.h"
#include "support/machine.h"

namespace {

using support::asciz;

// Stands in for a device: reads return nothing, every write is accepted in full and seeks go to 0.
struct DeviceStub : pc::OpenFile {
    pc::IoOutcome read(std::span<uint8_t>) override { return pc::IoOutcome::ok(0); }
    pc::IoOutcome write(std::span<const uint8_t> from) override { return pc::IoOutcome::ok(uint32_t(from.size())); }
    pc::IoOutcome seek(uint8_t, uint32_t) override { return pc::IoOutcome::ok(0); }
};

struct DosTest : support::MachineTest {
    // Mounted when the fixture is built, so every DosTest has files to open.
    pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);
};

TEST_F(DosTest, OpenReadSeekClose) {
    fs.addFile("DIR\\A.BIN", "hello world");
    // Lower case and '/' still find DIR\A.BIN.
    pc::DosOutcome r = m.dos().open(asciz("dir/a.bin"), 0x20);
    ASSERT_FALSE(r.failed());
    const uint16_t h = uint16_t(r.value);
    // Handles 0 to 4 are the standard ones, so the first file handle is at least 5.
    EXPECT_GE(h, 5);
    std::vector<uint8_t> buf(5);
    r = m.dos().read(h, buf);
    EXPECT_EQ(r.value, 5u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "hello");
    // Method 1 with offset 0 reports the current position, 5 after reading five bytes. Seeking
    // with method 0 to 100, past the 11-byte end, is allowed, and a read there returns 0 bytes
    // without failing.
    r = m.dos().seek(h, 1, 0);
    EXPECT_EQ(r.value, 5u);
    r = m.dos().seek(h, 0, 100);
    EXPECT_EQ(r.value, 100u);
    std::vector<uint8_t> more(4);
    r = m.dos().read(h, more);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.value, 0u);
    EXPECT_FALSE(m.dos().close(h).failed());
    // A second close of the same handle fails, with value 0.
    r = m.dos().close(h);
    EXPECT_EQ(r.error, pc::DosError::invalidHandle);
    EXPECT_EQ(r.value, 0u);
    // openCount of 0 shows that the close released the file in the file system too.
    EXPECT_EQ(fs.openCount(), 0);
}

TEST_F(DosTest, FileInformationTellsFilesApart) {
    fs.addFile("A.BIN", "one");
    fs.addFile("B.BIN", "two!");
    auto open = [&](const char* name) { return uint16_t(m.dos().open(asciz(name), 0x20).value); };
    auto info = [&](uint16_t h) {
        pc::FileInformation i;
        EXPECT_FALSE(m.dos().fileInformation(h, i).failed());
        return i;
    };
    const uint16_t a1 = open("A.BIN"), a2 = open("a.bin"), b = open("B.BIN");
    // Two handles on one file give equal information even when opened under a different case, and
    // B's size is its 4 bytes.
    EXPECT_EQ(info(a1), info(a2));
    EXPECT_NE(info(a1), info(b));
    EXPECT_EQ(info(b).size, 4u);
    // The same name added again is another file.
    fs.addFile("A.BIN", "one");
    EXPECT_NE(info(open("A.BIN")), info(a1));
    pc::FileInformation none;
    EXPECT_EQ(m.dos().fileInformation(a2 + 100, none).error, pc::DosError::invalidHandle);
    m.dos().setStandardHandle(1, std::make_unique<DeviceStub>());
    EXPECT_EQ(m.dos().fileInformation(1, none).error, pc::DosError::invalidFunction);  // a device has none
}

TEST_F(DosTest, OpenErrors) {
    fs.addDirectory("SUB");
    fs.addLockedFile("SECRET.DAT");
    EXPECT_EQ(m.dos().open(asciz("NOPE"), 0).error, pc::DosError::fileNotFound);
    // Opening a directory and opening a locked file are both refused as access denied, and access
    // mode 3 is invalid.
    EXPECT_EQ(m.dos().open(asciz("SUB"), 0).error, pc::DosError::accessDenied);
    EXPECT_EQ(m.dos().open(asciz("SECRET.DAT"), 0).error, pc::DosError::accessDenied);
    EXPECT_EQ(m.dos().open(asciz("X"), 3).error, pc::DosError::invalidAccess);
    fs.addFile("A", "");
    // The injected error fails only the next open and reports no critical error, so the open after
    // it succeeds.
    fs.injectError(pc::MemoryFileSystem::Op::Open, pc::DosError::tooManyOpenFiles);
    pc::DosOutcome r = m.dos().open(asciz("A"), 0);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.error, pc::DosError::tooManyOpenFiles);
    EXPECT_EQ(r.value, 0u);
    EXPECT_FALSE(r.critical);
    EXPECT_FALSE(m.dos().open(asciz("A"), 0).failed());
}

TEST_F(DosTest, HandleTableRunsOut) {
    fs.addFile("A", "x");
    pc::DosOutcome r;
    int opened = 0;
    while (!(r = m.dos().open(asciz("A"), 0)).failed()) ++opened;
    EXPECT_EQ(r.error, pc::DosError::tooManyOpenFiles);
    // Five entries are taken by the standard handles, so kHandleCount - 5 opens succeed before
    // tooManyOpenFiles.
    EXPECT_EQ(opened, pc::Dos::kHandleCount - 5);
}

TEST_F(DosTest, CriticalErrorGoesThroughTheHookedVector) {
    using pc::CriticalError;
    using pc::DosError;
    using pc::Int24Answer;
    fs.addFile("A", "abc");
    const uint16_t h = uint16_t(m.dos().open(asciz("A"), 0).value);
    std::vector<pc::Regs> seen;
    Int24Answer answer = Int24Answer::ignore;
    // The original vector is kept so DOS's own handler can be put back at the end.
    pc::FarPtr saved = m.vector(pc::kCriticalErrorVector);
    // The handler records the registers it is given and answers in AL.
    m.setVector(pc::kCriticalErrorVector, m.installNative([&](pc::Regs& r) {
        seen.push_back(r);
        r.setAl(uint8_t(answer));
    }));
    std::vector<uint8_t> buf(3);

    // What the handler answers decides the call; the outcome names the
    // critical error either way.
    struct Case {
        Int24Answer answer;
        CriticalError code;
        DosError error;
        uint32_t value;
    } cases[] = {
        {Int24Answer::ignore, CriticalError::readFault, DosError::none, 0},  // carries on as if it worked
        {Int24Answer::fail, CriticalError::notReady, DosError::failOnInt24, 0},
        {Int24Answer::retry, CriticalError::crcError, DosError::none, 3},  // tried again: the read works
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        answer = c.answer;
        // Rewinds each time, so the retried read in the last case can return all three bytes.
        ASSERT_FALSE(m.dos().seek(h, 0, 0).failed());
        fs.injectCritical(pc::MemoryFileSystem::Op::Read, c.code);
        const pc::DosOutcome r = m.dos().read(h, buf);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.critical, c.code);
        ASSERT_FALSE(seen.empty());
        // DI carries the critical error code to the handler.
        EXPECT_EQ(seen.back().di, uint16_t(c.code));
        EXPECT_EQ(seen.back().ax, 0x3802);  // a disk error on a read, drive C:, all answers allowed
    }
    // Each injection fires once, so there is one handler call per case.
    EXPECT_EQ(seen.size(), 3u);

    // A write says so in bit 0 of AH.
    fs.addFile("W", "");
    const uint16_t w = uint16_t(m.dos().open(asciz("W"), 1).value);
    fs.injectCritical(pc::MemoryFileSystem::Op::Write, CriticalError::writeProtect);
    answer = Int24Answer::fail;
    EXPECT_EQ(m.dos().write(w, buf).error, DosError::failOnInt24);
    EXPECT_EQ(seen.back().ax, 0x3902);

    // Retrying a fault that stays gives up after eight retries.
    fs.addBadRegion(0, 1, CriticalError::sectorNotFound);
    answer = Int24Answer::retry;
    seen.clear();
    ASSERT_FALSE(m.dos().seek(h, 0, 0).failed());
    const pc::DosOutcome stuck = m.dos().read(h, buf);
    EXPECT_EQ(stuck.error, DosError::failOnInt24);
    EXPECT_EQ(stuck.critical, CriticalError::sectorNotFound);
    EXPECT_EQ(seen.size(), 9u);

    // No critical error: none in the outcome.
    EXPECT_FALSE(m.dos().seek(h, 0, 1).critical);

    // DOS's own handler, back in the vector, answers "fail".
    m.setVector(pc::kCriticalErrorVector, saved);
    fs.injectCritical(pc::MemoryFileSystem::Op::Read, CriticalError::generalFailure);
    ASSERT_FALSE(m.dos().seek(h, 0, 1).failed());
    // DOS's own handler answers "fail", so the read fails with failOnInt24.
    EXPECT_EQ(m.dos().read(h, buf).error, DosError::failOnInt24);
}

// "Abort" ends the program through function 4Ch with code 0.
TEST_F(DosTest, AbortAnswerEndsTheProgram) {
    fs.addFile("A", "abc");
    const uint16_t h = uint16_t(m.dos().open(asciz("A"), 0).value);
    m.setVector(pc::kCriticalErrorVector,
                m.installNative([](pc::Regs& r) { r.setAl(uint8_t(pc::Int24Answer::abort)); }));
    fs.injectCritical(pc::MemoryFileSystem::Op::Read, pc::CriticalError::notReady);
    std::vector<uint8_t> buf(3);
    try {
        (void)m.dos().read(h, buf);  // never returns
        FAIL() << "the read returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    // The abort goes through one function 4Ch call, and the exit closes the open file.
    EXPECT_EQ(m.dos().calls(0x4C), 1u);
    EXPECT_EQ(fs.openCount(), 0);
}

// The numbering the file layer and the modern layer rely on.
TEST(DosCodes, CriticalErrorsNumberAsExtendedErrors) {
    EXPECT_EQ(pc::dosErrorFor(pc::CriticalError::writeProtect), pc::DosError::writeProtect);
    EXPECT_EQ(pc::dosErrorFor(pc::CriticalError::notReady), pc::DosError::notReady);
    EXPECT_EQ(pc::dosErrorFor(pc::CriticalError::seekError), pc::DosError::seekError);
    EXPECT_EQ(pc::dosErrorFor(pc::CriticalError::writeFault), pc::DosError::writeFault);
    EXPECT_EQ(pc::dosErrorFor(pc::CriticalError::readFault), pc::DosError::readFault);
    EXPECT_EQ(pc::dosErrorFor(pc::CriticalError::generalFailure), pc::DosError::generalFailure);
    // The mapping adds 19 to the critical error code, so the unlisted code FFh gives 274.
    EXPECT_EQ(uint16_t(pc::dosErrorFor(pc::CriticalError(0xFF))), 274);
}

TEST_F(DosTest, VersionAndCallCounts) {
    // The major version is in the low byte, so setVersion(2, 11) reads back as 0B02h. Only the two
    // getVersion calls count as function 30h, and they are the only calls made.
    EXPECT_GE(m.dos().getVersion() & 0xFF, 3);
    m.dos().setVersion(2, 11);
    EXPECT_EQ(m.dos().getVersion(), 0x0B02);
    EXPECT_EQ(m.dos().calls(0x30), 2u);
    EXPECT_EQ(m.dos().totalCalls(), 2u);
}

TEST_F(DosTest, ExitClosesHandlesAndEndsTheProgram) {
    fs.addFile("A", "x");
    ASSERT_FALSE(m.dos().open(asciz("A"), 0).failed());
    EXPECT_EQ(fs.openCount(), 1);
    try {
        // exit closes every open file, then throws ProgramExit with the code.
        m.dos().exit(0);
        FAIL() << "exit returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(fs.openCount(), 0);
}

// Forgetting to mount a file system would make every file "not found", also
// one that exists: the open says what was forgotten instead.
using DosSetUp = support::MachineTest;

TEST_F(DosSetUp, OpenWithNoFileSystemSaysSo) {
    try {
        (void)m.dos().open(asciz("EXISTS.ZIP"), 0);  // throws
        FAIL() << "open answered";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("no file system"), std::string::npos) << e.what();
    }
}

// One call writes at most FFFFh bytes; a larger span is refused before anything
// is written, so nothing is silently cut off.
TEST_F(DosTest, WritesUpToFfffhBytesAndThrowsBeyond) {
    fs.addFile("OUT.BIN", "");
    const uint16_t h = uint16_t(m.dos().open(asciz("OUT.BIN"), 1).value);
    // largest is exactly FFFFh bytes, and tooLarge is one byte more.
    const std::vector<uint8_t> largest(0xFFFF, 'a'), tooLarge(0x10000, 'b');
    const pc::DosOutcome r = m.dos().write(h, largest);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.value, 0xFFFFu);
    EXPECT_THROW((void)m.dos().write(h, tooLarge), std::length_error);
    // Method 1 with offset 0 reports the current position, still FFFFh after the refused write.
    EXPECT_EQ(m.dos().seek(h, 1, 0).value, 0xFFFFu);  // nothing of the refused write landed
}

}  // namespace
