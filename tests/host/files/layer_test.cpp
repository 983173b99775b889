// The file layer's routines over real host files: what a program sees.
#include <sys/stat.h>

#include <cerrno>

#include "fileio/fileio.h"
#include "support/host_machine.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

// Real system calls, except that pread can be made to fail.
struct FlakyDisk : host::Posix {
    int preadErr = 0;
    ssize_t pread(int fd, void* b, size_t n, off_t o) override {
        if (preadErr) return errno = preadErr, -1;
        return Posix::pread(fd, b, n, o);
    }
};

struct LayerTest : support::MachineTest {
    TempDir t;
    std::shared_ptr<FlakyDisk> disk = std::make_shared<FlakyDisk>();
    void SetUp() override { support::mountHostFiles(m, disk); }
};

TEST_F(LayerTest, ReadFaultComesBackAs30WithTheVectorRestored) {
    std::string path = t.write("Arch.Zip", std::string(300, 'z'));
    uint16_t handle = 0;
    int16_t error = -7;
    pcr::FileOpen(t.path() + "\\ARCH.ZIP", 0, 2, handle, error);
    ASSERT_EQ(error, 0);
    pc::FarPtr before = m.vector(0x24);

    disk->preadErr = EIO;
    std::string block(128, '.');
    int16_t count = -7;
    pcr::FileRead(handle, block, count, error);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error, int16_t(pc::dosErrorFor(pc::CriticalError::readFault)));
    EXPECT_EQ(block, std::string(128, '.'));
    EXPECT_EQ(m.vector(0x24), before);

    disk->preadErr = 0;
    pcr::FileSeek(handle, 250);
    pcr::FileRead(handle, block, count, error);
    EXPECT_EQ(count, 51);
    EXPECT_EQ(error, -1);
    int32_t pos = 0;
    pcr::FileLoc(handle, pos);
    EXPECT_EQ(pos, 301);
    pcr::FileClose(handle);
}

TEST_F(LayerTest, WhatExistsAndWhatOpens) {
    t.write("Foo.Zip", "PK");
    t.mkdir("X.ZIP");
    ASSERT_EQ(mkfifo((t / "F.ZIP").c_str(), 0644), 0);
    std::string deep = t.path();
    for (int i = 0; i < 5; ++i) deep += "/Level" + std::to_string(i) + std::string(50, 'd');
    std::filesystem::create_directories(deep);
    t.write(deep.substr(t.path().size() + 1) + "/Deep.Arc", "\x1a");

    EXPECT_EQ(pcr::FileExists(t.path() + "/FOO.ZIP"), -1);
    EXPECT_EQ(pcr::FileExists(t.path() + "/X.ZIP"), 0);
    EXPECT_EQ(pcr::FileExists(t.path() + "/F.ZIP"), 0);
    EXPECT_EQ(pcr::FileExists(t.path() + "/NONE.ZIP"), 0);

    std::string upper = deep + "/DEEP.ARC";
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    upper.replace(0, t.path().size(), t.path());
    ASSERT_GT(upper.size(), 255u);
    uint16_t handle = 0;
    int16_t error = -7;
    pcr::FileOpen(upper, 0, 2, handle, error);
    EXPECT_EQ(error, 0);
    EXPECT_NE(handle, 0);
    pcr::FileClose(handle);

    pcr::FileOpen(t.path() + "\\x.zip", 0, 2, handle, error);
    EXPECT_EQ(error, int16_t(pc::DosError::accessDenied));
    pcr::FileOpen(t.path() + "\\NODIR\\x.zip", 0, 2, handle, error);
    EXPECT_EQ(error, int16_t(pc::DosError::pathNotFound));
}

}  // namespace
