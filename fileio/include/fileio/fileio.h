// The DOS file layer: six small operations on DOS file handles, each with its
// own critical-error capture, so that a disk or device failure comes back as an
// error number and never as DOS's critical-error prompt. Positions are 1-based.
//
// Every routine asks the simulated DOS of the installed machine (pc::machine())
// and so needs a file system mounted on it (host::attachFiles, or a
// pc::MemoryFileSystem in tests); without one, or without a machine, a routine
// that opens throws std::logic_error saying so. Nothing else throws.
//
// The capture: for the length of each call the interrupt 24h vector points at
// the layer's own handler, which notes the critical error and answers
// "ignore"; the vector is put back before the call returns, on every path. A
// program's own interrupt 24h handler is therefore never called from here.
//
// Error values (int16_t):
//     0        success
//     -1       FileRead: fewer bytes arrived than the buffer holds (the end
//              of the file; count says how many)
//     2        file not found (FileOpen: also an empty name)
//     3        path not found (a folder on the way does not exist, or the
//              name is longer than the file system takes: it is never cut)
//     4        too many open files
//     5        access denied (a folder, a locked file; a read from a handle
//              opened for writing only)
//     6        invalid handle (a handle that is not open)
//     12       invalid access code (an access code above 2)
//     19-31    a critical error: 19 + the code DOS hands its interrupt 24h
//              handler: 19 write-protected, 20 unknown unit, 21 drive not
//              ready, 22 unknown command, 23 data error (CRC), 24 bad request
//              length, 25 seek error, 26 unknown media type, 27 sector not
//              found, 28 printer out of paper, 29 write fault, 30 read fault,
//              31 general failure
// and any other DOS error code the file system answers. host/files.h lists
// how the Linux file system maps its failures onto these.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pcr {

// -1 when the file can be opened for reading (it is closed again at once), 0 otherwise.
// 0 covers every failure alike (not found, access denied, a critical error)
// and an empty name. On DOS 3 and later the file is opened with sharing
// "deny none", so a file another program holds open still counts.
int16_t FileExists(const std::string& name);

// Opens `name` with the DOS access code (0 read, 1 write, 2 both) and sharing code
// (0 compatibility .. 4 deny none). Gives the handle and error 0, or handle 0 and
// an error: 2 for an empty name, 19-31 for a critical error, else DOS's code.
// The name's bytes up to its first NUL count. Handles start at 5 (0 to 4 are
// the standard handles). The sharing code is passed to DOS 3 and later
// (ignored before) and is accepted but not enforced. Errors: 2, 3, 4, 5, 12,
// 19-31 (see above). Nothing is created: a file that does not exist gives 2
// whatever the access code.
void FileOpen(const std::string& name, int16_t access, int16_t share, uint16_t& handle, int16_t& error);

// Closes a handle; nothing is reported.
// Closing a handle that is not open does nothing.
void FileClose(uint16_t handle);

// Reads as many bytes as `buffer` is long into its own bytes; its length never
// changes. count = bytes delivered; error 0 when all arrived, -1 when fewer did,
// else a failure code with count 0. An empty buffer leaves count and error alone.
// Failure codes: 5 (a handle opened for writing only), 6 (not open), 19-31.
// Bytes past those delivered keep what they held. One DOS read moves at most
// 65,535 bytes, so a longer buffer gets at most that many, with error -1; and
// count is 16-bit and signed, so a count above 32,767 comes out negative
// (take it as uint16_t).
void FileRead(uint16_t handle, std::string& buffer, int16_t& count, int16_t& error);
// The same into any stretch of memory: reads as many bytes as `buffer` spans.
void FileRead(uint16_t handle, std::span<char> buffer, int16_t& count, int16_t& error);

// Sets the file position (1 = the first byte); nothing is reported.
// A position past the end is allowed (a read there delivers nothing); a
// position below 1 is meaningless. A handle that is not open is left alone.
void FileSeek(uint16_t handle, int32_t position);

// Gives the current 1-based file position; nothing is reported.
// For a handle that is not open the value is meaningless.
void FileLoc(uint16_t handle, int32_t& position);

// Positions past 2 GiB. FileSeek and FileLoc keep their 32-bit positions:
// FileSeek to a negative position goes to the offsets from 2 to 4 GiB (the
// position minus 1 worked out on 32 bits), FileLoc there gives a negative
// position, and past 4 GiB FileLoc's position is meaningless. These two take
// and give 64-bit 1-based positions instead, through DOS's extended seek
// (function 7142h), each with the same critical-error capture as the others.
// A file positioned with FileSeek64 is read on past 4 GiB; one positioned with
// FileSeek is read as far as its first 4 GiB. Nothing is reported; FileLoc64
// gives 0 for a handle that is not open.
void FileSeek64(uint16_t handle, int64_t position);
void FileLoc64(uint16_t handle, int64_t& position);

// What names an open file (DOS function 71A6h): its volume and index there,
// and its size, last-write time and change time as they were when it was
// opened. The same unchanged file gives the same identity through any handle;
// a handle closed and opened again on another file, or on the same file
// changed meanwhile, gives another: also where the file was written at the
// same size and its last-write time set back, for the change time follows
// every change and cannot be set back. `error`: 0, 6 for a handle that is not
// open, 1 for a device, 19-31 for a critical error; `identity` is written only
// on success.
struct FileIdentity {
    uint32_t volume = 0;
    uint64_t index = 0;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint64_t changeTime = 0;
    bool operator==(const FileIdentity&) const = default;
};
void FileIdentify(uint16_t handle, FileIdentity& identity, int16_t& error);

// The file's length in bytes, from one seek to its end (function 7142h, from
// the end); the file position is put back where it stood. `error`: 0, 6 for a
// handle that is not open, 19-31 for a critical error (then `length` is 0).
void FileLength64(uint16_t handle, int64_t& length, int16_t& error);

// How many calls of this layer on the installed machine so far may have moved
// a file position or changed what a handle names: FileOpen, FileClose,
// FileRead, FileSeek, FileSeek64 and FileExists, whatever they came to. A
// caller that has seen a handle's file and position may take both as
// unchanged for as long as the count is (calls made to DOS around this layer
// are not counted).
uint64_t FileMoves();

// A hint that the stretches (1-based positions, lengths in bytes) will be read
// soon, so that the disk may fetch them side by side; what later reads give is
// the same whatever it does. Gives the bytes among them that were not yet in
// memory (0 on a warm cache, for a handle that is not open, or where the file
// system cannot tell).
struct FileStretch {
    int64_t position = 0;
    int64_t length = 0;
};
int64_t FileWillRead(uint16_t handle, std::span<const FileStretch> stretches);

}  // namespace pcr
