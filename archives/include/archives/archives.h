// The archive reader: walks the entries of one ARC, PAK, LZH, ZIP, ZOO or ARJ
// archive at a time (also a ZIP, LZH or ARJ archive inside a program, as
// self-extracting archives are), from header to header, without reading entry
// data. All that is known of the current entry is a copy of its first 128
// header bytes, kept in the one saved record ArchiveState.
//
// A walk:
//
//     int16_t error = 0;
//     pcr::OpenArchive("BACKUP", "*.*", error);     // error 0: on the first entry
//     while (error == 0) {
//         std::string name(12, ' ');
//         int16_t length = 0;
//         pcr::EntryName(name, length);              // and the details of entry.h
//         pcr::NextEntry(error);                     // 9999 after the last entry
//     }
//     pcr::CloseArchive();                           // whatever the error was
//
// Error values (int16_t), as the routines below give them:
//     0        success: the walk stands on a matching entry
//     2        file not found (also an empty name)
//     3        path not found (a folder on the way does not exist, or the
//              name is longer than the file system takes)
//     4        too many open files
//     5        access denied (a folder, a file that may not be read)
//     19-31    a critical error: 19 + the code DOS hands its interrupt 24h
//              handler (19 write-protected, 21 drive not ready, 23 data
//              error, 25 seek error, 27 sector not found, 29 write fault,
//              30 read fault, 31 general failure)
//     -1       a short read where a whole header was needed (a ZOO header
//              that lies past the end of the file), or NextEntry with no
//              archive open
//     9999     kArchiveEnd: the name is not an archive's, a header fails its
//              test, or there is no further matching entry (the normal end)
// The DOS errors and critical errors come from the file layer (fileio/fileio.h).
// None of the routines throws, except when the program forgot its set-up
// (std::logic_error: no machine installed, no file system mounted).
//
// The saved record is the walk's whole state. A walk reads its archive
// through an input the reader keeps for each open handle, found at every call
// by the handle in the record and checked against the file that handle names
// now (its identity, not just its number); what an input keeps (a look-ahead
// buffer, ZIP's central directory, the ZOO chain followed so far) is keyed by
// header positions. So a caller may store back, with SaveArchiveState, any
// record a walk gave (LoadArchiveState), together with the file position that
// went with it (FileLoc64, FileSeek64), and stepping on gives exactly what the
// walk gave from there; two archives may be walked in turn by swapping their
// records; a record may name a file the caller opened itself. A record whose
// handle is closed gives the file layer's error (6), never an entry.
//
// Wildcards. A pattern is matched against the first 12 bytes of each entry's
// name, as NameMatches matches them, with letter case counting ("*.TXT" does
// not match "notes.txt"). "*.*" matches every name; "*" only names without an
// extension. See NameMatches for the whole rule.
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
// For OpenArchiveAs only, never in a record: a program (.EXE, .COM) searched
// for an archive behind its code; the record then carries the kind found.
inline constexpr int16_t kArchiveInProgram = 6;

// Error value for a kind not recognised from the name, a header that fails its
// test, and the normal end of an archive.
inline constexpr int16_t kArchiveEnd = 9999;

// Finds the file (adding a missing extension), takes its kind from the name,
// opens it, tests the first header and moves to the first entry whose name
// matches the wildcard pattern (only its first 12 bytes count).
//
// The name is upper-cased (ASCII letters) on its way to DOS, whose file
// systems find names without regard to case. A name with no "." in its last
// component (after the last "\", "/" or ":") is tried with ".ZIP", ".LZH",
// ".ARC", ".PAK", ".ZOO" and ".ARJ" in that order, and the first that exists
// is taken. The kind comes from the last three characters of the name: ARC
// or PAK, LZH, ZIP, ZOO, ARJ, or EXE and COM for a program that may hold an
// archive after its code (a self-extracting archive); any other ending gives
// 9999 before anything is opened. Only the first 12 bytes of `pattern` are
// kept.
//
// Where the first header lies: at the file's first byte when it passes the
// first header test of the name's kind, as ever. Otherwise data lies in front
// of it, and the archive is looked for, in ZIP, LZH and ARJ files (ARC, PAK
// and ZOO archives must start at the first byte):
//   ZIP  from the end-of-central-directory record: the local header of the
//        directory's first record, where it names the same file (its offset
//        counted from the file's start, or from the archive's where the data
//        was put in front of a finished archive);
//   LZH  the first header that starts within 64 KiB of where a program's
//        own image ends (its DOS pages, or the end of its PE sections' data;
//        the file's first byte for a file that is no program, and where
//        nothing is found after the image), names
//        a method of the format, passes its integrity check (the checksum of
//        levels 0 and 1, the header CRC of levels 2 and 3 where it has one)
//        and is followed by such a header or by the end mark;
//   ARJ  the first header that starts within those 64 KiB, has
//        its basic header's CRC-32 right and is followed (no data after the
//        archive's own header) by such a header or by the end mark.
// A program is always looked into so, its first bytes included (whatever
// they look like, they are code), and of the archives found, the one whose
// first header lies nearest the file's start is taken. The walk starts at
// that header: the file position stands there and the record holds it. The
// record's kind is that of the archive found: 2 LZH, 3 ZIP or 5 ARJ, so that
// the details of entry.h answer as for any archive of that kind. Where no
// archive is found in a program, the record holds its first block with kind 0
// (kNoArchive) and `error` is 9999.
//
// `error` (set to 0 first): 0 on the first matching entry; 2, 3, 4, 5 or
// 19-31 when the file cannot be opened; 9999 for an unknown kind, a first
// header that fails its test and no archive found behind data in front of it
// (also an empty file), or no matching entry at all; -1 for a ZOO archive
// whose first entry lies past its end; 19-31 for a ZOO archive whose first
// entry cannot be read. After a failed open the file may still be open: call
// CloseArchive in every case.
void OpenArchive(const std::string& name, const std::string& pattern, int16_t& error);

