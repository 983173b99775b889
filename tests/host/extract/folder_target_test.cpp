// The real folder under extraction: links never followed, nothing replaced
// unless asked, permission bits alone, no temporary file left by a signal.
#include "host/extract.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Set by a test: the next unlinkat raises this signal first, as one that
// comes just before the file is removed. (The test program's unlinkat stands
// in for the C library's.)
volatile sig_atomic_t signalBeforeUnlink = 0;

extern "C" int unlinkat(int folder, const char* name, int flags) {
    if (const int signal = signalBeforeUnlink) {
        signalBeforeUnlink = 0;
        raise(signal);
    }
    return int(syscall(SYS_unlinkat, folder, name, flags));
}

// Set by a test: the next openat that makes a file exclusively finds its name
// taken (by a file made just before, as another program's might be), and this
// signal comes right after.
volatile sig_atomic_t signalAfterNameTaken = 0;

extern "C" int openat(int folder, const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, unsigned));
        va_end(args);
    }
    const int signal = (flags & O_EXCL) != 0 ? int(signalAfterNameTaken) : 0;
    if (signal != 0) {
        signalAfterNameTaken = 0;
        const int theirs = int(syscall(SYS_openat, folder, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (theirs >= 0 && write(theirs, "theirs", 6) == 6) close(theirs);
    }
    const int fd = int(syscall(SYS_openat, folder, name, flags, mode));
    const int saved = errno;
    if (signal != 0) raise(signal);
    errno = saved;
    return fd;
}

namespace {

namespace fs = std::filesystem;
using pcr::modern::FileStamp;

struct FolderTargetTest : ::testing::Test {
    support::TempDir dir;
    std::unique_ptr<host::FolderTarget> target;
    std::error_code error;

    void SetUp() override {
        fs::create_directory(dir / "in");
        fs::create_directory(dir / "outside");
        target = host::FolderTarget::open(dir / "in", error);
        ASSERT_TRUE(target) << error.message();
    }
    // A file made the way extraction makes one: temporary, then renamed.
    void place(const std::string& name, const std::string& bytes, bool replace) {
        std::string temporary;
        const int file = target->createTemporary(target->root(), temporary, error);
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(temporary.rfind(".extract-", 0), 0u);
        target->write(file, bytes.data(), bytes.size(), error);
        target->closeFile(file, error);
        target->rename(target->root(), temporary, name, replace, error);
        if (error) {
            std::error_code ignored;
            target->remove(target->root(), temporary, ignored);
        }
    }
};

TEST_F(FolderTargetTest, FoldersAreNeverOpenedThroughALink) {
    fs::create_directory_symlink(dir / "outside", dir / "in/link");
    fs::create_directory(dir / "in/real");
    EXPECT_LT(target->openFolder(target->root(), "link", error), 0);
    EXPECT_EQ(error, std::errc::not_a_directory);
    EXPECT_LT(target->openFolder(target->root(), "missing", error), 0);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    const int real = target->openFolder(target->root(), "real", error);
    EXPECT_GE(real, 0);
    target->closeFolder(real);
}

TEST_F(FolderTargetTest, RenameReplacesOnlyWhenAsked) {
    // A link at the place, pointing out: kept without replace, replaced
    // (not followed) with it; the file it points to is never made.
    fs::create_symlink(dir / "outside/victim", dir / "in/f");
    place("f", "new", false);
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_TRUE(fs::is_symlink(dir / "in/f"));
    place("f", "new", true);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::is_symlink(dir / "in/f"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    // Only the placed file is left: no temporary ones.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1);
}

TEST_F(FolderTargetTest, StampsKeepPermissionBitsAlone) {
    struct Case {
        std::optional<uint32_t> mode;
        mode_t want;
    };
    const mode_t mask = umask(022);
    umask(mask);
    for (const Case c : {Case{04755u, 0755}, Case{0640u, 0640}, Case{std::nullopt, mode_t(0666 & ~mask)}}) {
        std::string temporary;
        const int file = target->createTemporary(target->root(), temporary, error);
        ASSERT_FALSE(error);
        struct stat st {};
        ASSERT_EQ(fstat(file, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);  // private while written
        target->setStamp(file, FileStamp{.seconds = 1000000000, .nanos = 5, .mode = c.mode}, error);
        EXPECT_FALSE(error);
        ASSERT_EQ(fstat(file, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        target->closeFile(file, error);
        target->remove(target->root(), temporary, error);
    }
    // A link's time is its own; what it points to keeps its time.
    target->makeLink(target->root(), "l", "../outside/t", error);
    ASSERT_FALSE(error);
    std::ofstream(dir / "outside/t") << "t";
    target->setLinkTime(target->root(), "l", FileStamp{.seconds = 86400, .nanos = 0, .mode = {}}, error);
    EXPECT_FALSE(error);
    struct stat link {
    }, pointed{};
    ASSERT_EQ(lstat((dir / "in/l").c_str(), &link), 0);
    ASSERT_EQ(stat((dir / "outside/t").c_str(), &pointed), 0);
    EXPECT_EQ(link.st_mtim.tv_sec, 86400);
    EXPECT_NE(pointed.st_mtim.tv_sec, 86400);
}

// SIGINT and SIGTERM end the process as they would have, removing the
// temporary file being written, whenever they come: while it is written,
// while it is being removed after a failure, and never the file once it is
// in place.
TEST_F(FolderTargetTest, SignalsLeaveNoTemporaryFile) {
    enum class When { writing, removing, placed };
    struct Case {
        When when;
        int signal;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {When::writing, SIGINT, {}},
        {When::writing, SIGTERM, {}},
        {When::removing, SIGINT, {}},
        {When::removing, SIGTERM, {}},
        {When::placed, SIGTERM, {"placed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.when) * 100 + c.signal);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            host::removeTemporaryOnSignals();
            std::string temporary;
            const int file = target->createTemporary(target->root(), temporary, error);
            if (error) _exit(2);
            target->write(file, "data", 4, error);
            if (c.when == When::writing) raise(c.signal);
            target->closeFile(file, error);
            if (c.when == When::removing) {
                signalBeforeUnlink = c.signal;
                target->remove(target->root(), temporary, error);
            } else {
                target->rename(target->root(), temporary, "placed", false, error);
                raise(c.signal);
            }
            _exit(3);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir / "in")) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.left);
        for (const std::string& name : left) fs::remove(fs::path(dir / "in") / name);
    }
}

// A fresh name that turns out to be taken is another's file: a signal then
// ends the process without removing it.
TEST_F(FolderTargetTest, ASignalNeverRemovesAnotherFile) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::removeTemporaryOnSignals();
        signalAfterNameTaken = SIGTERM;
        std::string temporary;
        target->createTemporary(target->root(), temporary, error);
        _exit(3);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "in")) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u) << "the other file was removed";
    std::ifstream in(fs::path(dir / "in") / left[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
}

TEST(FolderTargetOpenTest, RootMustBeAFolder) {
    support::TempDir dir;
    dir.write("file", "x");
    std::error_code error;
    EXPECT_FALSE(host::FolderTarget::open(dir / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(host::FolderTarget::open(dir / "file", error));
    EXPECT_EQ(error, std::errc::not_a_directory);
}

}  // namespace
