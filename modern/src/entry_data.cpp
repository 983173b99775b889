#include "modern/entry_data.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "archives/entry_data.h"
#include "data_file.h"
#include "decoders/decoder.h"
#include "fileio/fileio.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr::modern {

DataRef::File::File(const std::string& name, int16_t& error) {
    const pc::ExactNames exact(pc::machine().dos());
    FileOpen(name, 0, 4, handle, error);  // read, deny none
    if (error != 0) handle = 0;
}

DataRef::File::~File() {
    if (handle == 0) return;
    const std::lock_guard lock(machineLock());
    FileClose(handle);
}

std::size_t DataRef::File::read(int64_t at, uint8_t* into, std::size_t n, int16_t& error) {
    const std::lock_guard lock(machineLock());
    FileSeek64(handle, at);
    std::size_t done = 0;
    while (done < n) {
        // One DOS read moves at most 65,535 bytes.
        const std::size_t want = std::min<std::size_t>(n - done, 0xF000);
        int16_t count = 0, failed = 0;
        FileRead(handle, std::span<char>(reinterpret_cast<char*>(into) + done, want), count, failed);
        if (failed != 0 && failed != -1) {
            error = failed;
            break;
        }
        done += uint16_t(count);
        if (failed == -1 || count == 0) break;
    }
    return done;
}

const char* resultName(DataResult result) {
    switch (result) {
        case DataResult::reading: return "reading";
        case DataResult::ok: return "ok";
        case DataResult::failed: return "failed";
        case DataResult::unsupported: return "unsupported";
        case DataResult::encrypted: return "encrypted";
    }
    return "?";
}

// The entry's stored bytes, read from the shared handle in blocks.
struct EntryData::Source final : decode::Source {
    std::size_t read(uint8_t* into, std::size_t n) override {
        if (stored) {
            n = std::min<std::size_t>(n, stored->size() - taken);
            std::memcpy(into, stored->data() + taken, n);
            taken += n;
            return n;
        }
        if (!file || left == 0 || error != 0) return 0;
        n = std::size_t(std::min<uint64_t>(n, left));
        const std::size_t got = file->read(next, into, n, error);
        next += int64_t(got);
        left = got == 0 ? 0 : left - got;
        return got;
    }
    bool failed() const override { return error != 0; }

    std::shared_ptr<DataRef::File> file;
    std::shared_ptr<const std::string> stored;  // or the bytes themselves
    std::size_t taken = 0;
    int64_t next = 0;
    uint64_t left = 0;
    int16_t error = 0;
};

EntryData::EntryData(const DataRef& ref, const DataOptions& options) : source_(std::make_unique<Source>()) {
    fileError_ = ref.openError();
    Source& s = *source_;
    s.file = ref.file_;
    s.stored = ref.stored_;
    s.next = ref.facts().dataAt;
    s.left = ref.facts().compressed;
    decoder_ = std::make_unique<EntryDecoder>(ref.kind(), ref.facts(), s, options.password);
}

EntryData::~EntryData() = default;

// The archive could not be opened a second time, and the entry's bytes did
// not come with its DataRef.
bool EntryData::unreadable() const { return fileError_ != 0 && !source_->file && !source_->stored; }

std::size_t EntryData::read(void* into, std::size_t n) {
    if (unreadable()) return 0;
    return decoder_->read(static_cast<uint8_t*>(into), n);
}

DataResult EntryData::test() {
    if (!unreadable()) decoder_->test();
    return result();
}

int16_t EntryData::error() const {
    if (source_->error != 0) return source_->error;
    if (unreadable()) return fileError_;
    return decoder_->error();
}

DataResult EntryData::result() const {
    switch (error()) {
        case 0: return DataResult::reading;
        case -1: return DataResult::ok;
        case kDataUnsupported: return DataResult::unsupported;
        case kDataEncrypted: return DataResult::encrypted;
        default: return DataResult::failed;
    }
}

std::string EntryData::reason() const {
    if (source_->error != 0) return "read failed";
    if (unreadable()) return "the archive could not be opened again";
    return decoder_->reason();
}

uint64_t EntryData::produced() const { return decoder_->produced(); }

}  // namespace pcr::modern
