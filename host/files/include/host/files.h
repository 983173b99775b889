// The simulated DOS over the real Linux file system and the process's standard
// streams.
//
// Use. A program calls attachFiles(machine) once, right after building and
// installing its machine and before any file routine; without it DOS has no
// file system and the first open throws std::logic_error. From then on
// standard output is buffered (see Cost below): the DOS exit (function 4Ch,
// machine.dos().exit(code)) writes it out and ends the process with that
// code through std::exit (objects local to main are not destroyed); a
// program that returns from main instead, or writes to the terminal by other
// means meanwhile, calls flushStandardOutput() first. Everything written
// through DOS is bytes: nothing is translated, and line ends are what the
// program writes ("\r\n" as on the PC, or "\n").
//
// Name lookup. A DOS name is looked up as DOS users expect: "\" and "/" both
// separate components; each component matches a directory entry without regard
// to ASCII letter case (bytes 80h and up must match exactly). Where an entry
// matches exactly it wins; among several entries that differ only in case the
// first in byte order is taken. Names starting with a separator are absolute,
// all others are resolved from the process's current directory; "." and ".."
// components work as on Linux. Empty components ("a//b") are skipped. A leading
// "C:" is an ordinary part of a Linux name and is not taken as a drive. A name
// longer than the host takes (maxPathLength(), PATH_MAX - 1 bytes) is refused
// whole with error 3 (path not found): nothing ever shortens it to fit.
//
// The name as the user typed it. Routines may change a name's letter case on
// its way here (the archive reader upper-cases it), so a program registers the
// spellings the user typed (LinuxFileSystem::preferSpelling). A name that
// equals a registered spelling ignoring ASCII case is tried in that spelling
// first; so is a name that is such a spelling followed by an extension that a
// routine appended (".ZIP": a "." and no separator after the spelling), the
// extension first as given and then lower-cased. Only then comes the lookup
// above, which tries each component in these spellings before the name's own
// and before searching the directory. So "r.zip" typed with r.zip and R.zip
// side by side opens r.zip, and a file in a directory that may be entered but
// not listed opens when it is named as it is spelled on disk. Where no
// spelling is registered or none matches, the rule above alone decides.
//
// Exact names. openExact() (what DOS uses while Dos::setExactNames is on)
// takes the name as the Linux path it is: "\" is an ordinary byte, letter case
// counts, no registered spelling is tried and no directory is searched. Only
// the last component's ENOENT is told from a missing folder on the way (file
// not found against path not found). What opens, and the errors, are as below.
//
// What opens. Only regular files (or symbolic links to them) open. The target
// is checked with stat() before it is opened and once more with fstat() on the
// opened descriptor, and it is opened with O_NONBLOCK|O_NOCTTY|O_CLOEXEC, so a
// FIFO, socket or device is never opened for real and nothing ever blocks.
// Open modes: access 0 read, 1 write, 2 read and write (no file is created);
// the sharing bits are accepted and not enforced.
//
// Error mapping (DOS error code, or a critical error raised through the
// interrupt 24h handler):
//   open:  ENOENT on the last component ........................ 2 file not found
//          ENOENT on a directory component, ENOTDIR, ELOOP,
//          ENAMETOOLONG ......................................... 3 path not found
//          EMFILE, ENFILE ....................................... 4 too many open files
//          EACCES, EPERM, EROFS, ETXTBSY, EISDIR, a directory,
//          a FIFO, socket, device or other non-regular file ..... 5 access denied
//          ENOMEM ............................................... 8 insufficient memory
//          EIO, ENXIO, ENODEV, ESTALE, EREMOTEIO, EBADMSG,
//          EUCLEAN .............................. critical error 0Bh (read fault)
//          ENOMEDIUM, ETIMEDOUT .................. critical error 02h (not ready)
//          anything else ........................................ 31 general failure
//   read:  the critical errors above; EBADF 5 (not open for reading);
//          anything else: critical error 0Ch (general failure)
//   write: EIO and the like: critical error 0Ah (write fault); ENOSPC, EFBIG:
//          the count written so far; EPIPE and other failures: error 29
//          (write fault) with nothing written.
//   seek:  a position before 0 or beyond FFFFFFFFh: error 25 (seek error).
//
// Positions. DOS's seek (function 42h) has 32-bit positions: a file positioned
// with it is seen as its first FFFFFFFFh bytes (seeking from the end counts
// from there, reads stop at that offset), and asking for the position fails
// with error 25 once it stands past them. The extended seek (function 7142h)
// has 64-bit positions: a file positioned with it is seen whole, its end
// included, and read on past 4 GiB.
//
// Identity. Function 71A6h gives what fstat() said of the file when it was
// opened: the device as the volume serial, the inode as the file index, the
// size, the modification time in nanoseconds as the last-write time and the
// status change time (st_ctim) in nanoseconds as the change time. A file
// written at the same size with its modification time set back (touch -d)
// still gets a new change time, which no user can set; two changes within
// one tick of the kernel's file clock (a few milliseconds on many systems)
// may share one.
//
// Cost. A file's position lives in user space: seeking (methods 0 and 1) and the
// position query make no system call; seeking from the end makes one fstat().
// Every read of a file is one pread() of what was asked, straight into the
// caller's buffer: any read-ahead is the caller's, so bytes that another
// process changes are seen by the next read. Writes to a file go straight to
// pwrite(). The read-ahead hint (pc::Dos::willRead) first looks for four of
// the hinted stretches, spread over them (each of them, where there are
// fewer), in the page cache (a one-byte preadv2() with RWF_NOWAIT each); where
// all it looked for are there it does nothing more (a warm cache costs those
// calls, four at most), otherwise it hands every stretch to posix_fadvise(POSIX_FADV_WILLNEED), stretches less than 16 KiB
// apart as one, so the disk fetches them side by side. Standard output is collected in a 16 KiB buffer
// (a write larger than that goes straight out, after what was waiting) and
// written with one write() per full buffer, before anything goes to standard
// error or is read from standard input, at DOS function 4Ch and when the handle
// is closed; write() is repeated after a short write, EINTR or EAGAIN. Handles
// 0 to 2 are character devices to DOS: seeking them gives position 0, closing
// them flushes and leaves the process's descriptors open.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace host {

