// Reading, seeking and writing an opened host file: positions, system call
// counts, identity, read-ahead hints and device failures.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "support/host_machine.h"
#include "support/temp_dir.h"

namespace {

using support::HostMachine;
using support::TempDir;

// The real system calls, counted; pread can be made to fail.
struct CountingPosix : host::Posix {
    int preads = 0, calls = 0, preadErr = 0, pwriteErr = 0;
    size_t largestPread = 0;
    // Residency as the test wants it (true: every page in memory), and the
    // stretches handed to fadvise.
    bool resident = true;
    std::vector<std::pair<off_t, off_t>> advised;
    int fadvise(int, off_t o, off_t n, int) override {
        ++calls;
        advised.emplace_back(o, n);
        return 0;
    }
    int probes = 0;
    int cached(int fd, uint64_t o) override {
        ++calls;
        ++probes;
        return Posix::cached(fd, o) >= 0 ? int(resident) : -1;
    }
    int open(const char* p, int f) override { return ++calls, Posix::open(p, f); }
    int close(int fd) override { return ++calls, Posix::close(fd); }
    int stat(const char* p, struct ::stat* st) override { return ++calls, Posix::stat(p, st); }
    int lstat(const char* p, struct ::stat* st) override { return ++calls, Posix::lstat(p, st); }
    int fstat(int fd, struct ::stat* st) override { return ++calls, Posix::fstat(fd, st); }
    ssize_t pread(int fd, void* b, size_t n, off_t o) override {
        ++calls;
        ++preads;
        largestPread = std::max(largestPread, n);
        if (preadErr) return errno = preadErr, -1;
        return Posix::pread(fd, b, n, o);
    }
    ssize_t pwrite(int fd, const void* b, size_t n, off_t o) override {
        ++calls;
        if (pwriteErr) return errno = pwriteErr, -1;
        return Posix::pwrite(fd, b, n, o);
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

struct HostFileTest : ::testing::Test {
    TempDir t;
    std::shared_ptr<CountingPosix> sys = std::make_shared<CountingPosix>();
    HostMachine h{sys};
    pc::Dos& dos = h.m.dos();

    uint16_t openFile(const std::string& rel, const std::string& bytes, uint8_t mode = 0x20) {
        std::string path = t.write(rel, bytes);
        pc::DosOutcome r = h.open(path, mode);
        EXPECT_FALSE(r.failed()) << int(r.error);
        return uint16_t(r.value);
    }
    uint32_t position(uint16_t handle) {
        pc::DosOutcome r = dos.seek(handle, 1, 0);
        EXPECT_FALSE(r.failed());
        return r.value;
    }
};

TEST_F(HostFileTest, PositionsNearAndPastTheEnd) {
    std::string bytes = pattern(100);
    uint16_t f = openFile("A.BIN", bytes);
    EXPECT_EQ(position(f), 0u);

    // 128 asked at 50 before the end: 50 come, the rest of the buffer is untouched.
    ASSERT_FALSE(dos.seek(f, 0, 50).failed());
    std::vector<uint8_t> buf(128, 0xEE);
    pc::DosOutcome r = dos.read(f, buf);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(r.value, 50u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 50), bytes.substr(50));
    EXPECT_TRUE(std::all_of(buf.begin() + 50, buf.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(position(f), 100u);
    r = dos.read(f, buf);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.value, 0u);

    struct Step {
        uint8_t method;
        uint32_t offset;
        bool fails;
        uint32_t pos;      // position afterwards
        uint16_t readable; // bytes a read of 20 then delivers
    } steps[] = {
        {0, 0, false, 0, 20},
        {2, uint32_t(-10), false, 90, 10},
        {1, uint32_t(-30), false, 70, 20},   // from 100, where the read left it
        {2, 5, false, 105, 0},               // past the end is allowed
        {0, 1000000, false, 1000000, 0},
        {0, 0xFFFFFFFF, false, 0xFFFFFFFF, 0},
        {1, 1, true, 0xFFFFFFFF, 0},         // beyond 32 bits
        {0, 10, false, 10, 20},
        {1, uint32_t(-31), true, 30, 20},    // before the start: fails, stays
        {2, uint32_t(-101), true, 50, 20},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "method " << int(s.method) << " offset " << int32_t(s.offset));
        uint32_t before = position(f);
        r = dos.seek(f, s.method, s.offset);
        EXPECT_EQ(r.failed(), s.fails);
        if (s.fails) {
            EXPECT_EQ(position(f), before);
            ASSERT_FALSE(dos.seek(f, 0, s.pos).failed());
        } else {
            EXPECT_EQ(r.value, s.pos);
        }
        std::vector<uint8_t> twenty(20);
        r = dos.read(f, twenty);
        ASSERT_FALSE(r.failed());
        ASSERT_EQ(r.value, s.readable);
        EXPECT_EQ(std::string(twenty.begin(), twenty.begin() + r.value), bytes.substr(std::min<size_t>(s.pos, 100), r.value));
    }
    EXPECT_FALSE(dos.close(f).failed());
}

TEST_F(HostFileTest, BeyondFourGibibytesIsOutOfReach) {
    // A sparse file of 5 GiB whose last bytes past the 32-bit range are "TAIL".
    std::string path = t.write("HUGE.BIN", "");
    const off_t size = off_t(5) << 30;
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, size) != 0) GTEST_SKIP() << "no room for a 5 GiB sparse file here";
    ASSERT_EQ(pwrite(fd, "EDGE", 4, off_t(0xFFFFFFFFll) - 2), 4);
    ASSERT_EQ(pwrite(fd, "TAIL", 4, size - 4), 4);
    ::close(fd);

