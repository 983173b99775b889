// DOS handles 0, 1 and 2 over the process's standard streams.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/files.h"
#include "pc/dos.h"
#include "support/machine.h"

namespace {

// Standard streams that exist only in memory: every write and read is logged
// in order. Writes can come back short, interrupted, or fail.
struct FakeStdio : host::Posix {
    struct Event {
        int fd;
        std::string bytes;
    };
    std::vector<Event> log;
    std::string input = "typed";
    std::set<int> terminals;
    size_t maxChunk = SIZE_MAX;
    int call = 0;
    bool interruptSome = false;
    int failWith = 0;

    ssize_t write(int fd, const void* buf, size_t n) override {
        ++call;
        if (failWith) return errno = failWith, -1;
        if (interruptSome && call % 3 == 0) return errno = (call % 2 ? EINTR : EAGAIN), -1;
        n = std::min(n, maxChunk);
        log.push_back({fd, std::string(static_cast<const char*>(buf), n)});
        return ssize_t(n);
    }
    ssize_t read(int fd, void* buf, size_t n) override {
        n = std::min(n, input.size());
        std::copy_n(input.data(), n, static_cast<char*>(buf));
        log.push_back({-fd - 1, input.substr(0, n)});  // reads logged as negative fds
        input.erase(0, n);
        return ssize_t(n);
    }
    bool isTerminal(int fd) override { return terminals.count(fd) > 0; }
    void waitReady(int, bool) override {}

    std::string written(int fd) const {
        std::string s;
        for (const Event& e : log)
            if (e.fd == fd) s += e.bytes;
        return s;
    }
    size_t writes(int fd) const {
        return size_t(std::count_if(log.begin(), log.end(), [fd](const Event& e) { return e.fd == fd; }));
    }
};

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

struct StdioTest : support::MachineTest {
    std::shared_ptr<FakeStdio> io = std::make_shared<FakeStdio>();
    pc::Dos& dos = m.dos();
    void SetUp() override { host::attachFiles(m, io); }
};

TEST_F(StdioTest, StandardOutputIsWrittenAFullBufferAtATime) {
    std::string expect;
    for (int i = 0; i < 10000; ++i) {
        std::string field = "ENTRY" + std::to_string(i);
        field.resize(16, ' ');
        expect += field;
        pc::DosOutcome r = dos.write(1, bytes(field));
        ASSERT_FALSE(r.failed());
        ASSERT_EQ(r.value, 16u);
    }
    EXPECT_EQ(io->writes(1), 9u);  // 160,000 bytes: nine full 16 KiB buffers so far
    for (const auto& e : io->log) EXPECT_EQ(e.bytes.size(), 16u * 1024);
    host::flushStandardOutput();
    EXPECT_EQ(io->writes(1), 10u);

    EXPECT_TRUE(io->written(1) == expect);

    // A write larger than the buffer (the largest DOS write, FFFFh bytes) pushes
    // out what was waiting, then goes straight out itself.
    std::string big(0xFFFF, 'b');
    ASSERT_FALSE(dos.write(1, bytes("xy")).failed());
    EXPECT_EQ(io->writes(1), 10u);
    ASSERT_EQ(dos.write(1, bytes(big)).value, 0xFFFFu);
    EXPECT_EQ(io->writes(1), 12u);
    EXPECT_TRUE(io->written(1) == expect + "xy" + big);
    ASSERT_FALSE(dos.write(1, bytes("z")).failed());
    dos.closeAll();
    EXPECT_EQ(io->writes(1), 13u);
    EXPECT_TRUE(io->written(1) == expect + "xy" + big + "z");
}

TEST_F(StdioTest, ErrorOutputAndInputKeepTheOrder) {
    ASSERT_FALSE(dos.write(1, bytes("one ")).failed());
    ASSERT_FALSE(dos.write(2, bytes("warning")).failed());
    ASSERT_FALSE(dos.write(1, bytes("two ")).failed());
    std::vector<uint8_t> in(10);
    pc::DosOutcome r = dos.read(0, in);
    EXPECT_EQ(r.value, 5u);
    ASSERT_FALSE(dos.write(1, bytes("three")).failed());
    EXPECT_FALSE(dos.close(1).failed());  // closing flushes but leaves the process's descriptor open
    std::vector<std::pair<int, std::string>> got;
    for (const auto& e : io->log) got.emplace_back(e.fd, e.bytes);
    std::vector<std::pair<int, std::string>> want = {
        {1, "one "}, {2, "warning"}, {1, "two "}, {-1, "typed"}, {1, "three"}};
    EXPECT_EQ(got, want);
}

TEST_F(StdioTest, ShortAndInterruptedWritesLoseNothing) {
    io->maxChunk = 1000;
    io->interruptSome = true;
    std::string all;
    for (int i = 0; i < 3000; ++i) {
        std::string piece(1 + i % 97, char('a' + i % 26));
        all += piece;
        ASSERT_FALSE(dos.write(i % 5 == 0 ? 2 : 1, bytes(piece)).failed());
        if (i % 5 == 0) all.resize(all.size() - piece.size());
    }
    dos.closeAll();
    EXPECT_TRUE(io->written(1) == all);
}

TEST_F(StdioTest, AClosedPipeFailsWritesWithoutFurtherCalls) {
    io->failWith = EPIPE;
    std::string field(16, 'f');
    int failed = 0;
    for (int i = 0; i < 10000; ++i) {
        pc::DosOutcome r = dos.write(1, bytes(field));
        if (r.failed() || r.value < 16) ++failed;
    }
    EXPECT_EQ(host::standardOutputError(), EPIPE);
    dos.closeAll();
    EXPECT_GT(failed, 0);
    EXPECT_EQ(io->call, 1);  // the first failed flush; nothing is tried after that
}

// What went wrong is kept: a full disk or a device error shows at the flush
// that met it, not only as DOS's short count or write fault.
TEST_F(StdioTest, AFailedFlushTellsItsErrno) {
    ASSERT_FALSE(dos.write(1, bytes("kept back")).failed());
    EXPECT_EQ(host::standardOutputError(), 0);
    EXPECT_TRUE(host::flushStandardOutput());
    for (int err : {ENOSPC, EIO}) {
        SCOPED_TRACE(err);
        io->failWith = err;
        ASSERT_FALSE(dos.write(1, bytes("lost")).failed());  // buffered: no call yet
        EXPECT_FALSE(host::flushStandardOutput());
        EXPECT_EQ(host::standardOutputError(), ENOSPC);  // the first failure stays
        io->failWith = 0;
        EXPECT_TRUE(host::flushStandardOutput());        // nothing left to write
    }
    EXPECT_EQ(io->written(1), "kept back");
}

using StdioDevices = support::MachineTest;

TEST_F(StdioDevices, TerminalsAreConsoleDevices) {
    auto io = std::make_shared<FakeStdio>();
    io->terminals = {0, 2};
    host::attachFiles(m, io);
    const uint16_t console = pc::devinfo::kIsDevice | pc::devinfo::kConsoleIn | pc::devinfo::kConsoleOut;
    EXPECT_EQ(m.dos().deviceInfo(0).value, console);
    EXPECT_EQ(m.dos().deviceInfo(1).value, 0u);
    EXPECT_EQ(m.dos().deviceInfo(2).value, console);
}

}  // namespace
