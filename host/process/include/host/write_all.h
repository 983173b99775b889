// Writing all of a stretch of bytes through a write() that may take fewer.
//
// Every place the host backends write to a descriptor goes through writeAll:
// standard output and error, a host file (through pwrite()), the terminal,
// its byte counter, and the signal handlers that give the terminal back.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace host {

struct WriteAllResult {
    std::size_t written = 0;  // the bytes that went out
    int error = 0;            // the errno that stopped it; 0 when all went out
};

// Writes the `size` bytes at `data` through `write(from, n)`, which behaves as
// write() does: it gives the bytes it took, or -1 with errno set. Goes on
// after a short write and after EINTR. After EAGAIN (or EWOULDBLOCK) it asks
// `waitReady()`: true goes on, false stops with that errno. A write that takes
// nothing stops with `nothingTaken` as the error.
//
// It calls nothing but the two callables and reads errno: given
// async-signal-safe callables (write() itself, a waitReady that only returns),
// it is async-signal-safe too.
template <class Write, class WaitReady>
WriteAllResult writeAll(const uint8_t* data, std::size_t size, Write&& write, WaitReady&& waitReady,
                        int nothingTaken = EIO) {
    WriteAllResult result;
    while (result.written < size) {
        const ssize_t n = write(data + result.written, size - result.written);
        if (n > 0) {
            result.written += std::size_t(n);
            continue;
        }
        if (n == 0) {
            result.error = nothingTaken;
            break;
        }
        const int err = errno;  // kept: waitReady() may change errno
        if (err == EINTR) continue;
        if ((err == EAGAIN || err == EWOULDBLOCK) && waitReady()) continue;
        result.error = err;
        break;
    }
    return result;
}

// The same to a descriptor with write() itself, stopping at EAGAIN.
// Async-signal-safe.
inline WriteAllResult writeAll(int fd, const void* data, std::size_t size) {
    return writeAll(
        static_cast<const uint8_t*>(data), size, [fd](const uint8_t* from, std::size_t n) { return ::write(fd, from, n); },
        [] { return false; });
}

}  // namespace host