    pc::DosOutcome r = h.open(path);
    ASSERT_FALSE(r.failed());
    uint16_t f = uint16_t(r.value);
    r = dos.seek(f, 2, 0);  // the end as DOS sees it
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(r.value, 0xFFFFFFFFu);
    ASSERT_FALSE(dos.seek(f, 2, uint32_t(-2)).failed());
    std::vector<uint8_t> buf(128, '-');
    r = dos.read(f, buf);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(r.value, 2u);  // reads stop at the last 32-bit offset
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "ED--");
    EXPECT_EQ(position(f), 0xFFFFFFFFu);
    EXPECT_EQ(dos.read(f, buf).value, 0u);

    // The extended seek sees the file whole: its end, and reads across 4 GiB.
    uint64_t at = 0;
    r = dos.extendedSeek(f, 2, at);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(at, uint64_t(size));
    at = 0xFFFFFFFFull - 2;
    ASSERT_FALSE(dos.extendedSeek(f, 0, at).failed());
    r = dos.read(f, buf);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(r.value, 128u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "EDGE");
    at = uint64_t(-4);
    ASSERT_FALSE(dos.extendedSeek(f, 2, at).failed());
    EXPECT_EQ(at, uint64_t(size - 4));
    r = dos.read(f, buf);
    EXPECT_EQ(r.value, 4u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "TAIL");
    // Past 4 GiB the 32-bit seek cannot say where the file stands.
    EXPECT_TRUE(dos.seek(f, 1, 0).failed());
    at = uint64_t(-1) << 62;
    EXPECT_EQ(dos.extendedSeek(f, 0, at).error, pc::DosError::seekError);  // before the start
    at = 0;
    EXPECT_EQ(dos.extendedSeek(f, 3, at).error, pc::DosError::invalidFunction);
    EXPECT_EQ(dos.extendedSeek(200, 0, at).error, pc::DosError::invalidHandle);
}

TEST_F(HostFileTest, ReadsAnywhereMatchTheFile) {
    // Reads of every size, anywhere, jumping back and forth.
    constexpr uint32_t kBlock = 64 * 1024;
    std::string bytes = pattern(kBlock * 7 / 2);
    uint16_t f = openFile("BIG.BIN", bytes);
    std::mt19937 rng(12345);
    std::vector<std::pair<uint32_t, uint16_t>> reads = {
        {kBlock - 10, 128},
        {kBlock * 2 - 1, 2},
        {0, 0xFFFF},
        {7, 0xFFFF},
        {uint32_t(bytes.size() - 5), 128},
    };
    for (int i = 0; i < 300; ++i)
        reads.emplace_back(uint32_t(rng() % bytes.size()), uint16_t(1 + rng() % 3000));
    for (auto [at, n] : reads) {
        SCOPED_TRACE(testing::Message() << n << " at " << at);
        ASSERT_FALSE(dos.seek(f, 0, at).failed());
        std::vector<uint8_t> buf(n);
        pc::DosOutcome r = dos.read(f, buf);
        ASSERT_FALSE(r.failed());
        size_t want = std::min<size_t>(n, bytes.size() - at);
        ASSERT_EQ(r.value, want);
        ASSERT_EQ(std::string(buf.begin(), buf.begin() + r.value), bytes.substr(at, want));
        EXPECT_EQ(position(f), at + want);
    }
}

