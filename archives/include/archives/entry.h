// Details of the current archive entry: sizes, date, time, compression method
// and CRC. Every accessor answers from the 128-byte header copy that the
// archive reader keeps in its saved record (read through LoadArchiveState);
// none touches the file or changes the record, and each may be called any
// number of times, in any order, for the same entry. Before any archive was
// opened the record holds kind 0 and a blank header.
//
// The current entry is the one the walk (archives/archives.h) stands on; after
// CloseArchive the accessors still answer for the last one. No accessor
// reports an error: what a header holds is given as it is, unchecked. Where an
// accessor "does not write" an argument, that argument keeps what it held.
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// The entry's uncompressed and compressed size. An ARC entry stored with
// method 1 (whose short header has no uncompressed-size field) reports its
// compressed size for both. With no archive kind recorded, neither argument is
// written. ZIP entries report the true sizes also when their local header
// leaves them to a data descriptor or a Zip64 extra field (the reader fills
// them into the header copy). A size of 2 GiB or more comes out negative, as
// any 32-bit field with its top bit set; a Zip64 size of 4 GiB or more, which
// 32 bits cannot hold, comes out as -1 (FFFFFFFFh), and so does the compressed
// size of a ZIP entry whose size could be found nowhere.
void EntrySizes(int32_t& uncompressed, int32_t& compressed);

// The entry's DOS date stamp split into month, day and year (1980 plus the top
// seven bits). No value is checked: a date word of 0 gives 0, 0, 1980, and so
// does no archive. Headers that keep a Unix time stamp instead (LZH levels 2
// and 3, ARJ headers written on Unix, host OS 2) give the local date of that
// time, as the TZ setting has it.
void EntryDate(int16_t& month, int16_t& day, int16_t& year);

// The entry's DOS time stamp split into hour, minute and second (the stored
// two-second count doubled). No value is checked; no archive gives 0, 0, 0.
// A Unix time stamp (see EntryDate) gives its local time, to the second.
void EntryTime(int16_t& hour, int16_t& minute, int16_t& second);

// Replaces `method` with a short text for the compression method: an 8-byte
// name for ARC and ZIP methods ("Stored  ", "Squeezed", ...), the 5-byte LZH
// identifier followed by 7 blanks, the ARJ method digit followed by 7 blanks,
// 8 blanks for ZOO, and 12 blanks for a method or kind without a name.
void EntryMethod(std::string& method);

// The 16-bit CRC as a signed value (stored 8000h..FFFFh come out negative).
// ZIP and ARJ, which store a 32-bit CRC, give 0. An LZH header of level 2 or 3
// gives the file's CRC at 21; one of level 0 or 1 gives its CRC only when it is
// a plain level-0 header whose CRC follows the name inside the 128 header
// bytes, and 0 otherwise. With no archive, `crc` is not written.
void EntryCrc(int16_t& crc);

// The CRC as a long: ZIP and ARJ give their 32-bit CRC (signed); ARC, LZH and
// ZOO give the same 16-bit field as EntryCrc, widened unsigned to 0..65535.
// With no archive, `crc` is not written.
void EntryCrcLong(int32_t& crc);

// Logical right shift of `value` by `count` bits, zero-filling from the top
// (the sign bit is not copied). A count of 0 leaves `value` as it is; a count
// of 32 or more gives 0.
void ShiftRight(int32_t& value, uint16_t count);

}  // namespace pcr
