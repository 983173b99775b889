#include "modern/errors.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace pcr::modern {
namespace {

// The critical errors, by the code DOS hands the interrupt 24h handler.
constexpr const char* kCriticalErrors[] = {
    "disk is write-protected", "unknown unit",        "drive not ready",      "unknown command",
    "data error (CRC)",        "bad request length",  "seek error",           "unknown media type",
    "sector not found",        "printer out of paper", "write fault",         "read fault",
    "general failure",
};
constexpr int kFirstCritical = int(pc::dosErrorFor(pc::CriticalError::writeProtect));
constexpr int kLastCritical = int(pc::dosErrorFor(pc::CriticalError(0xFF)));
static_assert(std::size(kCriticalErrors) == std::size_t(pc::CriticalError::generalFailure) + 1);

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "pcroutines"; }

    std::string message(int value) const override {
        switch (RoutineError(value)) {
            case RoutineError::shortRead: return "short read: fewer bytes than asked for (or no archive open)";
            case RoutineError::invalidFunction: return "invalid function";
            case RoutineError::fileNotFound: return "file not found";
            case RoutineError::pathNotFound: return "path not found";
            case RoutineError::tooManyOpenFiles: return "too many open files";
            case RoutineError::accessDenied: return "access denied";
            case RoutineError::invalidHandle: return "invalid handle";
            case RoutineError::insufficientMemory: return "insufficient memory";
            case RoutineError::invalidAccess: return "invalid access code";
            case RoutineError::failOnCriticalError: return "critical error answered with \"fail\"";
            case RoutineError::notAnArchive: return "not an archive, or no entry matches the pattern";
            default: break;
        }
        const int code = value - kFirstCritical;
        if (code >= 0 && code < int(std::size(kCriticalErrors)))
            return std::string("critical error: ") + kCriticalErrors[code];
        if (value > kFirstCritical && value <= kLastCritical) {
            char text[64];
            std::snprintf(text, sizeof text, "DOS error %d, or critical error %02Xh", value, unsigned(code));
            return text;
        }
        return "error " + std::to_string(value);
    }

    std::error_condition default_error_condition(int value) const noexcept override {
        switch (RoutineError(value)) {
            case RoutineError::invalidFunction: return std::errc::function_not_supported;
            case RoutineError::fileNotFound:
            case RoutineError::pathNotFound: return std::errc::no_such_file_or_directory;
            case RoutineError::tooManyOpenFiles: return std::errc::too_many_files_open;
            case RoutineError::accessDenied: return std::errc::permission_denied;
            case RoutineError::invalidHandle: return std::errc::bad_file_descriptor;
            case RoutineError::insufficientMemory: return std::errc::not_enough_memory;
            case RoutineError::invalidAccess: return std::errc::invalid_argument;
            case RoutineError::writeProtected: return std::errc::read_only_file_system;
            default: break;
        }
        if (value > kFirstCritical && value < kFirstCritical + int(std::size(kCriticalErrors)))
            return std::errc::io_error;
        return std::error_condition(value, *this);
    }
};

class ArchiveCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "pcroutines.archive"; }

    std::string message(int value) const override {
        switch (value) {
            case 1: return "is a folder";
            case 2: return "not an archive of the kind its name says";
            case 3: return "not an archive of a kind known here";
            case 4: return "damaged archive";
            default: return "archive error " + std::to_string(value);
        }
    }

    std::error_condition default_error_condition(int value) const noexcept override {
        if (value == int(ArchiveError::folder)) return std::errc::is_a_directory;
        return std::error_condition(value, *this);
    }
};

}  // namespace

const std::error_category& archiveCategory() {
    static const ArchiveCategory category;
    return category;
}

std::error_code make_error_code(ArchiveError e) { return std::error_code(int(e), archiveCategory()); }

const std::error_category& routineCategory() {
    static const Category category;
    return category;
}

std::error_code make_error_code(RoutineError e) { return std::error_code(int(e), routineCategory()); }

std::error_code routineError(int value) {
    return value == 0 ? std::error_code() : std::error_code(value, routineCategory());
}

}  // namespace pcr::modern
