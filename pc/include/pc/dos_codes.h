// The words DOS and its callers share: error codes, critical-error codes, the
// answers of an interrupt 24h handler, and the device-information bits. Every
// layer names them from here: the simulated DOS, its file systems (in memory
// and on the host), the file layer and the modern layer's error codes.
#pragma once

#include <cstdint>

namespace pc {

// The critical-error codes, as DOS hands them to the interrupt 24h handler in
// DI (its low byte). A file system may raise any byte; these are the ones
// with a name.
enum class CriticalError : uint8_t {
    writeProtect = 0x00,
    unknownUnit = 0x01,
    notReady = 0x02,
    unknownCommand = 0x03,
    crcError = 0x04,
    badRequestLength = 0x05,
    seekError = 0x06,
    unknownMedia = 0x07,
    sectorNotFound = 0x08,
    outOfPaper = 0x09,
    writeFault = 0x0A,
    readFault = 0x0B,
    generalFailure = 0x0C,
};

// The DOS error codes, as a DOS call gives them (AX with the carry flag set
// on a PC). Codes 19 to 31 are the critical errors 00h to 0Ch, numbered as
// DOS's extended error numbers them (dosErrorFor). A file system may answer
// any other code too.
enum class DosError : uint16_t {
    none = 0,
    invalidFunction = 1,
    fileNotFound = 2,
    pathNotFound = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidHandle = 6,
    insufficientMemory = 8,
    invalidAccess = 12,  // an access code other than 0, 1 and 2
    writeProtect = 19,
    unknownUnit = 20,
    notReady = 21,
    unknownCommand = 22,
    crcError = 23,
    badRequestLength = 24,
    seekError = 25,  // also: a position before the start of a file
    unknownMedia = 26,
    sectorNotFound = 27,
    outOfPaper = 28,
    writeFault = 29,
    readFault = 30,
    generalFailure = 31,
    failOnInt24 = 83,  // the interrupt 24h handler answered "fail"
};

// The error number of a critical error: 19 + its code (19 write-protect ...
// 31 general failure; up to 274 for code FFh).
constexpr DosError dosErrorFor(CriticalError code) { return DosError(uint16_t(19 + uint8_t(code))); }

// The interrupt DOS raises for a critical error, and what its handler answers
// in AL.
inline constexpr uint8_t kCriticalErrorVector = 0x24;
enum class Int24Answer : uint8_t {
    ignore = 0,  // go on as if the call had worked
    retry = 1,   // try the call again
    abort = 2,   // end the program (function 4Ch)
    fail = 3,    // the call fails with failOnInt24
};

// Device-information word bits (interrupt 21h function 4400h).
namespace devinfo {
inline constexpr uint16_t kConsoleIn = 0x0001;
inline constexpr uint16_t kConsoleOut = 0x0002;
inline constexpr uint16_t kNulDevice = 0x0004;
inline constexpr uint16_t kIsDevice = 0x0080;
}  // namespace devinfo

}  // namespace pc
