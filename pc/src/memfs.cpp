#include "pc/memfs.h"

#include <algorithm>

namespace pc {
namespace {

constexpr uint32_t kVolumeSerial = 0x4D454D30;

class MemoryFile : public OpenFile {
public:
    MemoryFile(MemoryFileSystem& fs, std::shared_ptr<std::string> bytes, uint8_t mode, uint64_t index)
        : fs_(fs), bytes_(std::move(bytes)), mode_(mode) {
        info_.volumeSerial = kVolumeSerial;
        info_.fileIndex = index;
        info_.size = bytes_->size();
    }

    IoOutcome information(FileInformation& info) override {
        info = info_;
        return IoOutcome::ok();
    }

    uint64_t willRead(std::span<const ByteRange> ranges) override { return fs_.noteWillRead(ranges); }

    IoOutcome read(std::span<uint8_t> into) override {
        IoOutcome fault;
        if (fs_.takeFault(MemoryFileSystem::Op::Read, fault)) return fault;
        fs_.noteRead();
        if ((mode_ & 0x07) == 1) return IoOutcome::fail(DosError::accessDenied);
        size_t size = bytes_->size();
        size_t n = pos_ < size ? std::min<size_t>(into.size(), size_t(size - pos_)) : 0;
        if (n > 0 && fs_.readsBadRegion(uint32_t(pos_), uint32_t(n), fault)) return fault;
        std::copy_n(bytes_->data() + pos_, n, into.data());
        fs_.noteBytesRead(n);
        pos_ += n;
        return IoOutcome::ok(uint32_t(n));
    }

    IoOutcome write(std::span<const uint8_t> from) override {
        IoOutcome fault;
        if (fs_.takeFault(MemoryFileSystem::Op::Write, fault)) return fault;
        if ((mode_ & 0x07) == 0) return IoOutcome::fail(DosError::accessDenied);
        if (pos_ > 0xFFFFFFFF - from.size()) return IoOutcome::fail(DosError::seekError);
        if (bytes_->size() < pos_ + from.size()) bytes_->resize(size_t(pos_ + from.size()));
        std::copy(from.begin(), from.end(), bytes_->begin() + ptrdiff_t(pos_));
        pos_ += from.size();
        return IoOutcome::ok(uint32_t(from.size()));
    }

    IoOutcome seek(uint8_t method, uint32_t offset) override {
        IoOutcome fault;
        if (fs_.takeFault(MemoryFileSystem::Op::Seek, fault)) return fault;
        int64_t base = method == 0 ? 0 : method == 1 ? int64_t(pos_) : int64_t(bytes_->size());
        int64_t target = method == 0 ? int64_t(offset) : base + int32_t(offset);
        if (target < 0 || target > 0xFFFFFFFFll) return IoOutcome::fail(DosError::seekError);
        pos_ = uint64_t(target);
        return IoOutcome::ok(uint32_t(pos_));
    }

    IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position) override {
        IoOutcome fault;
        if (fs_.takeFault(MemoryFileSystem::Op::Seek, fault)) return fault;
        const int64_t base = method == 0 ? 0 : method == 1 ? int64_t(pos_) : int64_t(bytes_->size());
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return IoOutcome::fail(DosError::seekError);
        pos_ = uint64_t(base + offset);
        position = pos_;
        return IoOutcome::ok();
    }

    IoOutcome close() override {
        IoOutcome fault;
        bool faulted = fs_.takeFault(MemoryFileSystem::Op::Close, fault);
        if (!closed_) fs_.noteClosed();
        closed_ = true;
        return faulted ? fault : IoOutcome::ok();
    }

    ~MemoryFile() override {
        if (!closed_) fs_.noteClosed();
    }

private:
    MemoryFileSystem& fs_;
    std::shared_ptr<std::string> bytes_;
    uint8_t mode_;
    uint64_t pos_ = 0;  // past 4 GiB only through the extended seek
    bool closed_ = false;
    FileInformation info_;
};

}  // namespace

std::string MemoryFileSystem::key(std::string_view name) {
    std::string k(name);
    for (char& c : k) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c == '/') c = '\\';
    }
    return k;
}

void MemoryFileSystem::addFile(const std::string& name, std::string bytes) {
    entries_[key(name)] = Entry{std::make_shared<std::string>(std::move(bytes)), false, false, ++lastIndex_};
}

uint64_t MemoryFileSystem::noteWillRead(std::span<const ByteRange> ranges) {
    hinted_.insert(hinted_.end(), ranges.begin(), ranges.end());
    if (resident_) return 0;
    uint64_t bytes = 0;
    for (const ByteRange& r : ranges) bytes += r.length;
    return bytes;
}

void MemoryFileSystem::addDirectory(const std::string& name) { entries_[key(name)] = Entry{nullptr, true, false, ++lastIndex_}; }

void MemoryFileSystem::addLockedFile(const std::string& name) {
    entries_[key(name)] = Entry{std::make_shared<std::string>(), false, true, ++lastIndex_};
}

void MemoryFileSystem::remove(const std::string& name) { entries_.erase(key(name)); }

void MemoryFileSystem::injectError(Op op, DosError error, int times) {
    faults_.push_back(Fault{op, IoOutcome::fail(error), times});
}

void MemoryFileSystem::addBadRegion(uint32_t offset, uint32_t length, CriticalError code) {
    badRegions_.push_back(BadRegion{offset, length, code});
}

bool MemoryFileSystem::readsBadRegion(uint32_t from, uint32_t length, IoOutcome& outcome) const {
    for (const BadRegion& r : badRegions_) {
        if (length > 0 && uint64_t(from) < uint64_t(r.offset) + r.length &&
            uint64_t(r.offset) < uint64_t(from) + length) {
            outcome = IoOutcome::criticalError(r.code);
            return true;
        }
    }
    return false;
}

void MemoryFileSystem::injectCritical(Op op, CriticalError code, int times) {
    faults_.push_back(Fault{op, IoOutcome::criticalError(code), times});
}

bool MemoryFileSystem::takeFault(Op op, IoOutcome& outcome) {
    auto it = std::find_if(faults_.begin(), faults_.end(), [op](const Fault& f) { return f.op == op; });
    if (it == faults_.end()) return false;
    outcome = it->outcome;
    if (--it->times <= 0) faults_.erase(it);
    return true;
}

IoOutcome MemoryFileSystem::open(std::string_view name, uint8_t mode, std::unique_ptr<OpenFile>& file) {
    opened_.emplace_back(name);
    IoOutcome fault;
    if (takeFault(Op::Open, fault)) return fault;
    // "NAME/." names the folder NAME itself, and nothing when NAME is a file.
    if (name.size() >= 2 && name.back() == '.' && (name[name.size() - 2] == '/' || name[name.size() - 2] == '\\')) {
        auto folder = entries_.find(key(name.substr(0, name.size() - 2)));
        return IoOutcome::fail(folder != entries_.end() && folder->second.directory ? DosError::accessDenied
                                                                                    : DosError::pathNotFound);
    }
    auto it = entries_.find(key(name));
    if (it == entries_.end()) return IoOutcome::fail(DosError::fileNotFound);
    if (it->second.directory || it->second.locked) return IoOutcome::fail(DosError::accessDenied);
    file = std::make_unique<MemoryFile>(*this, it->second.bytes, mode, it->second.index);
    ++live_;
    return IoOutcome::ok();
}

}  // namespace pc
