// An in-memory file system for the simulated DOS: files held as byte strings,
// with faults that a test can inject into any call (a DOS error, or a critical
// error that DOS raises through interrupt 24h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pc/dos.h"

namespace pc {

class MemoryFileSystem : public FileSystem {
public:
    enum class Op { Open, Close, Read, Write, Seek };

    // Names are matched as DOS matches them: without regard to letter case,
    // with "\" and "/" alike.
    void addFile(const std::string& name, std::string bytes);
    void addDirectory(const std::string& name);
    // Opening a folder is denied, as on DOS; "NAME/." (or "NAME\\.") is the
    // folder NAME itself (denied too), and path not found when NAME is a file.
    void remove(const std::string& name);
    // A file that exists but may not be read (opening it is denied).
    void addLockedFile(const std::string& name);

    // The next `times` calls of `op` fail with this DOS error / raise this critical error.
    void injectError(Op op, DosError error, int times = 1);
    void injectCritical(Op op, CriticalError code, int times = 1);
    // A damaged stretch of the disk: every read that touches bytes
    // [offset, offset + length) of a file raises this critical error, as often
    // as it is tried.
    void addBadRegion(uint32_t offset, uint32_t length, CriticalError code);
    bool readsBadRegion(uint32_t from, uint32_t length, IoOutcome& outcome) const;

    void setMaxPathLength(uint16_t n) { maxPath_ = n; }
    uint16_t maxPathLength() const override { return maxPath_; }

    IoOutcome open(std::string_view name, uint8_t mode, std::unique_ptr<OpenFile>& file) override;

    // What reached the file system: every name given to open, in order.
    const std::vector<std::string>& openedNames() const { return opened_; }
    // The read-ahead hints its files were given, in order. A file answers
    // that nothing was in memory (the whole length of the ranges) once
    // setResident(false) was called, and that all was (0) before.
    const std::vector<ByteRange>& hinted() const { return hinted_; }
    void setResident(bool resident) { resident_ = resident; }
    int openCount() const { return live_; }
    uint64_t reads() const { return reads_; }
    uint64_t bytesRead() const { return bytesRead_; }

    // Used by the files it opens.
    bool takeFault(Op op, IoOutcome& outcome);
    void noteClosed() { --live_; }
    void noteRead() { ++reads_; }
    void noteBytesRead(uint64_t n) { bytesRead_ += n; }
    uint64_t noteWillRead(std::span<const ByteRange> ranges);

private:
    struct Entry {
        std::shared_ptr<std::string> bytes;
        bool directory = false;
        bool locked = false;
        uint64_t index = 0;  // a new one for every file added, also under an old name
    };
    struct Fault {
        Op op;
        IoOutcome outcome;
        int times;
    };
    static std::string key(std::string_view name);

    std::map<std::string, Entry> entries_;
    std::deque<Fault> faults_;
    struct BadRegion {
        uint32_t offset, length;
        CriticalError code;
    };
    std::vector<BadRegion> badRegions_;
    std::vector<std::string> opened_;
    uint16_t maxPath_ = 79;
    int live_ = 0;
    uint64_t reads_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t lastIndex_ = 0;
    std::vector<ByteRange> hinted_;
    bool resident_ = true;
};

}  // namespace pc
