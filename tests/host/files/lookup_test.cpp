// Finding and opening host files by DOS names, and the errors of opening.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "support/host_machine.h"
#include "support/temp_dir.h"

namespace {

using support::HostMachine;
using support::TempDir;

// Restores the working directory when it goes.
struct CwdGuard {
    std::filesystem::path saved = std::filesystem::current_path();
    ~CwdGuard() { std::filesystem::current_path(saved); }
};

TEST(HostLookup, FindsNamesAsDosDoes) {
    TempDir t;
    t.write("data.bin", "lower");
    t.write("DATA.BIN", "upper");
    t.write("Data.Bin", "mixed");
    t.write("Dir/Inner.Txt", "inner");
    t.write("Foo.Zip", "zip");
    t.write("SUB/only-upper", "U");
    t.write("sub/X", "x");
    t.write("sub/only-lower", "L");
    HostMachine h;
    struct Case {
        std::string name;  // relative to the scratch directory
        std::string want;
    } cases[] = {
        {"data.bin", "lower"},              // an exact match wins
        {"DATA.BIN", "upper"},
        {"Data.Bin", "mixed"},
        {"dAtA.bIn", "upper"},              // else the first in byte order
        {"FOO.ZIP", "zip"},
        {"foo.zip", "zip"},
        {"DIR\\INNER.TXT", "inner"},        // every component, either separator
        {"dir/inner.txt", "inner"},
        {"dIR\\\\inNER.txt", "inner"},      // empty components are skipped
        {"DIR\\..\\dir\\.\\INNER.TXT", "inner"},
        {"Sub/ONLY-UPPER", "U"},            // Sub -> SUB (sorts before sub)
        {"sub\\x", "x"},                    // sub is exact: its X is found
        {"SUB\\X", "error 2"},              // SUB is exact, and holds no X
        {"Sub/only-lower", "error 2"},      // Sub -> SUB, which holds no such file
        {"NOPE.ZIP", "error 2"},
        {"NODIR\\FOO.ZIP", "error 3"},
        {"FOO.ZIP\\X", "error 3"},          // a file used as a directory
        {"foo.zip/", "error 3"},
        {"DIR", "error 5"},                 // a directory does not open
        {"dir\\", "error 5"},
        {".", "error 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.slurp(t.path() + "\\" + c.name), c.want);
    }

    // Relative names start from the current directory.
    CwdGuard cwd;
    std::filesystem::current_path(t / "Dir");
    EXPECT_EQ(h.slurp("inner.TXT"), "inner");
    EXPECT_EQ(h.slurp("..\\FOO.ZIP"), "zip");
    EXPECT_EQ(h.slurp("..\\dir\\INNER.txt"), "inner");
    EXPECT_EQ(h.slurp("missing"), "error 2");
}

// With exact names on, a name is the Linux path it is: "\\" is a byte of a
// name, letter case counts, and a registered spelling changes nothing.
TEST(HostLookup, ExactNamesAreLinuxPaths) {
    TempDir t;
    t.write("data.bin", "lower");
    t.write("DATA.BIN", "upper");
    t.write("UPPER.ARJ", "only upper");
    t.write("back\\slash.zip", "backslash");
    t.write("Dir/Inner.Txt", "inner");
    HostMachine h;
    h.files->preferSpelling(t.path() + "/upper.arj");
    struct Case {
        std::string name;  // relative to the scratch directory
        std::string exact, dos;
    } cases[] = {
        {"data.bin", "lower", "lower"},
        {"DATA.BIN", "upper", "upper"},
        {"Data.Bin", "error 2", "upper"},
        {"upper.arj", "error 2", "only upper"},
        {"back\\slash.zip", "backslash", "error 3"},
        {"Dir/Inner.Txt", "inner", "inner"},
        {"Dir\\Inner.Txt", "error 2", "inner"},
        {"dir/Inner.Txt", "error 3", "inner"},  // a folder on the way is missing
        {"Dir/inner.txt", "error 2", "inner"},
        {"data.bin/", "error 3", "error 3"},
        {"data.bin/x", "error 3", "error 3"},
        {"Dir", "error 5", "error 5"},
        {"Dir/.", "error 5", "error 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const pc::ExactNames exact(h.m.dos());
            EXPECT_EQ(h.slurp(t.path() + "/" + c.name), c.exact);
        }
        EXPECT_EQ(h.slurp(t.path() + "/" + c.name), c.dos);
    }
    CwdGuard cwd;
    std::filesystem::current_path(t.path());
    const pc::ExactNames exact(h.m.dos());
    EXPECT_EQ(h.slurp("missing"), "error 2");
    EXPECT_EQ(h.slurp("nodir/missing"), "error 3");
    EXPECT_EQ(h.slurp("./Dir//Inner.Txt"), "inner");
}

// A spelling the program registered (the name as the user typed it) is tried
// before the name as it reaches the host, which a routine may have upper-cased.
TEST(HostLookup, TypedSpellingWinsOverOtherCases) {
    TempDir t;
    t.write("r.zip", "r");
    t.write("R.zip", "R");
    t.write("b.ZIP", "b.ZIP");
    t.write("b.zip", "b.zip");
    t.write("B.Zip", "B.Zip");
    t.write("rb.zip", "rb");
    t.write("RB.zip", "RB");
    t.write("Q.ZIP", "Q");
    t.write("Dir/r.zip", "Dir/r");
    t.write("Dir/R.zip", "Dir/R");
    struct Case {
        std::string typed;  // registered spelling; empty: none
        std::string name;   // as the host is asked for it
        std::string want;
    } cases[] = {
        {"", "R.ZIP", "R"},                // no spelling: the first in byte order
        {"r.zip", "R.ZIP", "r"},           // the typed spelling wins
        {"R.zip", "R.ZIP", "R"},
        {"R.ZIP", "R.ZIP", "R"},           // typed as the host is asked: the usual rule
        {"r.zip", "r.zip", "r"},
        {"r", "R.ZIP", "r"},               // an appended extension: as given, then lower-cased
        {"", "B.ZIP", "B.Zip"},
        {"b", "B.ZIP", "b.ZIP"},
        {"B", "B.ZIP", "B.Zip"},           // neither B.ZIP nor B.zip: byte order decides
        {"r", "RB.ZIP", "RB"},             // "B.ZIP" is no extension of "r"
        {"other.zip", "R.ZIP", "R"},       // a spelling of another name changes nothing
        {"q.zip", "Q.ZIP", "Q"},           // the typed spelling is not on disk
        {"q", "Q.ZIP", "Q"},
        {"dir/r.zip", "DIR/R.ZIP", "Dir/r"},   // each component in the typed spelling, then searched
        {"dir\\r.zip", "DIR\\R.ZIP", "Dir/r"},
        {"dir/R.zip", "DIR\\R.ZIP", "Dir/R"},
        {"dir/r", "DIR/R.ZIP", "Dir/r"},
        {"dir/r.zip", "DIR/R.ZIP/", "error 3"},  // a trailing separator is no extension
        {"r.zi", "R.ZIP", "R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "typed [" << c.typed << "], asked for [" << c.name << "]");
        HostMachine h;
        if (!c.typed.empty()) h.files->preferSpelling(t.path() + "/" + c.typed);
        EXPECT_EQ(h.slurp(t.path() + "/" + c.name), c.want);
    }

    // Relative names, and the longest of several spellings that fit.
    CwdGuard cwd;
    std::filesystem::current_path(t.path());
    HostMachine h;
    h.files->preferSpelling("R");
    h.files->preferSpelling("r.zip");
    h.files->preferSpelling("b");
    EXPECT_EQ(h.slurp("R.ZIP"), "r");
    EXPECT_EQ(h.slurp("B.ZIP"), "b.ZIP");
    EXPECT_EQ(h.slurp("RB.ZIP"), "RB");
}

TEST(HostLookup, OnlyRegularFilesOpenAndNothingBlocks) {
    TempDir t;
    ASSERT_EQ(mkfifo((t / "F.ZIP").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = t / "S.ZIP";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    t.mkdir("X.ZIP");
    ASSERT_EQ(symlink("X.ZIP", (t / "LINK.ZIP").c_str()), 0);

    HostMachine h;
    alarm(20);  // a hang here is a failure, not a stuck suite
    for (const char* name : {"f.zip", "F.ZIP", "s.zip", "x.zip", "LINK.ZIP"}) {
        SCOPED_TRACE(name);
        pc::DosOutcome r = h.open(t.path() + "/" + name);
        EXPECT_TRUE(r.failed());
        EXPECT_EQ(r.error, pc::DosError::accessDenied);
        r = h.open(t.path() + "/" + name, 0x22);  // read and write: same answer
        EXPECT_EQ(r.error, pc::DosError::accessDenied);
    }
    pc::DosOutcome r = h.open("/dev/null");
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.error, pc::DosError::accessDenied);
    alarm(0);
    close(sock);
}

TEST(HostLookup, LongPathsOpen) {
    TempDir t;
    HostMachine h;
    EXPECT_EQ(h.m.dos().maxPathLength(), PATH_MAX - 1);
    std::string rel;
    for (int i = 0; i < 6; ++i) rel += std::string(60, char('a' + i)) + "/";
    rel += "Long.Name";
    std::string full = t.write(rel, "deep");
    ASSERT_GT(full.size(), 380u);

    std::string dosName = t.path() + "\\";
    for (char c : rel) dosName += c == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(h.slurp(full), "deep");
    EXPECT_EQ(h.slurp(dosName), "deep");
    // A 100-byte name (beyond the 79 bytes of DOS's own names) opens too.
    std::string mid = t.write(std::string(100, 'm'), "mid");
    EXPECT_EQ(h.slurp(mid), "mid");
}

TEST(HostLookup, TooManyOpenFilesIsError4) {
    TempDir t;
    std::string file = t.write("A", "a");
    HostMachine h;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowestFree + 8);  // room for a few more descriptors
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<uint16_t> handles;
    pc::DosOutcome r;
    for (int i = 0; i < 200; ++i) {
        r = h.open(file);
        if (r.failed()) break;
        handles.push_back(uint16_t(r.value));
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(handles.empty());
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.error, pc::DosError::tooManyOpenFiles);
    for (uint16_t handle : handles) EXPECT_FALSE(h.m.dos().close(handle).failed());
    EXPECT_FALSE(h.open(file).failed());
}

// A user without rights to a file (the tests may run as root, whom file modes
// do not stop): a child drops to an unprivileged user and reports the error.
TEST(HostLookup, NoPermissionIsError5) {
    TempDir t;
    std::string secret = t.write("SECRET.DAT", "s");
    t.write("closed/INSIDE.DAT", "i");
    chmod(t.path().c_str(), 0755);
    chmod(secret.c_str(), 0600);
    chmod((t / "closed").c_str(), 0700);
    std::fflush(nullptr);
    auto childResult = [&](const std::string& name) {
        pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
            HostMachine h;
            pc::DosOutcome r = h.open(name);
            _exit(int(r.error));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const int denied = int(pc::DosError::accessDenied);
    EXPECT_EQ(childResult(secret), denied);
    EXPECT_EQ(childResult(t.path() + "\\secret.dat"), denied);
    EXPECT_EQ(childResult(t.path() + "/closed/INSIDE.DAT"), denied);
    EXPECT_EQ(childResult(t.path() + "/CLOSED/inside.dat"), denied);
}

// A directory that may be entered but not listed (mode 0711): its files open
// by their own spelling, typed by the user, though no search can find them.
TEST(HostLookup, TypedSpellingOpensFilesInUnlistableDirectories) {
    TempDir t;
    t.write("hidden/r.zip", "r");
    t.write("hidden/b.ZIP", "b");
    chmod(t.path().c_str(), 0755);
    chmod((t / "hidden").c_str(), 0711);
    chmod((t / "hidden/r.zip").c_str(), 0644);
    chmod((t / "hidden/b.ZIP").c_str(), 0644);
    std::fflush(nullptr);
    // Root is not stopped by directory modes: a child drops to an unprivileged
    // user and reports what it read (0: the file's bytes, else the DOS error).
    auto childRead = [&](const std::string& typed, const std::string& name, const std::string& want) {
        pid_t pid = fork();
        if (pid == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
            HostMachine h;
            if (!typed.empty()) h.files->preferSpelling(t.path() + typed);
            pc::DosOutcome r = h.open(t.path() + name);
            if (r.failed()) _exit(int(r.error));
            std::vector<uint8_t> buf(16);
            pc::DosOutcome rr = h.m.dos().read(uint16_t(r.value), buf);
            _exit(!rr.failed() && std::string(buf.begin(), buf.begin() + rr.value) == want ? 0 : 101);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childRead("/hidden/r.zip", "/HIDDEN/R.ZIP", "r"), 0);
    EXPECT_EQ(childRead("/HIDDEN/r.zip", "/HIDDEN/R.ZIP", "r"), 0);  // the directory is listable from its parent
    EXPECT_EQ(childRead("/hidden/r", "/HIDDEN/R.ZIP", "r"), 0);      // an appended extension, lower-cased
    EXPECT_EQ(childRead("/hidden/b", "/HIDDEN/B.ZIP", "b"), 0);      // an appended extension as given
    EXPECT_EQ(childRead("", "/hidden/r.zip", "r"), 0);               // spelled as on disk needs no search
    // Without the typed spelling the directory would have to be listed.
    EXPECT_EQ(childRead("", "/HIDDEN/R.ZIP", "r"), int(pc::DosError::accessDenied));
    EXPECT_EQ(childRead("/hidden/q", "/HIDDEN/Q.ZIP", ""), int(pc::DosError::accessDenied));
}

}  // namespace