// OpenArchive for a file whose name and kind the caller already knows: opens
// `name` exactly as given (no upper-casing, no extension added) as an archive
// of `kind` (kArcArchive to kArjArchive, or kArchiveInProgram to search a
// program), whatever its name ends with, and from there on does what
// OpenArchive does: finds and tests the first header and moves to the first
// entry matching `pattern`. Any other kind gives 9999 and opens nothing.
// `error` as for OpenArchive.
void OpenArchiveAs(const std::string& name, int16_t kind, const std::string& pattern, int16_t& error);

// Moves to the next matching entry. Does nothing when `error` is nonzero on
// entry; sets -1 when no archive is open, and the file layer's error when the
// record's handle names no open file (6). Where a header's own fields do not
// say where the entry ends, the step reads what it needs through the file
// layer: the extended headers after an ARJ basic header, the data descriptor
// after a ZIP entry with general-purpose flag bit 3. ZIP entries whose sizes
// are left to a data descriptor or a Zip64 extra field have their true CRC and
// sizes written into the header copy when it is stored (from the central
// directory, read once per archive, or else from the descriptor found after
// the data); one whose sizes are found nowhere ends the walk after it.
//
// `error`: 0 on the next matching entry; 9999 at the end (a header that fails
// its test, the end of a ZOO chain or a ZOO chain that comes back to an entry
// it visited, a header of another kind that would not lie further on in the
// file, no further matching entry). Afterwards the file position stands at the
// header the record holds, whatever the error. A header that cannot be read fails
// its test too, so in ARC, PAK, LZH, ZIP and ARJ archives a read failure ends
// the walk as its end does; a ZOO walk gives 19-31 for it instead, and -1 when
// the next header lies past the end of the file. A short read that delivers
// part of a header is no error: the copy's missing bytes are blanks. Entries
// whose name has length 0 (a deleted ZOO entry, the ARJ archive's own header,
// an ARJ label) are stepped over.
void NextEntry(int16_t& error);

// Closes the open archive, if any; safe to call at any time. The saved record
// keeps the kind and the last header copy, so the entry details still answer
// for the last entry.
void CloseArchive();

// Overwrites `name` in place with the current entry's name, from its first
// byte, as many of the name's bytes as `name` holds (its length never
// changes; bytes past the end of a shorter name are left as they were), and
// sets `length` to the name's true length, whether it fits or not: 16 bits,
// so a length past 32,767 reads negative (take it as uint16_t); names are
// whole up to 65,535 bytes. The bytes are the name's own, also where the name
// runs past the 128-byte header copy: the walk reads them from the file when
// it stores the header; for a record the caller stored, they are read from
// the file at its position if the file holds that header there (otherwise the
// name goes as far as the copy holds it), and the position is left as it was.
// To get a name whole, call once with any buffer to learn its length, then
// with a buffer of that length.
//
// Where the name is: ARC, PAK and ZOO keep it in a 13-byte field, ended by a
// NUL (12 when the field has none); a deleted ZOO entry has no name (length
// 0). An LZH header of level 0 or 1 keeps a length byte and the name, which
// ends at a NUL inside it (a file note may follow); in a level 0 name FFh
// separates folders and is shown as "/" (a backslash stays as stored); levels
// 1 to 3 may keep the name in an extended header of type 01h and its folder
// in one of type 02h, and then the name is the folder, "/" and the file name
// (the folder's FFh separators shown as "/"), as far as the chain of extended
// headers lies within the header's own length (2 bytes more in level 2
// headers from OS-9/68k, whose chains end 2 bytes past the length they
// state). A symbolic link (a folder entry, -lhd-, whose name holds "|") is
// named up to its "|", which may lie in the folder header as well as in the
// name; the link's target follows it. ZIP names have 16-bit lengths.
// An ARJ name runs to its NUL
// inside the basic header, and a folder's (file type 3) gets a "/" after it;
// the archive's own first header has no name whatever its file type says, nor
// have volume and chapter labels. A name that the file ends
// inside is given as far as it goes. Names may hold any byte: they are bytes,
// not text. With no archive kind recorded neither argument is written.
void EntryName(std::string& name, int16_t& length);

