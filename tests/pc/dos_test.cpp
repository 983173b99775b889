#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/memfs.h"

namespace {

std::vector<uint8_t> asciz(std::string_view s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

struct DeviceStub : pc::OpenFile {
    pc::IoOutcome read(std::span<uint8_t>) override { return pc::IoOutcome::ok(0); }
    pc::IoOutcome write(std::span<const uint8_t> from) override { return pc::IoOutcome::ok(uint32_t(from.size())); }
    pc::IoOutcome seek(uint8_t, uint32_t) override { return pc::IoOutcome::ok(0); }
};

struct DosTest : ::testing::Test {
    pc::Machine m;
    pc::MemoryFileSystem& fs = static_cast<pc::MemoryFileSystem&>(
        m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));
};

TEST_F(DosTest, OpenReadSeekClose) {
    fs.addFile("DIR\\A.BIN", "hello world");
    pc::Regs r = m.dos().open(asciz("dir/a.bin"), 0x20);
    ASSERT_FALSE(r.carry);
    uint16_t h = r.ax;
    EXPECT_GE(h, 5);
    std::vector<uint8_t> buf(5);
    r = m.dos().read(h, buf);
    EXPECT_EQ(r.ax, 5);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "hello");
    r = m.dos().seek(h, 1, 0);
    EXPECT_EQ(r.ax, 5);
    r = m.dos().seek(h, 0, 100);
    std::vector<uint8_t> more(4);
    r = m.dos().read(h, more);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 0);
    EXPECT_FALSE(m.dos().close(h).carry);
    EXPECT_TRUE(m.dos().close(h).carry);
    EXPECT_EQ(fs.openCount(), 0);
}

TEST_F(DosTest, FileInformationTellsFilesApart) {
    fs.addFile("A.BIN", "one");
    fs.addFile("B.BIN", "two!");
    auto open = [&](const char* name) { return m.dos().open(asciz(name), 0x20).ax; };
    auto info = [&](uint16_t h) {
        pc::FileInformation i;
        EXPECT_FALSE(m.dos().fileInformation(h, i).carry);
        return i;
    };
    const uint16_t a1 = open("A.BIN"), a2 = open("a.bin"), b = open("B.BIN");
    EXPECT_EQ(info(a1), info(a2));
    EXPECT_NE(info(a1), info(b));
    EXPECT_EQ(info(b).size, 4u);
    // The same name added again is another file.
    fs.addFile("A.BIN", "one");
    EXPECT_NE(info(open("A.BIN")), info(a1));
    pc::FileInformation none;
    EXPECT_EQ(m.dos().fileInformation(a2 + 100, none).ax, 6);
    m.dos().setStandardHandle(1, std::make_unique<DeviceStub>());
    EXPECT_EQ(m.dos().fileInformation(1, none).ax, 1);  // a device has none
}

TEST_F(DosTest, OpenErrors) {
    fs.addDirectory("SUB");
    fs.addLockedFile("SECRET.DAT");
    EXPECT_EQ(m.dos().open(asciz("NOPE"), 0).ax, pc::doserr::kFileNotFound);
    EXPECT_EQ(m.dos().open(asciz("SUB"), 0).ax, pc::doserr::kAccessDenied);
    EXPECT_EQ(m.dos().open(asciz("SECRET.DAT"), 0).ax, pc::doserr::kAccessDenied);
    EXPECT_EQ(m.dos().open(asciz("X"), 3).ax, pc::doserr::kInvalidAccess);
    fs.addFile("A", "");
    fs.injectError(pc::MemoryFileSystem::Op::Open, 4);
    pc::Regs r = m.dos().open(asciz("A"), 0);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 4);
    EXPECT_FALSE(m.dos().open(asciz("A"), 0).carry);
}

TEST_F(DosTest, HandleTableRunsOut) {
    fs.addFile("A", "x");
    pc::Regs r;
    int opened = 0;
    while (!(r = m.dos().open(asciz("A"), 0)).carry) ++opened;
    EXPECT_EQ(r.ax, pc::doserr::kTooManyOpenFiles);
    EXPECT_EQ(opened, pc::Dos::kHandleCount - 5);
}

TEST_F(DosTest, CriticalErrorGoesThroughTheHookedVector) {
    fs.addFile("A", "abc");
    uint16_t h = m.dos().open(asciz("A"), 0).ax;
    std::vector<int> codes;
    uint8_t action = 0;
    pc::FarPtr saved = m.vector(0x24);
    m.setVector(0x24, m.installNative([&](pc::Regs& r) {
        codes.push_back(r.di);
        r.setAl(action);
    }));
    std::vector<uint8_t> buf(3);

    fs.injectCritical(pc::MemoryFileSystem::Op::Read, pc::crit::kReadFault);
    pc::Regs r = m.dos().read(h, buf);  // ignore: DOS carries on as if it worked
    EXPECT_FALSE(r.carry);
    action = 3;
    fs.injectCritical(pc::MemoryFileSystem::Op::Read, pc::crit::kNotReady);
    r = m.dos().read(h, buf);  // fail
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, pc::doserr::kFailOnInt24);
    action = 1;
    fs.injectCritical(pc::MemoryFileSystem::Op::Read, pc::crit::kCrcError);
    r = m.dos().read(h, buf);  // retry, then the read works
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 3);
    EXPECT_EQ(codes, (std::vector<int>{0x0B, 0x02, 0x04}));

    // DOS's own handler, back in the vector, answers "fail".
    m.setVector(0x24, saved);
    fs.injectCritical(pc::MemoryFileSystem::Op::Read, pc::crit::kGeneralFailure);
    EXPECT_EQ(m.dos().read(h, buf).ax, pc::doserr::kFailOnInt24);
}

TEST_F(DosTest, VersionAndCallCounts) {
    EXPECT_GE(m.dos().getVersion() & 0xFF, 3);
    m.dos().setVersion(2, 11);
    EXPECT_EQ(m.dos().getVersion(), 0x0B02);
    EXPECT_EQ(m.dos().calls(0x30), 2u);
    EXPECT_EQ(m.dos().totalCalls(), 2u);
}

TEST_F(DosTest, ExitClosesHandlesAndEndsTheProgram) {
    fs.addFile("A", "x");
    m.dos().open(asciz("A"), 0);
    EXPECT_EQ(fs.openCount(), 1);
    try {
        m.dos().exit(0);
        FAIL() << "exit returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(fs.openCount(), 0);
}

// Forgetting to mount a file system would make every file "not found", also
// one that exists: the open says what was forgotten instead.
TEST(DosSetUp, OpenWithNoFileSystemSaysSo) {
    pc::Machine m;
    try {
        m.dos().open(asciz("EXISTS.ZIP"), 0);
        FAIL() << "open answered";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("no file system"), std::string::npos) << e.what();
    }
}

// One call writes at most FFFFh bytes; a larger span is refused before anything
// is written, so nothing is silently cut off.
TEST_F(DosTest, WritesUpToFfffhBytesAndThrowsBeyond) {
    fs.addFile("OUT.BIN", "");
    uint16_t h = m.dos().open(asciz("OUT.BIN"), 1).ax;
    const std::vector<uint8_t> largest(0xFFFF, 'a'), tooLarge(0x10000, 'b');
    pc::Regs r = m.dos().write(h, largest);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_THROW(m.dos().write(h, tooLarge), std::length_error);
    EXPECT_EQ(m.dos().seek(h, 1, 0).ax, 0xFFFF);  // nothing of the refused write landed
}

}  // namespace
