// A program's whole process with the host's files attached: the standard
// streams are the process's own, DOS's exit writes them out and ends the
// process with the code, and a closed pipe is a failed write.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "host/files.h"
#include "pc/dos.h"
#include "support/machine.h"

namespace {

std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Runs `body` in a child whose standard output is `out` (and input /dev/null);
// returns its wait status.
template <class F>
int inChild(int out, F body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        body();
        _exit(99);  // body ends the process itself
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(StdioProcess, ExitFlushesAndEndsWithTheCode) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string expect;
    for (int i = 0; i < 5000; ++i) expect += "NAME" + std::to_string(i) + "\r\n";
    int status = inChild(p[1], [&] {
        close(p[0]);
        support::InstalledMachine installed;
        pc::Machine& m = installed.m;
        host::attachFiles(m);
        for (int i = 0; i < 5000; ++i)
            if (m.dos().write(1, bytes("NAME" + std::to_string(i) + "\r\n")).failed()) _exit(98);
        m.dos().exit(7);
    });
    close(p[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(p[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(got == expect) << got.size() << " bytes of " << expect.size();
}

TEST(StdioProcess, AClosedPipeDoesNotKillTheProgram) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody will ever read
    int status = inChild(p[1], [&] {
        support::InstalledMachine installed;
        pc::Machine& m = installed.m;
        host::attachFiles(m);
        std::string chunk(1000, 'z');
        // Nobody reads: these fail, and failing is all they are here for.
        for (int i = 0; i < 300; ++i) (void)m.dos().write(1, bytes(chunk));
        m.dos().exit(3);
    });
    close(p[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(StdioProcess, ARealTerminalIsTheConsole) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const uint16_t console = pc::devinfo::kIsDevice | pc::devinfo::kConsoleIn | pc::devinfo::kConsoleOut;
    int status = inChild(slave, [&] {
        support::InstalledMachine installed;
        pc::Machine& m = installed.m;
        host::attachFiles(m);
        // Handle 1 is the terminal; handle 0 is /dev/null, a device but no console.
        bool ok = m.dos().deviceInfo(1).value == console && m.dos().deviceInfo(0).value == 0;
        m.dos().exit(ok ? 0 : 1);
    });
    close(slave);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
