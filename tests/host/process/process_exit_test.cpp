// The end of the program (host::ProcessExit) whichever backend came first.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/process_exit.h"
#include "host/terminal.h"
#include "host/write_all.h"
#include "pc/dos.h"
#include "pc/memfs.h"
#include "support/machine.h"

namespace {

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Runs `body` in a child whose standard output is `out` (input /dev/null)
// while the parent collects what arrives on `collect`; gives the child's wait
// status and what was collected.
template <class F>
std::pair<int, std::string> inChild(int out, int collect, F body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        body();
        _exit(99);  // body ends the process itself
    }
    std::string got;
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd p{collect, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = ::read(collect, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, size_t(n));
                continue;
            }
        }
        if (ended) break;  // one more look after the end, for what was still on its way
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    return {status, got};
}

// Whichever was set up first, the files backend or a give-back step: standard
// output comes out first, then the give-back runs, then the process exits with
// DOS's code.
TEST(ProcessExit, OutputThenGiveBackThenExitInEitherOrder) {
    for (const bool filesFirst : {true, false}) {
        SCOPED_TRACE(filesFirst ? "files first" : "give-back first");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        auto [status, got] = inChild(p[1], p[0], [&] {
            close(p[0]);
            support::InstalledMachine installed;
            pc::Machine& m = installed.m;
            auto giveBack = [&] {
                host::ProcessExit::of(m).setGiveBack(&m, [] { (void)host::writeAll(1, "|given back", 11); });
            };
            if (filesFirst) {
                host::attachFiles(m);
                giveBack();
            } else {
                giveBack();
                host::attachFiles(m);
            }
            if (m.dos().write(1, bytes("listing")).failed()) _exit(98);  // held in the buffer until the end
            m.dos().exit(6);
        });
        close(p[1]);
        close(p[0]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 6);
        EXPECT_EQ(got, "listing|given back");
    }
}

// With no files backend (a test's machine) the end is thrown, after the
// handles were closed and the give-back ran, once.
TEST(ProcessExit, WithoutFilesTheEndIsThrown) {
    support::InstalledMachine installed;
    pc::Machine& m = installed.m;
    pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);
    fs.addFile("A", "a");
    ASSERT_FALSE(m.dos().open(std::vector<uint8_t>{'A', 0}, 0).failed());
    int givenBack = 0, openAtGiveBack = -1;
    host::ProcessExit::of(m).setGiveBack(&fs, [&] {
        ++givenBack;
        openAtGiveBack = fs.openCount();
    });
    try {
        m.dos().exit(4);
        FAIL() << "exit returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.code, 4);
    }
    EXPECT_EQ(givenBack, 1);
    EXPECT_EQ(openAtGiveBack, 0);  // the handles were closed first
    EXPECT_THROW(m.dos().exit(5), pc::ProgramExit);
    EXPECT_EQ(givenBack, 1);  // a give-back step runs once
}

// Only the owner of the give-back step takes it away; a later one replaces it.
TEST(ProcessExit, GiveBackBelongsToWhoeverSetItLast) {
    support::InstalledMachine installed;
    pc::Machine& m = installed.m;
    host::ProcessExit& end = host::ProcessExit::of(m);
    EXPECT_EQ(&host::ProcessExit::of(m), &end);  // one per machine
    const int first = 0, second = 0;
    std::string ran;
    end.setGiveBack(&first, [&] { ran += "first"; });
    end.setGiveBack(&second, [&] { ran += "second"; });
    end.clearGiveBack(&first);  // no longer its step: stays
    EXPECT_THROW(m.dos().exit(0), pc::ProgramExit);
    EXPECT_EQ(ran, "second");

    ran.clear();
    end.setGiveBack(&first, [&] { ran += "first"; });
    end.clearGiveBack(&first);
    EXPECT_THROW(m.dos().exit(0), pc::ProgramExit);
    EXPECT_EQ(ran, "");
}

// A pseudo-terminal of 80 x 25 whose far end the test reads.
struct Pty {
    int master = -1, slave = -1;
    char name[256] = {};
    Pty() {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        if (::openpty(&master, &slave, name, nullptr, &ws) != 0) return;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// The real terminal on a pseudo-terminal that is standard output too: the
// program's output reaches it before the terminal is given back, and the
// process ends with DOS's code, whichever backend was set up first, and also
// when the terminal was closed before the end.
TEST(ProcessExit, RealTerminalIsGivenBackAfterTheOutput) {
    enum class Order { FilesFirst, TerminalFirst, TerminalClosedFirst };
    for (const Order order : {Order::FilesFirst, Order::TerminalFirst, Order::TerminalClosedFirst}) {
        SCOPED_TRACE(int(order));
        Pty pty;
        ASSERT_GE(pty.master, 0);
        auto [status, got] = inChild(pty.slave, pty.master, [&] {
            ::setenv("TERM", "xterm", 1);
            support::InstalledMachine installed;
            pc::Machine& m = installed.m;
            std::string why;
            std::unique_ptr<host::Terminal> terminal;
            if (order == Order::FilesFirst) host::attachFiles(m);
            terminal = host::Terminal::open(m, why, {.path = pty.name});
            if (!terminal) _exit(97);
            if (order != Order::FilesFirst) host::attachFiles(m);
            if (order == Order::TerminalClosedFirst) terminal.reset();
            if (m.dos().write(1, bytes("LISTING")).failed()) _exit(98);
            m.dos().exit(5);
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 5);
        const size_t listing = got.rfind("LISTING");
        const size_t shown = got.rfind("\x1b[?25h");  // the cursor shown: the last of the give-back
        ASSERT_NE(listing, std::string::npos);
        ASSERT_NE(shown, std::string::npos);
        if (order == Order::TerminalClosedFirst) {
            EXPECT_LT(shown, listing);  // given back when it closed, before the output
        } else {
            EXPECT_LT(listing, shown);
            EXPECT_EQ(got.substr(got.size() - 6), "\x1b[?25h");
        }
    }
}

}  // namespace
