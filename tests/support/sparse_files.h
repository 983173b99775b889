// A file system of sparse files for the tests of archives of many GiB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace support {

// A file system of sparse files: a size and the stretches that hold bytes,
// zeros everywhere else, so that archives of many GiB cost no memory.
class SparseFileSystem : public pc::FileSystem {
public:
    struct File {
        uint64_t size = 0;
        std::map<uint64_t, std::string> pieces;
    };
    void add(const std::string& name, File file) { files_[name] = std::make_shared<File>(std::move(file)); }

    pc::IoOutcome open(std::string_view name, uint8_t, std::unique_ptr<pc::OpenFile>& file) override {
        auto it = files_.find(std::string(name));
        if (it == files_.end()) return pc::IoOutcome::fail(pc::DosError::fileNotFound);
        file = std::make_unique<Open>(it->second, *this);
        return pc::IoOutcome::ok();
    }

    // The read-ahead hints given, in order, and whether the files answer that
    // what they were hinted was in memory already.
    std::vector<pc::ByteRange> hinted;
    bool resident = false;
    // Every hint and every read, in the order they came (a read's range is
    // what it asked for, also past the file's end).
    struct Event {
        bool hint;
        pc::ByteRange range;
    };
    std::vector<Event> events;

private:
    class Open : public pc::OpenFile {
    public:
        Open(std::shared_ptr<File> f, SparseFileSystem& fs) : f_(std::move(f)), fs_(fs) {}
        uint64_t willRead(std::span<const pc::ByteRange> ranges) override {
            fs_.hinted.insert(fs_.hinted.end(), ranges.begin(), ranges.end());
            for (const pc::ByteRange& r : ranges) fs_.events.push_back({true, r});
            uint64_t bytes = 0;
            for (const pc::ByteRange& r : ranges) bytes += r.length;
            return fs_.resident ? 0 : bytes;
        }
        pc::IoOutcome read(std::span<uint8_t> into) override {
            fs_.events.push_back({false, {pos_, into.size()}});
            const uint64_t n = pos_ < f_->size ? std::min<uint64_t>(into.size(), f_->size - pos_) : 0;
            std::fill_n(into.begin(), n, 0);
            for (const auto& [at, bytes] : f_->pieces) {
                const uint64_t from = std::max(at, pos_), to = std::min(at + bytes.size(), pos_ + n);
                for (uint64_t p = from; p < to; ++p) into[p - pos_] = uint8_t(bytes[p - at]);
            }
            pos_ += n;
            return pc::IoOutcome::ok(uint32_t(n));
        }
        pc::IoOutcome write(std::span<const uint8_t>) override { return pc::IoOutcome::fail(pc::DosError::accessDenied); }
        pc::IoOutcome seek(uint8_t method, uint32_t offset) override {
            uint64_t p = 0;
            pc::IoOutcome o = seekWide(method, method == 0 ? int64_t(offset) : int64_t(int32_t(offset)), p);
            o.value = uint32_t(p);
            return o;
        }
        pc::IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position) override {
            const int64_t base = method == 0 ? 0 : method == 1 ? int64_t(pos_) : int64_t(f_->size);
            if (base + offset < 0) return pc::IoOutcome::fail(pc::DosError::seekError);
            position = pos_ = uint64_t(base + offset);
            return pc::IoOutcome::ok();
        }
        pc::IoOutcome information(pc::FileInformation& info) override {
            info.fileIndex = uint64_t(uintptr_t(f_.get()));
            info.size = f_->size;
            return pc::IoOutcome::ok();
        }

    private:
        std::shared_ptr<File> f_;
        SparseFileSystem& fs_;
        uint64_t pos_ = 0;
    };
    std::map<std::string, std::shared_ptr<File>> files_;
};

// Mounts an empty sparse file system on `m`, for a test to fill.
inline SparseFileSystem& mountSparseFiles(pc::Machine& m) {
    return static_cast<SparseFileSystem&>(m.dos().mount(std::make_unique<SparseFileSystem>()));
}

}  // namespace support
