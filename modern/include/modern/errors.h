// The routines' error values as std::error_code, in a category of their own.
//
// A routine reports an error as a number: a DOS error code (2 file not found,
// 3 path not found, 5 access denied, ...), 19 + a critical-error code for a
// disk or device failure (19 write-protected ... 31 general failure), -1 for a
// short read (and NextEntry with no archive open), or 9999 for a name or file
// that is not an archive (also the normal end of a walk). routineError(value)
// turns such a number into an error code whose value() is that same number
// and whose message() names it; 0 gives no error.
//
// The codes also compare equal to the nearest std::errc where there is one
// (2 and 3 to no_such_file_or_directory, 5 to permission_denied, the critical
// errors to io_error, ...), so portable code can test for those.
//
// ArchiveError, in a category of its own ("pcroutines.archive"), names what
// pcr::modern::Entries finds beyond the routines' numbers: that a name is a
// folder, that a file is not an archive of the kind its name or its first
// bytes say, or none at all, and that an archive is damaged.
#pragma once

#include <system_error>
#include <type_traits>

#include "pc/dos_codes.h"

namespace pcr::modern {

// The DOS codes are pc::DosError's; the critical errors are numbered as
// pc::dosErrorFor numbers them.
enum class RoutineError : int {
    shortRead = -1,  // fewer bytes than asked for; NextEntry: no archive open
    invalidFunction = int(pc::DosError::invalidFunction),
    fileNotFound = int(pc::DosError::fileNotFound),
    pathNotFound = int(pc::DosError::pathNotFound),
    tooManyOpenFiles = int(pc::DosError::tooManyOpenFiles),
    accessDenied = int(pc::DosError::accessDenied),
    invalidHandle = int(pc::DosError::invalidHandle),
    insufficientMemory = int(pc::DosError::insufficientMemory),
    invalidAccess = int(pc::DosError::invalidAccess),  // an access code other than 0, 1 and 2
    // Critical errors: 19 + the code DOS hands its interrupt 24h handler.
    writeProtected = int(pc::DosError::writeProtect),
    unknownUnit = int(pc::DosError::unknownUnit),
    driveNotReady = int(pc::DosError::notReady),
    unknownCommand = int(pc::DosError::unknownCommand),
    dataError = int(pc::DosError::crcError),  // CRC error
    badRequestLength = int(pc::DosError::badRequestLength),
    seekError = int(pc::DosError::seekError),
    unknownMedia = int(pc::DosError::unknownMedia),
    sectorNotFound = int(pc::DosError::sectorNotFound),
    outOfPaper = int(pc::DosError::outOfPaper),
    writeFault = int(pc::DosError::writeFault),
    readFault = int(pc::DosError::readFault),
    generalFailure = int(pc::DosError::generalFailure),
    failOnCriticalError = int(pc::DosError::failOnInt24),  // the interrupt 24h handler answered "fail"
    notAnArchive = 9999,  // also: the end of a walk, or no entry matched (the routines;
                          // Entries says which with an ArchiveError)
};

// Why an archive could not be listed, or not to its end (pcr::modern::Entries).
enum class ArchiveError : int {
    folder = 1,       // the name is a folder's (equal to std::errc::is_a_directory)
    notThatKind = 2,  // the file is not an archive of the kind its name (or content) says
    unknownKind = 3,  // neither the name's extension nor the first bytes name an archive kind
    damaged = 4,      // the headers break off, or run into bytes that are no header,
                      // before the archive's end (Entries::entriesRead() says after how many)
};

const std::error_category& archiveCategory();
std::error_code make_error_code(ArchiveError e);

// The category of the routines' error values; its name() is "pcroutines".
const std::error_category& routineCategory();

std::error_code make_error_code(RoutineError e);

// A routine's error value as an error code; 0 gives a clear one.
std::error_code routineError(int value);

}  // namespace pcr::modern

template <>
struct std::is_error_code_enum<pcr::modern::RoutineError> : std::true_type {};
template <>
struct std::is_error_code_enum<pcr::modern::ArchiveError> : std::true_type {};
