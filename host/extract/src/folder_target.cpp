#include "host/extract.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// The temporary files being written, for a signal handler to remove: a
// slot for each thread that writes one, holding its folder's handle and its
// name. A slot is `creating` from just before the file is made until the
// handle is back, `armed` while the file is there under that name.
enum : int { idle = 0, creating = 1, armed = 2 };
struct Slot {
    std::atomic<int> state{idle};
    std::atomic<bool> taken{false};
    int folder = -1;
    char name[64] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
constexpr std::size_t kSlots = 1040;  // more threads than pcls ever starts
Slot slots[kSlots];
std::atomic<bool> dying{false};

// The calling thread's slot, given back when the thread ends.
struct SlotClaim {
    Slot* slot = nullptr;
    ~SlotClaim() {
        if (!slot) return;
        slot->state = idle;
        slot->taken = false;
    }
};
thread_local SlotClaim claim;

Slot* mySlot() {
    if (!claim.slot) {
        for (Slot& s : slots) {
            if (!s.taken.exchange(true)) {
                claim.slot = &s;
                break;
            }
        }
    }
    return claim.slot;
}

// Marks the file about to be made; false when the process is being ended
// by a signal (nothing may be made then).
bool arm(int folder, const std::string& name) {
    Slot* s = mySlot();
    if (!s) return !dying;
    s->state = idle;
    s->folder = folder;
    std::memcpy(s->name, name.c_str(), name.size() + 1);
    s->state = creating;
    if (dying) {
        s->state = idle;
        return false;
    }
    return true;
}

void made(bool ok) {
    if (Slot* s = claim.slot) s->state = ok ? armed : idle;
}

void disarm(int folder, std::string_view name) {
    Slot* s = claim.slot;
    if (s && s->state == armed && s->folder == folder && name == s->name) s->state = idle;
}

extern "C" void removeTemporaryAndDie(int signal) {
    dying = true;
    // A thread that is making its file is waited for (briefly: this may be
    // that thread); one that sees `dying` first makes none.
    for (Slot& s : slots) {
        for (long spin = 0; s.state == creating && spin < (1L << 24); ++spin) {
        }
        if (s.state == armed) unlinkat(s.folder, s.name, 0);
    }
    // SA_RESETHAND put the default action back: the signal, pending until
    // the handler returns, then ends the process.
    raise(signal);
}

struct timespec toTimespec(const pcr::modern::FileStamp& stamp) {
    struct timespec t {};
    t.tv_sec = time_t(stamp.seconds);
    t.tv_nsec = long(stamp.nanos % 1000000000u);
    return t;
}

}  // namespace

std::unique_ptr<FolderTarget> FolderTarget::open(const std::string& folder, std::error_code& error,
                                                 std::string_view prefix) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return nullptr;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    error.clear();
    return std::unique_ptr<FolderTarget>(new FolderTarget(fd, unsigned(mask), prefix));
}

FolderTarget::FolderTarget(int root, unsigned umask, std::string_view prefix)
    : root_(root), fileMode_(0666u & ~umask), prefix_(prefix.substr(0, 40)), pid_(unsigned(getpid())) {}

FolderTarget::~FolderTarget() { ::close(root_); }

FolderTarget::Handle FolderTarget::openFolder(Handle parent, std::string_view name, std::error_code& error) {
    const int fd = ::openat(parent, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        error.clear();
        return fd;
    }
    error = errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : lastError();
    return -1;
}

void FolderTarget::closeFolder(Handle folder) {
    if (folder != root_ && folder >= 0) ::close(folder);
}

void FolderTarget::makeFolder(Handle parent, std::string_view name, std::error_code& error) {
    if (::mkdirat(parent, std::string(name).c_str(), 0777) == 0) {
        error.clear();
    } else {
        error = lastError();
    }
}

