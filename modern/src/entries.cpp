#include "modern/entries.h"

#include <stdexcept>

#include "archives/archives.h"
#include "archives/entry.h"
#include "modern/errors.h"
#include "pc/machine.h"

namespace pcr::modern {
namespace {

// Names up to this long are read with one call. EntryName reports the name's
// true length, so a longer one is read again into a buffer of that length.
constexpr std::size_t kShortName = 12;

// Whether an Entries is open on a machine: the walk's state is the machine's.
struct WalkInUse {
    bool open = false;
};

std::string currentName() {
    std::string name(kShortName, '\0');
    int16_t length = 0;
    EntryName(name, length);
    // The length is 16 bits: past 32,767 it reads negative.
    const std::size_t whole = uint16_t(length);
    name.resize(whole, '\0');
    if (whole > kShortName) EntryName(name, length);
    return name;
}

std::string withoutTrailingBlanks(std::string s) {
    const std::size_t last = s.find_last_not_of(' ');
    s.resize(last == std::string::npos ? 0 : last + 1);
    return s;
}

}  // namespace

bool Entry::hasCrc32() const { return kind == kZipArchive || kind == kArjArchive; }

Entries::Entries(const std::string& archive, const std::string& pattern) : machine_(&pc::machine()) {
    if (machine_->local<WalkInUse>().open)
        throw std::logic_error(
            "pcr::modern::Entries: another archive walk is still open; the archive routines keep one "
            "open archive at a time");
    int16_t error = 0;
    OpenArchive(archive, pattern, error);
    machine_->local<WalkInUse>().open = true;
    if (error != 0) {
        ended_ = true;
        error_ = routineError(error);
        return;
    }
    readCurrent();
}

Entries::~Entries() {
    CloseArchive();
    machine_->local<WalkInUse>().open = false;
}

void Entries::readCurrent() {
    Entry e;
    e.name = currentName();
    EntrySizes(e.original, e.compressed);
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    EntryDate(month, day, year);
    EntryTime(hour, minute, second);
    e.year = year;
    e.month = month;
    e.day = day;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    std::string method;
    EntryMethod(method);
    e.method = withoutTrailingBlanks(std::move(method));
    int32_t crc = 0;
    EntryCrcLong(crc);
    e.crc = uint32_t(crc);
    uint16_t handle = 0;
    std::string pattern(12, ' '), header(128, ' ');
    LoadArchiveState(handle, e.kind, pattern, header);
    current_ = std::move(e);
}

void Entries::advance() {
    if (ended_) return;
    int16_t error = 0;
    NextEntry(error);
    if (error == 0) {
        readCurrent();
        return;
    }
    ended_ = true;
    if (error != kArchiveEnd) error_ = routineError(error);
}

}  // namespace pcr::modern