TEST_F(HostFileTest, EachReadIsOnePreadOfWhatIsAsked) {
    std::string bytes = pattern(300000);
    uint16_t f = openFile("WALK.BIN", bytes);
    const int callsAtOpen = sys->calls;
    // Seeking and asking the position make no system call; each read makes
    // one, of the size asked, also where the file ends inside it.
    struct Read {
        uint32_t at;
        uint16_t n;
    };
    const Read reads[] = {{0, 128}, {100, 128}, {200000, 40000}, {5, 1}, {299990, 128}, {400000, 64}};
    int expected = 0;
    for (const Read& rd : reads) {
        SCOPED_TRACE(rd.at);
        ASSERT_FALSE(dos.seek(f, 0, rd.at).failed());
        std::vector<uint8_t> buf(rd.n);
        const size_t want = rd.at < bytes.size() ? std::min<size_t>(rd.n, bytes.size() - rd.at) : 0;
        ASSERT_EQ(dos.read(f, buf).value, want);
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + ptrdiff_t(want)), bytes.substr(std::min<size_t>(rd.at, bytes.size()), want));
        EXPECT_EQ(position(f), rd.at + want);
        EXPECT_EQ(sys->largestPread >= rd.n, true);
        EXPECT_EQ(sys->preads, ++expected);
    }
    EXPECT_EQ(sys->calls - callsAtOpen, sys->preads);
}

TEST_F(HostFileTest, InformationNamesTheFileAsOpened) {
    std::string path = t.write("ID.BIN", pattern(500));
    std::string other = t.write("OTHER.BIN", pattern(500));
    auto info = [&](uint16_t handle) {
        pc::FileInformation i;
        EXPECT_FALSE(dos.fileInformation(handle, i).failed());
        return i;
    };
    auto open = [&](const std::string& name) { return uint16_t(h.open(name, 0x20).value); };
    const uint16_t a = open(path), b = open(path), c = open(other);
    struct ::stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(info(a).fileIndex, uint64_t(st.st_ino));
    EXPECT_EQ(info(a).size, 500u);
    EXPECT_EQ(info(a), info(b));  // the same file, unchanged
    EXPECT_NE(info(a).fileIndex, info(c).fileIndex);
    // Written to since: another last-write time or size.
    ASSERT_FALSE(dos.close(b).failed());
    pc::FileInformation none;
    EXPECT_EQ(dos.fileInformation(b, none).error, pc::DosError::invalidHandle);
    t.write("ID.BIN", pattern(600));
    const uint16_t d = open(path);
    EXPECT_NE(info(a), info(d));
}

TEST_F(HostFileTest, AFileRewrittenWithItsLastWriteTimeSetBackIsAnotherFile) {
    const std::string path = t.write("SAME.BIN", pattern(500));
    auto info = [&] {
        const uint16_t handle = uint16_t(h.open(path, 0x20).value);
        pc::FileInformation i;
        EXPECT_FALSE(dos.fileInformation(handle, i).failed());
        EXPECT_FALSE(dos.close(handle).failed());
        return i;
    };
    const pc::FileInformation before = info();
    std::string other = pattern(500);
    std::reverse(other.begin(), other.end());
    ASSERT_TRUE(TempDir::rewriteKeepingLastWrite(path, other));
    const pc::FileInformation after = info();
    EXPECT_EQ(after.fileIndex, before.fileIndex);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.lastWrite, before.lastWrite);
    EXPECT_NE(after.changeTime, before.changeTime);
    EXPECT_NE(after, before);
}

