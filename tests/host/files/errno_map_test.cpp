// What a failed system call is to DOS: errno on the way to a file, as the
// error an open gives back.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/host_machine.h"
#include "support/temp_dir.h"

namespace {

using support::HostMachine;
using support::TempDir;

// System calls that fail with a chosen errno.
struct FailingOpen : host::Posix {
    int openErr = 0, statErr = 0, listErr = 0;
    int open(const char* path, int flags) override {
        if (openErr) return errno = openErr, -1;
        return Posix::open(path, flags);
    }
    int stat(const char* path, struct ::stat* st) override {
        if (statErr) return errno = statErr, -1;
        return Posix::stat(path, st);
    }
    int listDirectory(const char* path, std::vector<std::string>& names) override {
        if (listErr) return listErr;
        return Posix::listDirectory(path, names);
    }
};

TEST(ErrnoMap, ErrnoBecomesDosError) {
    TempDir t;
    std::string file = t.write("A.DAT", "a");
    auto sys = std::make_shared<FailingOpen>();
    HostMachine h(sys);
    struct Case {
        int FailingOpen::*call;
        int err;
        std::string name;
        pc::DosError want;
    } cases[] = {
        {&FailingOpen::openErr, EACCES, file, pc::DosError::accessDenied},
        {&FailingOpen::openErr, EPERM, file, pc::DosError::accessDenied},
        {&FailingOpen::openErr, EROFS, file, pc::DosError::accessDenied},
        {&FailingOpen::openErr, EMFILE, file, pc::DosError::tooManyOpenFiles},
        {&FailingOpen::openErr, ENFILE, file, pc::DosError::tooManyOpenFiles},
        {&FailingOpen::openErr, ENOMEM, file, pc::DosError::insufficientMemory},
        {&FailingOpen::openErr, ENOENT, file, pc::DosError::fileNotFound},  // gone after the lookup
        {&FailingOpen::openErr, EINVAL, file, pc::DosError::generalFailure},
        // A device failure is a critical error; DOS's own handler answers "fail".
        {&FailingOpen::openErr, EIO, file, pc::DosError::failOnInt24},
        {&FailingOpen::statErr, EACCES, file, pc::DosError::accessDenied},
        {&FailingOpen::statErr, ELOOP, file, pc::DosError::pathNotFound},
        {&FailingOpen::statErr, ENAMETOOLONG, file, pc::DosError::pathNotFound},
        {&FailingOpen::listErr, EACCES, t.path() + "/a.dat", pc::DosError::accessDenied},
        {&FailingOpen::listErr, EIO, t.path() + "/a.dat", pc::DosError::failOnInt24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.err << " on " << c.name);
        sys->openErr = sys->statErr = sys->listErr = 0;
        (*sys).*c.call = c.err;
        pc::DosOutcome r = h.open(c.name);
        EXPECT_TRUE(r.failed());
        EXPECT_EQ(r.error, c.want);
    }
}

}  // namespace
