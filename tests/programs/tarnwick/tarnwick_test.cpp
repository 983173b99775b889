// Runs the built tarnwick binary on real archives and compares its standard
// output byte for byte.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using support::fixtures;
using support::fixturesWith;
using support::readFile;

constexpr int kTimeoutMs = 10000;

struct Result {
    std::string out;
    int exitCode = -1;
    bool timedOut = false;
};

enum class Output { Pipe, Terminal };

// Runs tarnwick with `args` in `dir`. As `uid` (when not -1) it runs with that
// user and group id and no supplementary groups.
Result run(const std::vector<std::string>& args, const fs::path& dir, Output output = Output::Pipe, int uid = -1) {
    int readEnd = -1;
    pid_t pid = -1;
    if (output == Output::Pipe) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        } else {
            close(fds[1]);
            readEnd = fds[0];
        }
    } else {
        struct termios raw {};
        cfmakeraw(&raw);
        pid = forkpty(&readEnd, nullptr, &raw, nullptr);
    }
    if (pid < 0) return {};
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (uid != -1 && (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(125);
        std::vector<char*> argv{const_cast<char*>(TARNWICK_PATH)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARNWICK_PATH, argv.data());
        _exit(127);
    }

    Result r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd p {readEnd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        ssize_t n = read(readEnd, buf, sizeof buf);
        if (n <= 0) break;  // end of the pipe, or EIO once the terminal's other side is closed
        r.out.append(buf, size_t(n));
    }
    close(readEnd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

const std::string kUnable = "Unable to open specified archive.\r\n";
const std::string kPlease = "Please specify the name of an archive.\r\n";
const std::string kSampleListing = "A.TXT           B.TXT           LONGNAME.DOC    ";

// A scratch directory for one test, removed afterwards.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string templ = (fs::temp_directory_path() / "tarnwick-XXXXXX").string();
        dir = mkdtemp(templ.data());
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void copy(const std::string& fixture, const std::string& as) {
        fs::copy_file(fixtures() / fixture, dir / as);
        fs::permissions(dir / as, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);
    }
};

// Each archive of `origin` with a listing beside it (X.listing.txt): tarnwick
// lists it byte for byte so. `count` archives have one.
void expectListings(const std::string& origin, size_t count) {
    const std::vector<std::string> archives = fixturesWith(origin, "listing");
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        Result r = run({archive}, fixtures() / origin);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, readFile(fixtures() / origin / (archive + ".listing.txt")));
    }
    EXPECT_EQ(archives.size(), count);
}

// The samples and the archives of today's archivers.
TEST(Tarnwick, ListsArchivesMadeByTheArchiversExactly) { expectListings("made", 22); }

// PAK and ZOO archives, headers laid out as other archivers lay them out, and
// damaged archives.
TEST(Tarnwick, ListsHandBuiltArchivesExactly) { expectListings("handbuilt", 7); }

// Archives from other tools' test suites and self-extracting archives, each
// beside the names that the peers of its format list (X.peers.txt; the README
// of each folder): tarnwick lists those names, cut into 16-column fields, and
// refuses what the peers refuse.
TEST(Tarnwick, ListsRealWorldArchivesAsThePeersDo) {
    size_t tried = 0;
    for (const char* origin : {"real", "sfx"}) {
        const fs::path folder = fixtures() / origin;
        for (const std::string& archive : fixturesWith(origin, "peers")) {
            SCOPED_TRACE(archive);
            std::istringstream names(readFile(folder / (archive + ".peers.txt")));
            std::string expected;
            for (std::string name; std::getline(names, name);) {
                // As the lister writes a name: its first 12 bytes in a 16-column field.
                expected += name.substr(0, 12);
                expected.append(16 - std::min<size_t>(name.size(), 12), ' ');
            }
            if (expected.empty()) expected = kUnable;
            Result r = run({archive}, folder);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, expected);
            ++tried;
        }
    }
    EXPECT_EQ(tried, 18u);
}

// Programs that hold no archive, named as programs, are refused: a static
// program built here, the system's ls and shell, and tarnwick itself.
TEST(Tarnwick, RefusesProgramsThatHoldNoArchive) {
    Scratch s;
    size_t tried = 0;
    for (const char* program : {PLAIN_PROGRAM_PATH, "/bin/ls", "/bin/sh", TARNWICK_PATH}) {
        if (!fs::exists(program)) continue;
        for (const char* as : {"PROG.EXE", "prog.com"}) {
            SCOPED_TRACE(testing::Message() << program << " as " << as);
            fs::copy_file(program, s.dir / as, fs::copy_options::overwrite_existing);
            Result r = run({as}, s.dir);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, kUnable);
            ++tried;
        }
    }
    EXPECT_GE(tried, 6u);  // the static program and tarnwick are always there
}

