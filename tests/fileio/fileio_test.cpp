/*
 * Tests the file routines against an in-memory DOS file system. The file system is mounted behind
 * a recorder that keeps each open-mode byte it is asked for. Each test plants files, injects plain
 * DOS errors or critical errors through the file system, and checks the handle, count, error or
 * position the routines hand back. The fixture puts a known far pointer in the interrupt 24h
 * vector before every test, and most checks confirm that a call, failing or not, leaves that
 * vector as it found it, even though critical errors are caught and reported as error numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "pc/dos.h"
#include "pc/memfs.h"
#include "support/machine.h"

namespace {

using Op = pc::MemoryFileSystem::Op;

// Passes every open on to an in-memory file system and notes the open-mode byte.
class ModeRecorder : public pc::FileSystem {
public:
    pc::MemoryFileSystem files;
    // One entry per open that reaches the file system, in call order; FileExists and FileOpen each
    // add one.
    std::vector<uint8_t> modes;

    pc::IoOutcome open(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) override {
        modes.push_back(mode);
        return files.open(name, mode, file);
    }
    uint16_t maxPathLength() const override { return files.maxPathLength(); }
};

struct FileIoTest : support::MachineTest {
    // The cast relies on mount handing back the very ModeRecorder passed to it, which lets tests
    // reach both the recorder and its inner file system.
    ModeRecorder& recorder = static_cast<ModeRecorder&>(m.dos().mount(std::make_unique<ModeRecorder>()));
    pc::MemoryFileSystem& fs = recorder.files;
    // Whatever the program had in the interrupt 24h vector before a call.
    const pc::FarPtr before{0x1234, 0xC800};

    // Set before each test, so a later comparison with `before` shows whether a routine put back
    // the vector it found.
    void SetUp() override { m.setVector(0x24, before); }

    // The sentinel values make a routine that leaves its outputs unwritten visible. Access 0 with
    // share 2 is the pair most tests open with.
    uint16_t openOk(const std::string& name) {
        uint16_t handle = 0xBEEF;
        int16_t error = 0x7777;
        pcr::FileOpen(name, 0, 2, handle, error);
        EXPECT_EQ(error, 0);
        return handle;
    }
};

TEST_F(FileIoTest, OpensExistingFilesAndReportsDosErrors) {
    fs.addFile("DIR\\A.ZIP", "abc");
    fs.addDirectory("SUB");
    fs.addLockedFile("LOCKED.ZIP");

    EXPECT_EQ(pcr::FileExists("dir/a.zip"), -1);
    // FileExists must open and then close, so no handle stays open after it.
    EXPECT_EQ(fs.openCount(), 0) << "FileExists closes its test handle";
    uint16_t h = openOk("DIR\\A.ZIP");
    EXPECT_NE(h, 0);
    pcr::FileClose(h);
    EXPECT_EQ(fs.openCount(), 0);

    struct Case {
        const char* name;
        int16_t error;
    } cases[] = {{"MISSING.ZIP", 2}, {"SUB", 5}, {"LOCKED.ZIP", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pcr::FileExists(c.name), 0);
        uint16_t handle = 0xBEEF;
        int16_t error = 0;
        pcr::FileOpen(c.name, 0, 2, handle, error);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(error, c.error);
    }

    // Even a plain DOS error (4, too many open files) must leave the interrupt 24h vector
    // unchanged.
    fs.injectError(Op::Open, pc::DosError::tooManyOpenFiles);
    uint16_t handle = 0xBEEF;
    int16_t error = 0;
    pcr::FileOpen("DIR\\A.ZIP", 0, 2, handle, error);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(error, 4);
    EXPECT_EQ(m.vector(0x24), before);
}

// An empty name is answered as not found (error 2) before any DOS call is made.
TEST_F(FileIoTest, EmptyNameMakesNoDosCall) {
    EXPECT_EQ(pcr::FileExists(""), 0);
    uint16_t handle = 0xBEEF;
    int16_t error = 0;
    pcr::FileOpen("", 0, 2, handle, error);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(error, 2);
    EXPECT_EQ(m.dos().totalCalls(), 0u);
    EXPECT_EQ(m.vector(0x24), before);
}

// A name reaches DOS up to its first NUL. A name longer than the file system
// takes is refused whole, never cut: its first bytes may well name another file.
TEST_F(FileIoTest, NameStopsAtNulAndIsNeverCutToTheFileSystemsPathLength) {
    const std::string at79(79, 'N');
    // 75 Z's plus ".ZIP" make 79 bytes, so appending "\OTHER.ZIP" makes a name whose first 79
    // bytes are exactly this existing file.
    const std::string zip = std::string(75, 'Z') + ".ZIP";  // 79 bytes, an existing file
    fs.addFile(at79, "n");
    fs.addFile(zip, "z");
    fs.addFile("AB", "ab");
    struct Case {
        std::string name;
        std::string reaches;  // the name the file system sees; empty: no open reaches it
        int16_t error;
    } cases[] = {
        {at79, at79, 0},                                 // exactly the limit
        {at79 + "N", "", 3},                             // one byte over: refused, not cut to an existing file
        {zip + "\\OTHER.ZIP", "", 3},               // its first 79 bytes name another file
        {std::string(300, 'N'), "", 3},
        {std::string("AB\0CD.ZIP", 9), "AB", 0},        // copying stops at a NUL
        {at79 + std::string("\0", 1) + "MORE", at79, 0},  // a NUL right after the limit still ends the name
        {std::string(40, 'A') + std::string("\0", 1) + std::string(100, 'B'), std::string(40, 'A'), 2},
        {std::string(80, 'A') + std::string("\0", 1) + "B", "", 3},  // too long before its NUL
        {std::string("\0X", 2), "", 2},                 // an empty ASCIZ name, which DOS refuses itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name.size() << "-byte name");
        // Names are compared only from this index on, since the list of opened names grows over
        // the whole test.
        size_t openedBefore = fs.openedNames().size();
        // FileExists answers -1 for found and 0 otherwise, so it must be found exactly when
        // FileOpen succeeds.
        EXPECT_EQ(pcr::FileExists(c.name), c.error == 0 ? -1 : 0);
        uint16_t handle = 0xBEEF;
        int16_t error = 0x7777;
        pcr::FileOpen(c.name, 0, 2, handle, error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(handle == 0, c.error != 0);
        if (c.error == 0) pcr::FileClose(handle);
        const auto& opened = fs.openedNames();
        if (c.reaches.empty()) {
            EXPECT_EQ(opened.size(), openedBefore);
        } else {
            // A name that reaches the file system is opened twice per case: once by FileExists and
            // once by FileOpen.
            ASSERT_EQ(opened.size(), openedBefore + 2);
            EXPECT_EQ(opened[openedBefore], c.reaches);
            EXPECT_EQ(opened[openedBefore + 1], c.reaches);
        }
    }

    // The limit is the file system's own: a host that takes long paths gets them whole.
    fs.setMaxPathLength(4095);
    // With the limit raised to 4095, this 304-byte name now goes through whole and is found.
    std::string longPath = std::string(300, 'P') + ".ZIP";
    fs.addFile(longPath, "x");
    EXPECT_EQ(pcr::FileExists(longPath), -1);
    EXPECT_EQ(fs.openedNames().back(), longPath);
    // Exactly 4095 bytes is within the limit, so the name reaches the file system even though no
    // such file exists.
    EXPECT_EQ(pcr::FileExists(std::string(4095, 'P')), 0);
    EXPECT_EQ(fs.openedNames().back(), std::string(4095, 'P')) << "4,095 bytes are within the limit";
    // 4092 + 4 = 4096 bytes, one over the limit, so it is refused with error 3 and never opened.
    std::string over = std::string(4092, 'P') + ".ZIP";
    uint16_t handle = 0xBEEF;
    int16_t error = 0;
    pcr::FileOpen(over, 0, 2, handle, error);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(m.vector(0x24), before);
}

// From DOS 3 on, the open mode is access | share << 4: access 2 with share 4 gives 0x42. The
// existence test uses 0x40, which is read access with share 4. DOS 2 gets the access value alone.
TEST_F(FileIoTest, OpenModeFollowsTheDosVersion) {
    fs.addFile("A", "x");
    struct Case {
        uint8_t major, minor;
        int16_t access, share;
        uint8_t existsMode, openMode;
    } cases[] = {
        {6, 22, 0, 2, 0x40, 0x20},
        {3, 0, 2, 4, 0x40, 0x42},
        {3, 30, 0x100, 0x103, 0x40, 0x30},  // only the low bytes count
        {2, 11, 0, 2, 0x00, 0x00},
        {2, 11, 2, 4, 0x00, 0x02},
    };
    for (const auto& c : cases) {
        // The trace shows the version as major*100+minor, for example 622 or 311.
        SCOPED_TRACE(int(c.major) * 100 + c.minor);
        m.dos().setVersion(c.major, c.minor);
        recorder.modes.clear();
        EXPECT_EQ(pcr::FileExists("A"), -1);
        uint16_t handle;
        int16_t error;
        pcr::FileOpen("A", c.access, c.share, handle, error);
        ASSERT_EQ(error, 0);
        pcr::FileClose(handle);
        // Clearing before each case leaves exactly the two modes of this case: FileExists first,
        // then FileOpen.
        ASSERT_EQ(recorder.modes.size(), 2u);
        EXPECT_EQ(recorder.modes[0], c.existsMode);
        EXPECT_EQ(recorder.modes[1], c.openMode);
    }
}

TEST_F(FileIoTest, ReadsDeliverCountsAndShortReads) {
    std::string data(178, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i);
    fs.addFile("A", data);
    uint16_t h = openOk("A");

    std::string buffer(128, '\x55');
    int16_t count = 0x7777, error = 0x7777;
    pcr::FileRead(h, buffer, count, error);
    EXPECT_EQ(count, 128);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(buffer, data.substr(0, 128));

    buffer.assign(128, '\x55');
    // Only 50 of the 178 bytes remain. A short read sets error to -1, and the buffer's last 78
    // bytes stay as they were.
    pcr::FileRead(h, buffer, count, error);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(buffer.substr(0, 50), data.substr(128));
    EXPECT_EQ(buffer.substr(50), std::string(78, '\x55'));

    pcr::FileRead(h, buffer, count, error);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(buffer.size(), 128u);

    std::string empty;
    count = 0x1111;
    error = 0x2222;
    // An empty buffer makes no read at all, so count and error keep whatever the caller had in
    // them.
    pcr::FileRead(h, empty, count, error);
    EXPECT_EQ(count, 0x1111);
    EXPECT_EQ(error, 0x2222);
    EXPECT_TRUE(empty.empty());

    fs.injectError(Op::Read, pc::DosError::accessDenied);
    pcr::FileSeek(h, 1);
    buffer.assign(4, 'z');
    // A failed read gives count 0 and the DOS error number, and leaves the buffer untouched.
    pcr::FileRead(h, buffer, count, error);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error, 5);
    EXPECT_EQ(buffer, "zzzz");
    pcr::FileClose(h);
}

TEST_F(FileIoTest, BufferBeyondOneDosReadIsAskedForAsFFFFhBytes) {
    fs.addFile("BIG", std::string(70000, 'b'));
    uint16_t h = openOk("BIG");
    std::string buffer(70000, '-');
    int16_t count = 0, error = 0;
    pcr::FileRead(h, buffer, count, error);
    // One DOS read moves at most 0xFFFF bytes, so a 70000-byte buffer gets 65535 of them. As
    // int16_t that count shows as -1, and the read counts as short because the buffer is not
    // filled.
    EXPECT_EQ(uint16_t(count), 0xFFFF);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(buffer.size(), 70000u);
    EXPECT_EQ(buffer.find('-'), 0xFFFFu);
    pcr::FileClose(h);
}

TEST_F(FileIoTest, PositionsCountFromOne) {
    fs.addFile("A", "0123456789");
    uint16_t h = openOk("A");
    int32_t pos = 0;
    pcr::FileLoc(h, pos);
    EXPECT_EQ(pos, 1);

    std::string one(1, ' ');
    int16_t count, error;
    for (int32_t p : {7, 1, 10, 11}) {
        // Positions run from 1, and 11 is one past the last of the 10 bytes.
        pcr::FileSeek(h, p);
        pcr::FileLoc(h, pos);
        EXPECT_EQ(pos, p);
    }
    // Position 4 is byte offset 3, which holds the character '3'.
    pcr::FileSeek(h, 4);
    pcr::FileRead(h, one, count, error);
    EXPECT_EQ(one, "3");
    pcr::FileLoc(h, pos);
    EXPECT_EQ(pos, 5);
    pcr::FileSeek(h, 1);
    pcr::FileRead(h, one, count, error);
    EXPECT_EQ(one, "0");
    EXPECT_EQ(m.vector(0x24), before);
    pcr::FileClose(h);
}

TEST_F(FileIoTest, LongPositionsReachPastTwoAndFourGibibytes) {
    fs.addFile("A", "0123456789");
    uint16_t h = openOk("A");
    int64_t pos = -1;
    pcr::FileLoc64(h, pos);
    EXPECT_EQ(pos, 1);
    std::string one(1, ' ');
    int16_t count = 0, error = 0;
    pcr::FileSeek64(h, 4);
    pcr::FileRead(h, one, count, error);
    EXPECT_EQ(one, "3");

    // Positions past what 32 bits reach, and what FileLoc makes of them: past
    // 2 GiB a negative position; from 4 GiB on nothing meaningful (not checked).
    struct Case {
        int64_t position;
        bool below4g;
        int32_t loc32;
    } cases[] = {
        {int64_t(0x7FFFFFFF), true, 0x7FFFFFFF},
        {int64_t(0x80000000), true, INT32_MIN},
        {int64_t(0xFFFFFFFF), true, -1},
        {int64_t(0x100000000), false, 0},
        {int64_t(5) << 30, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        pcr::FileSeek64(h, c.position);
        pcr::FileLoc64(h, pos);
        EXPECT_EQ(pos, c.position);
        pcr::FileRead(h, one, count, error);  // past the end: nothing
        EXPECT_EQ(count, 0);
        pcr::FileSeek64(h, c.position);
        int32_t loc32 = 12345;
        pcr::FileLoc(h, loc32);
        if (c.below4g) {
            EXPECT_EQ(loc32, c.loc32);
        }
        EXPECT_EQ(m.vector(0x24), before);
    }
    // FileSeek to a negative position goes to the offsets from 2 to 4 GiB.
    pcr::FileSeek(h, INT32_MIN + 1);
    pcr::FileLoc64(h, pos);
    // The int32 argument is taken as unsigned, so INT32_MIN + 1 becomes position 0x80000001.
    EXPECT_EQ(pos, int64_t(0x80000001));

    // A critical error during either call is captured; the vector comes back.
    fs.injectCritical(Op::Seek, pc::CriticalError::notReady);
    pcr::FileSeek64(h, 3);
    EXPECT_EQ(m.vector(0x24), before);
    fs.injectCritical(Op::Seek, pc::CriticalError::notReady);
    pcr::FileLoc64(h, pos);
    EXPECT_EQ(m.vector(0x24), before);
    pcr::FileClose(h);
    pcr::FileLoc64(h, pos);
    // Once the handle is closed, FileLoc64 reports 0.
    EXPECT_EQ(pos, 0);  // not open
}

TEST_F(FileIoTest, CriticalErrorsBecomeErrorNumbersAndTheVectorIsRestored) {
    fs.addFile("A", std::string(200, 'a'));
    for (uint8_t code = 0; code <= 12; ++code) {
        SCOPED_TRACE(int(code));
        // Critical error codes 0 to 12 are reported as DOS error numbers 19 to 31. For example,
        // not ready (code 2) gives 21.
        const int16_t expected = int16_t(19 + code);

        fs.injectCritical(Op::Open, pc::CriticalError(code));
        uint16_t handle = 0xBEEF;
        int16_t error = 0;
        pcr::FileOpen("A", 0, 2, handle, error);
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(m.vector(0x24), before);

        fs.injectCritical(Op::Open, pc::CriticalError(code));
        EXPECT_EQ(pcr::FileExists("A"), 0);
        EXPECT_EQ(m.vector(0x24), before);

        uint16_t h = openOk("A");
        fs.injectCritical(Op::Read, pc::CriticalError(code));
        std::string buffer(128, '#');
        int16_t count = 0x7777;
        error = 0;
        pcr::FileRead(h, buffer, count, error);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(error, expected);
        EXPECT_EQ(m.vector(0x24), before);

        // The next call starts with no error recorded.
        pcr::FileRead(h, buffer, count, error);
        EXPECT_EQ(error, 0);

        fs.injectCritical(Op::Seek, pc::CriticalError(code));
        pcr::FileSeek(h, 1);
        EXPECT_EQ(m.vector(0x24), before);
        fs.injectCritical(Op::Close, pc::CriticalError(code));
        // The close hits a critical error, but the handle still goes away, as the open count of
        // zero after the loop shows.
        pcr::FileClose(h);
        EXPECT_EQ(m.vector(0x24), before);
    }
    EXPECT_EQ(fs.openCount(), 0);
}

TEST_F(FileIoTest, CriticalErrorWhileClosingTheTestHandleIsNotReported) {
    fs.addFile("A", "x");
    fs.injectCritical(Op::Close, pc::CriticalError::writeFault);
    // The found answer stands even when closing the test handle hits a critical error.
    EXPECT_EQ(pcr::FileExists("A"), -1);
    EXPECT_EQ(m.vector(0x24), before);
}

TEST(FileIoMachines, CaptureWorksOnEveryMachineInTurn) {
    // Machines come and go (often at the same address); each must get the handler.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto installed = std::make_unique<support::InstalledMachine>();
        pc::Machine& m = installed->m;
        pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);
        fs.addFile("A", "abc");
        // Each new machine starts with its own vector, and that vector, not the fixture's, is the
        // one that must come back.
        pc::FarPtr original = m.vector(0x24);
        fs.injectCritical(Op::Open, pc::CriticalError::notReady);
        uint16_t handle = 0;
        int16_t error = 0;
        pcr::FileOpen("A", 0, 2, handle, error);
        EXPECT_EQ(error, 21);
        EXPECT_EQ(m.vector(0x24), original);
    }
}

}  // namespace