TEST_F(HostFileTest, ReadAheadHintFetchesWhatIsNotInMemory) {
    uint16_t f = openFile("HINT.BIN", pattern(1 << 20));
    const std::vector<pc::ByteRange> ranges = {
        {500000, 100}, {0, 64}, {10000, 200}, {20000, 50}, {2000000, 10} /* past the end */, {1048570, 100}};
    // In memory: a few are looked for, and nothing is advised.
    sys->resident = true;
    EXPECT_EQ(dos.willRead(f, ranges), 0u);
    EXPECT_TRUE(sys->advised.empty());
    EXPECT_EQ(sys->probes, 4);
    // Not in memory: those less than 16 KiB apart go as one, the last is cut at the end.
    sys->resident = false;
    EXPECT_EQ(dos.willRead(f, ranges), 64u + 200 + 50 + 100 + 6);
    const std::vector<std::pair<off_t, off_t>> expected = {{0, 20050}, {500000, 100}, {1048570, 6}};
    EXPECT_EQ(sys->advised, expected);
    EXPECT_EQ(dos.willRead(99, ranges), 0u);  // not open
    // Fewer stretches than probes: each is looked for once.
    sys->resident = true;
    for (size_t n : {1u, 2u, 3u}) {
        sys->probes = 0;
        EXPECT_EQ(dos.willRead(f, std::span(ranges).first(n)), 0u);
        EXPECT_EQ(sys->probes, int(n)) << n;
    }
}

TEST_F(HostFileTest, IoErrorIsACriticalReadFault) {
    uint16_t f = openFile("BAD.BIN", pattern(1000));
    pc::Machine& m = h.m;
    std::vector<uint16_t> seenDi;
    uint8_t answer = 3;  // fail
    pc::FarPtr handler = m.installNative([&](pc::Regs& r) {
        seenDi.push_back(r.di);
        r.setAl(answer);
    });
    m.setVector(0x24, handler);

    sys->preadErr = EIO;
    std::vector<uint8_t> buf(128, 0xAA);
    pc::DosOutcome r = dos.read(f, buf);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.error, pc::DosError::failOnInt24);
    EXPECT_EQ(r.critical, pc::CriticalError::readFault);
    ASSERT_EQ(seenDi.size(), 1u);
    EXPECT_EQ(seenDi[0], uint16_t(pc::CriticalError::readFault));
    EXPECT_EQ(m.vector(0x24), handler);
    EXPECT_EQ(position(f), 0u);  // the failed read moved nothing

    // "Ignore": the read comes back as a success that delivered nothing.
    answer = 0;
    r = dos.read(f, buf);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.value, 0u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xAA; }));

    // A medium that went away is "not ready"; the device comes back and reads go on.
    sys->preadErr = ENOMEDIUM;
    answer = 3;
    r = dos.read(f, buf);
    EXPECT_EQ(r.error, pc::DosError::failOnInt24);
    EXPECT_EQ(r.critical, pc::CriticalError::notReady);
    EXPECT_EQ(seenDi.back(), uint16_t(pc::CriticalError::notReady));
    sys->preadErr = 0;
    r = dos.read(f, buf);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.value, 128u);
    EXPECT_EQ(m.vector(0x24), handler);
}

TEST_F(HostFileTest, WriteModes) {
    uint16_t ro = openFile("R.BIN", "abcdef", 0x20);
    std::vector<uint8_t> data = {'X', 'Y'};
    pc::DosOutcome r = dos.write(ro, data);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.error, pc::DosError::accessDenied);

    // Read and write: a write shows in later reads, even inside the read-ahead block.
    uint16_t rw = openFile("W.BIN", "abcdef", 0x22);
    std::vector<uint8_t> buf(6);
    ASSERT_EQ(dos.read(rw, buf).value, 6u);
    ASSERT_FALSE(dos.seek(rw, 0, 2).failed());
    r = dos.write(rw, data);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(r.value, 2u);
    EXPECT_EQ(position(rw), 4u);
    ASSERT_FALSE(dos.seek(rw, 0, 8).failed());  // past the end: the gap reads as zeros
    ASSERT_EQ(dos.write(rw, data).value, 2u);
    ASSERT_FALSE(dos.seek(rw, 0, 0).failed());
    std::vector<uint8_t> all(20);
    ASSERT_EQ(dos.read(rw, all).value, 10u);
    EXPECT_EQ(std::string(all.begin(), all.begin() + 10), std::string("abXYef\0\0XY", 10));

    // Write only: reading is denied. A full disk gives a short count of 0.
    uint16_t wo = openFile("O.BIN", "", 0x21);
    EXPECT_EQ(dos.read(wo, buf).error, pc::DosError::accessDenied);
    sys->pwriteErr = ENOSPC;
    r = dos.write(wo, data);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.value, 0u);
}

}  // namespace
