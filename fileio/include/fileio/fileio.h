// The DOS file layer: six small operations on DOS file handles, each with its
// own critical-error capture, so that a disk or device failure comes back as an
// error number and never as DOS's critical-error prompt. Positions are 1-based.
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// -1 when the file can be opened for reading (it is closed again at once), 0 otherwise.
int16_t FileExists(const std::string& name);

// Opens `name` with the DOS access code (0 read, 1 write, 2 both) and sharing code
// (0 compatibility .. 4 deny none). Gives the handle and error 0, or handle 0 and
// an error: 2 for an empty name, 19-31 for a critical error, else DOS's code.
void FileOpen(const std::string& name, int16_t access, int16_t share, uint16_t& handle, int16_t& error);

// Closes a handle; nothing is reported.
void FileClose(uint16_t handle);

// Reads as many bytes as `buffer` is long into its own bytes; its length never
// changes. count = bytes delivered; error 0 when all arrived, -1 when fewer did,
// else a failure code with count 0. An empty buffer leaves count and error alone.
void FileRead(uint16_t handle, std::string& buffer, int16_t& count, int16_t& error);

// Sets the file position (1 = the first byte); nothing is reported.
void FileSeek(uint16_t handle, int32_t position);

// Gives the current 1-based file position; nothing is reported.
void FileLoc(uint16_t handle, int32_t& position);

}  // namespace pcr