// The system calls the backend makes, one virtual function each, so that a
// test can count them or make them fail. Each behaves as its POSIX namesake:
// -1 (or an error) with errno set on failure.
class Posix {
public:
    virtual ~Posix() = default;

    virtual int open(const char* path, int flags);
    virtual int close(int fd);
    virtual int stat(const char* path, struct ::stat* st);
    virtual int lstat(const char* path, struct ::stat* st);
    virtual int fstat(int fd, struct ::stat* st);
    virtual ssize_t pread(int fd, void* buf, size_t n, off_t offset);
    virtual ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset);
    virtual ssize_t read(int fd, void* buf, size_t n);
    virtual ssize_t write(int fd, const void* buf, size_t n);
    virtual bool isTerminal(int fd);
    // Waits until fd is ready for output or input (after EAGAIN on a
    // non-blocking descriptor).
    virtual void waitReady(int fd, bool forOutput);
    // posix_fadvise(): 0 or an errno.
    virtual int fadvise(int fd, off_t offset, off_t length, int advice);
    // Whether the byte at `offset` is in the page cache, by a one-byte
    // preadv2() with RWF_NOWAIT: 1 yes, 0 no, -1 where the kernel cannot tell.
    virtual int cached(int fd, uint64_t offset);
    // The entry names of a directory, "." and ".." left out. Returns 0 or an errno.
    virtual int listDirectory(const char* path, std::vector<std::string>& names);

    // The real system calls, shared.
    static std::shared_ptr<Posix> system();
};

// pc::FileSystem over the real Linux file system.
class LinuxFileSystem : public pc::FileSystem {
public:
    explicit LinuxFileSystem(std::shared_ptr<Posix> sys = Posix::system());

    pc::IoOutcome open(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) override;
    // The name as the Linux path it is (see "Exact names" above).
    pc::IoOutcome openExact(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) override;
    // The longest path the host takes (PATH_MAX - 1).
    uint16_t maxPathLength() const override;

    // Finds the Linux path a DOS name stands for, as open() does, without
    // opening it. On success `path` holds the path to use.
    pc::IoOutcome resolve(std::string_view name, std::string& path) const;

    // Registers a name as the user typed it (its bytes up to a NUL), to be
    // tried before any other spelling of it (see "The name as the user typed
    // it" above). Where several match a name, the longest wins.
    void preferSpelling(std::string_view typed);

private:
    // resolve(), leaving the target's stat() in st.
    pc::IoOutcome find(std::string_view name, std::string& path, struct ::stat& st) const;
    // find() for a name taken exactly.
    pc::IoOutcome findExact(std::string_view name, std::string& path, struct ::stat& st) const;
    // Opens the file found at `path` (`st` its stat()).
    pc::IoOutcome openFound(const std::string& path, uint8_t mode, struct ::stat& st, std::unique_ptr<pc::OpenFile>& file);
    // The registered spellings to try for a name (its "\" already "/"), in order.
    std::vector<std::string> hintedSpellings(const std::string& linuxName) const;

    std::shared_ptr<Posix> sys_;
    std::vector<std::string> spellings_;  // as typed, "\" turned into "/"
};

// Connects the machine's DOS to this process: mounts a LinuxFileSystem (names
// resolved from the current directory), makes handles 0, 1 and 2 the process's
// standard input, output and error, ignores SIGPIPE (a closed pipe is a failed
// write), and makes function 4Ch end the process through the machine's
// host::ProcessExit (host/process_exit.h): standard output written out, a
// terminal given back if one is open, then the process's exit with that code,
// whichever of this and host::Terminal::open came first. Returns the mounted
// file system.
LinuxFileSystem& attachFiles(pc::Machine& machine);
// The same over the given system calls (for tests).
LinuxFileSystem& attachFiles(pc::Machine& machine, std::shared_ptr<Posix> sys);

// Writes out whatever DOS standard output (handle 1 of the last attached
// machine) holds buffered. For code that writes to the terminal by other means,
// and for a program that must know its output went out before it ends (DOS's
// exit drops what cannot be written). False when not all of it could be
// written (standardOutputError() says why); what could not is dropped.
bool flushStandardOutput();
// The errno of the first write to standard output that failed (EPIPE: the
// reader went away, and nothing more goes out; ENOSPC, EIO, ...), or 0 while
// every write went out. DOS reports such a failure only as a short count or
// a write fault; this says which it was.
int standardOutputError();

}  // namespace host
