#include "modern/errors.h"

#include <cstdio>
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
constexpr int kFirstCritical = 19;
constexpr int kLastCritical = kFirstCritical + 0xFF;

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "pcroutines"; }

    std::string message(int value) const override {
        switch (value) {
            case -1: return "short read: fewer bytes than asked for (or no archive open)";
            case 1: return "invalid function";
            case 2: return "file not found";
            case 3: return "path not found";
            case 4: return "too many open files";
            case 5: return "access denied";
            case 6: return "invalid handle";
            case 8: return "insufficient memory";
            case 12: return "invalid access code";
            case 83: return "critical error answered with \"fail\"";
            case 9999: return "not an archive, or no entry matches the pattern";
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
        switch (value) {
            case 1: return std::errc::function_not_supported;
            case 2:
            case 3: return std::errc::no_such_file_or_directory;
            case 4: return std::errc::too_many_files_open;
            case 5: return std::errc::permission_denied;
            case 6: return std::errc::bad_file_descriptor;
            case 8: return std::errc::not_enough_memory;
            case 12: return std::errc::invalid_argument;
            case 19: return std::errc::read_only_file_system;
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
