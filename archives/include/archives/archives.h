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
// entry; sets -1 when no archive is open.
void NextEntry(int16_t& error);

// Closes the open archive, if any.
void CloseArchive();

// Overwrites `name` in place with the current entry's name (never changing its
// length) and reports the name's full length.
void EntryName(std::string& name, int16_t& length);

// -1 when `name` matches the DOS wildcard `pattern` ("*", "?"), 0 otherwise.
void NameMatches(const std::string& pattern, const std::string& name, int16_t& result);

// The saved record: handle, kind, 12-byte pattern, 128-byte header copy.
void SaveArchiveState(uint16_t handle, int16_t kind, const std::string& pattern, const std::string& header);
void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header);

}  // namespace pcr