bool FolderTarget::exists(Handle parent, std::string_view name, bool& folder) {
    struct stat st {};
    if (::fstatat(parent, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    folder = S_ISDIR(st.st_mode);
    return true;
}

void FolderTarget::remove(Handle parent, std::string_view name, std::error_code& error) {
    if (::unlinkat(parent, std::string(name).c_str(), 0) == 0) {
        error.clear();
    } else {
        error = lastError();
    }
    disarm(parent, name);  // only now: a signal before the unlink still removes it
}

FolderTarget::Handle FolderTarget::createTemporary(Handle parent, std::string& name, std::error_code& error) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t x = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(pid_) << 32 ^ ++counter_;
        name = prefix_;
        for (int i = 0; i < 6; ++i) {
            name += kLetters[x % (sizeof kLetters - 1)];
            x /= sizeof kLetters - 1;
        }
        // Known before it exists, so that no moment leaves it behind.
        if (!arm(parent, name)) {
            error = std::make_error_code(std::errc::interrupted);
            return -1;
        }
        const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made(fd >= 0);
        if (fd >= 0) {
            error.clear();
            return fd;
        }
        const int why = errno;
        if (why != EEXIST) {
            error = {why, std::generic_category()};
            return -1;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return -1;
}

void FolderTarget::write(Handle file, const char* bytes, std::size_t n, std::error_code& error) {
    while (n > 0) {
        const ssize_t done = ::write(file, bytes, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            error = lastError();
            return;
        }
        bytes += done;
        n -= std::size_t(done);
    }
    error.clear();
}

void FolderTarget::setStamp(Handle file, const pcr::modern::FileStamp& stamp, std::error_code& error) {
    // A folder without a stored mode keeps its own; a file gets the default.
    struct stat st {};
    if (!stamp.mode && ::fstat(file, &st) != 0) {
        error = lastError();
        return;
    }
    const struct timespec times[2] = {toTimespec(stamp), toTimespec(stamp)};
    if (::futimens(file, times) != 0) {
        error = lastError();
        return;
    }
    // Never set-user-ID, set-group-ID or sticky.
    if (stamp.mode || !S_ISDIR(st.st_mode)) {
        const mode_t mode = mode_t(stamp.mode ? *stamp.mode & 0777 : fileMode_);
        if (::fchmod(file, mode) != 0) {
            error = lastError();
            return;
        }
    }
    error.clear();
}

void FolderTarget::closeFile(Handle file, std::error_code& error) {
    if (::close(file) != 0 && errno != EINTR) {
        error = lastError();
    } else {
        error.clear();
    }
}

void FolderTarget::rename(Handle parent, std::string_view from, std::string_view to, bool replace,
                          std::error_code& error) {
    const std::string source(from), place(to);
    int done = -1;
    if (replace) {
        done = ::renameat(parent, source.c_str(), parent, place.c_str());
    } else {
        done = ::renameat2(parent, source.c_str(), parent, place.c_str(), RENAME_NOREPLACE);
        if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without it: a hard link fails alike where the
            // name is taken.
            done = ::linkat(parent, source.c_str(), parent, place.c_str(), 0);
            if (done == 0) ::unlinkat(parent, source.c_str(), 0);
        }
    }
    if (done != 0) {
        error = lastError();
        return;
    }
    disarm(parent, from);
    error.clear();
}

void FolderTarget::makeLink(Handle parent, std::string_view name, std::string_view target, std::error_code& error) {
    if (::symlinkat(std::string(target).c_str(), parent, std::string(name).c_str()) == 0) {
        error.clear();
    } else {
        error = lastError();
    }
}

void FolderTarget::setLinkTime(Handle parent, std::string_view name, const pcr::modern::FileStamp& stamp,
                               std::error_code& error) {
    const struct timespec times[2] = {toTimespec(stamp), toTimespec(stamp)};
    if (::utimensat(parent, std::string(name).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
        error.clear();
    } else {
        error = lastError();
    }
}

void removeTemporaryOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = int(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the program started stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace host