TEST(Tarnwick, CommandTailAndFileCases) {
    Scratch s;
    s.copy("made/sample.zip", "sample.zip");
    s.copy("made/sample.arj", "Other.Arj");
    const fs::path deep = s.dir / std::string(100, 'd') / "Deeper";
    fs::create_directories(deep);
    fs::copy_file(fixtures() / "made/sample.arc", deep / "sample.arc");
    fs::create_directory(s.dir / "X.ZIP");
    fs::create_directory(s.dir / "v1.0");
    fs::copy_file(fixtures() / "made/sample.zip", s.dir / "v1.0" / "sample.zip");
    ASSERT_EQ(mkfifo((s.dir / "F.ZIP").c_str(), 0644), 0);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, kPlease},
        {{"  \t ", "\t"}, kPlease},
        {{"sample"}, kSampleListing},          // extension search, any letter case on disk
        {{"SAMPLE.ZIP"}, kSampleListing},
        {{"./sample"}, kSampleListing},         // a dot in a folder's name does not stop the search
        {{"v1.0/sample"}, kSampleListing},
        {{"../" + s.dir.filename().string() + "/v1.0/Sample"}, kSampleListing},
        {{"  other  "}, kSampleListing},        // blanks around the name are trimmed
        {{"\tsample.zip"}, kSampleListing},     // leading tabs too
        {{"sample.zip\t"}, kUnable},            // a trailing tab is part of the name
        {{"sample.zip", "B"}, kUnable},         // two words are one name
        {{"missing.zip"}, kUnable},
        {{"X.ZIP"}, kUnable},                   // a directory
        {{"F.ZIP"}, kUnable},                   // a FIFO: refused at once, nothing blocks
        {{"sample.exe"}, kUnable},
        {{(deep / "SAMPLE.ARC").string()}, kSampleListing},  // a path far longer than 79 bytes
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        Result r = run(c.args, s.dir);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// A name longer than the host takes is refused whole: cut to the host's limit
// it would name another archive.
TEST(Tarnwick, NameTooLongForTheHostIsRefused) {
    Scratch s;
    s.copy("made/sample.zip", "sample.zip");
    // "./././.../sample.zip", PATH_MAX - 1 bytes long.
    const size_t limit = PATH_MAX - 1;
    const std::string file = "sample.zip";
    std::string atLimit;
    while (atLimit.size() + 2 + file.size() <= limit) atLimit += "./";
    atLimit.append(limit - atLimit.size() - file.size(), '/');
    atLimit += file;
    ASSERT_EQ(atLimit.size(), limit);

    Result r = run({atLimit}, s.dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kSampleListing) << "a name of exactly the limit opens";
    r = run({atLimit + "/other.zip"}, s.dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUnable);
}

// The archive named as the user typed it is the one listed, though the reader
// upper-cases the name and other files differ from it only in letter case.
TEST(Tarnwick, NameAsTypedWins) {
    const std::string truncatedListing = "A.TXT           B.TXT           ";
    Scratch s;
    s.copy("made/sample.zip", "r.zip");
    s.copy("handbuilt/truncated.zip", "R.zip");
    struct Case {
        std::string name;
        std::string out;
    } cases[] = {
        {"r.zip", kSampleListing},
        {"R.zip", truncatedListing},
        {"r", kSampleListing},  // the extension that the reader appends is tried lower-cased too
        {"R", truncatedListing},
        {"R.ZIP", truncatedListing},  // neither is spelled so: the first in byte order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run({c.name}, s.dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
    }

    // A directory that may be entered but not listed. Directory modes do not
    // stop root: run as an unprivileged user then.
    fs::create_directory(s.dir / "dir");
    s.copy("made/sample.zip", "dir/r.zip");
    fs::permissions(s.dir / "dir", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const int uid = geteuid() == 0 ? 65534 : -1;
    for (const char* name : {"dir/r.zip", "dir/r", "DIR/r.zip"}) {
        SCOPED_TRACE(name);
        Result r = run({name}, s.dir, Output::Pipe, uid);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, kSampleListing);
    }
}

TEST(Tarnwick, UnreadableArchive) {
    Scratch s;
    s.copy("made/sample.zip", "sample.zip");
    s.copy("made/sample.zip", "locked.zip");
    fs::permissions(s.dir / "locked.zip", fs::perms::none);
    // Permissions do not stop root: run as an unprivileged user then.
    const int uid = geteuid() == 0 ? 65534 : -1;
    Result readable = run({"sample.zip"}, s.dir, Output::Pipe, uid);
    EXPECT_EQ(readable.exitCode, 0);
    EXPECT_EQ(readable.out, kSampleListing);
    Result locked = run({"locked.zip"}, s.dir, Output::Pipe, uid);
    EXPECT_EQ(locked.exitCode, 0);
    EXPECT_EQ(locked.out, kUnable);
}

TEST(Tarnwick, NameBytesShowAsGlyphsOnATerminal) {
    Result r = run({"control.zip"}, fixtures() / "made", Output::Terminal);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    // ESC shows as a left arrow and E9h as a capital theta, one column each.
    EXPECT_EQ(r.out, "e\u2190[31mx         caf\u0398            ");
    EXPECT_EQ(run({"sample.zip"}, fixtures() / "made", Output::Terminal).out, kSampleListing);
}

}  // namespace