// How the last OpenArchive, OpenArchiveAs or NextEntry call ended, for a
// caller that must tell an archive listed to its end from one listed up to a
// damaged part (the error value is 9999 for both). A detail of that call, as
// its error value is, kept apart from the saved record:
//   kWalkOnEntry    the walk stands on an entry
//   kWalkAtEnd      at the archive's end as its format marks it: ARC 1A 00, an
//                   LZH header size of 0, an ARJ header of size 0, ZIP's
//                   central directory or end record, the ZOO entry that closes
//                   the chain; for ARC, LZH and ARJ also the file's end right
//                   where a header would start
//   kWalkAtDamage   at bytes that are no header of the kind, an entry whose
//                   data the file's end cuts short, a header whose entry's end
//                   cannot be told, a ZOO chain that loops or leads out of the
//                   file, a header that could not be read
//   kWalkNoArchive  the file could not be opened, or holds no archive of the
//                   kind (its first header fails the test)
inline constexpr int16_t kWalkOnEntry = 0;
inline constexpr int16_t kWalkAtEnd = 1;
inline constexpr int16_t kWalkAtDamage = 2;
inline constexpr int16_t kWalkNoArchive = 3;
void WalkEnd(int16_t& how);
// Overwrites `bytes` (its length never changes) with the bytes of the current
// entry's header from `offset` on (0 is the header's first byte), read from
// the file, also past the 128 bytes of the copy: fields such as ZIP's extra
// fields and LZH's extended headers may run past it. `count` gets how many
// were written: fewer where the file ends, none where the archive is closed
// or the file does not hold the record's header at the file position. The
// file position is left as it was; reads go through the walk's own buffer.
void EntryHeaderBytes(int32_t offset, std::string& bytes, int32_t& count);
// -1 when `name` matches the DOS wildcard `pattern` ("*", "?"), 0 otherwise.
//
// Both are laid out as DOS lays out a file name: an 8-byte name part (the
// bytes before the first ".", the first 8 of them) and a 3-byte extension
// part (the first 3 bytes after that "."); anything further is ignored, so
// "ABCDEFGHIJ.TXT" and "ABCDEFGH.TXT" are the same, and "A.B.C" is "A.B". In
// the pattern, "*" matches the rest of its part whatever it holds (bytes
// after the "*" in that part are ignored), and "?" matches exactly one byte,
// never a missing one ("FOO?.TXT" does not match "FOO.TXT"). Every other byte
// must be equal, letter case included. So "*.*" matches every name, "*" (and
// "*.") only names without an extension, and a pattern that starts with "."
// has "*" as its name part (".TXT" is "*.TXT"). An empty pattern matches no
// name.
//
// NameMatches compares the whole `name` it is given. A walk (OpenArchive,
// NextEntry) gives it only the first 12 bytes of each entry's name, so there
// "longername.txt" is "longername.t", matched by "*.t" and not by "*.txt".
void NameMatches(const std::string& pattern, const std::string& name, int16_t& result);

// The saved record: handle, kind, 12-byte pattern, 128-byte header copy.
// SaveArchiveState stores the first 12 bytes of `pattern` and the first 128 of
// `header`, padded with blanks. LoadArchiveState writes into `pattern` and
// `header` as many bytes as they hold (up to 12 and 128), never changing their
// lengths: pass strings of 12 and 128 bytes to get all. Before any archive was
// opened the record holds handle 0, kind 0 and blanks; after CloseArchive,
// handle 0.
void SaveArchiveState(uint16_t handle, int16_t kind, const std::string& pattern, const std::string& header);
void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header);

}  // namespace pcr
