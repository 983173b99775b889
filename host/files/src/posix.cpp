#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "host/files.h"

namespace host {

int Posix::open(const char* path, int flags) { return ::open(path, flags); }
int Posix::close(int fd) { return ::close(fd); }
int Posix::stat(const char* path, struct ::stat* st) { return ::stat(path, st); }
int Posix::lstat(const char* path, struct ::stat* st) { return ::lstat(path, st); }
int Posix::fstat(int fd, struct ::stat* st) { return ::fstat(fd, st); }
[[gnu::hot]] ssize_t Posix::pread(int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }
ssize_t Posix::pwrite(int fd, const void* buf, size_t n, off_t offset) { return ::pwrite(fd, buf, n, offset); }
ssize_t Posix::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
[[gnu::hot]] ssize_t Posix::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
bool Posix::isTerminal(int fd) { return ::isatty(fd) == 1; }
int Posix::fadvise(int fd, off_t offset, off_t length, int advice) {
    return ::posix_fadvise(fd, offset, length, advice);
}
int Posix::cached(int fd, uint64_t offset) {
    char byte;
    struct iovec one{&byte, 1};
    for (;;) {
        const ssize_t r = ::preadv2(fd, &one, 1, off_t(offset), RWF_NOWAIT);
        if (r >= 0) return 1;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

void Posix::waitReady(int fd, bool forOutput) {
    struct pollfd p{fd, short(forOutput ? POLLOUT : POLLIN), 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

int Posix::listDirectory(const char* path, std::vector<std::string>& names) {
    DIR* d = ::opendir(path);
    if (!d) return errno;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    return err;
}

std::shared_ptr<Posix> Posix::system() {
    static std::shared_ptr<Posix> sys = std::make_shared<Posix>();
    return sys;
}

}  // namespace host
