// The archive reader: walks the entries of one ARC, PAK, LZH, ZIP, ZOO or ARJ
// archive at a time, from header to header, without reading entry data. All
// that is known of the current entry is a copy of its first 128 header bytes,
// kept in the one saved record ArchiveState.
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// ArchiveKind codes.
inline constexpr int16_t kNoArchive = 0;
inline constexpr int16_t kArcArchive = 1;   // ARC and PAK
inline constexpr int16_t kLzhArchive = 2;
inline constexpr int16_t kZipArchive = 3;
inline constexpr int16_t kZooArchive = 4;
inline constexpr int16_t kArjArchive = 5;

// Error value for a kind not recognised from the name, a header that fails its
// test, and the normal end of an archive.
inline constexpr int16_t kArchiveEnd = 9999;

// Finds the file (adding a missing extension), takes its kind from the name,
// opens it, tests the first header and moves to the first entry whose name
// matches the wildcard pattern (only its first 12 bytes count).
void OpenArchive(const std::string& name, const std::string& pattern, int16_t& error);

// Moves to the next matching entry. Does nothing when `error` is nonzero on
// entry; sets -1 when no archive is open. Where a header's own fields do not
// say where the entry ends, the step reads what it needs through the file
// layer: the extended headers after an ARJ basic header, the data descriptor
// after a ZIP entry with general-purpose flag bit 3. ZIP entries whose sizes
// are left to a data descriptor or a Zip64 extra field have their true CRC and
// sizes written into the header copy when it is stored (from the central
// directory, read once per archive, or else from the descriptor found after
// the data); one whose sizes are found nowhere ends the walk after it.
void NextEntry(int16_t& error);

// Closes the open archive, if any.
void CloseArchive();

// Overwrites `name` in place with the current entry's name (never changing its
// length) and reports the name's full length, as far as the header copy holds
// the name's bytes. ZIP names have 16-bit lengths; a length above 32,767 is
// reported as 32,767. The name of an LZH header of level 2 or 3 is the data of
// its extended header of type 01h (the folder is not part of it); when that
// extended header does not start inside the copy the entry has no name.
void EntryName(std::string& name, int16_t& length);

// -1 when `name` matches the DOS wildcard `pattern` ("*", "?"), 0 otherwise.
void NameMatches(const std::string& pattern, const std::string& name, int16_t& result);

// The saved record: handle, kind, 12-byte pattern, 128-byte header copy.
void SaveArchiveState(uint16_t handle, int16_t kind, const std::string& pattern, const std::string& header);
void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header);

}  // namespace pcr
