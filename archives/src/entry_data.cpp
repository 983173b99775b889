// An entry's data, decoded and checked: the engine (EntryDecoder) and the
// routines' procedures over the walk's current entry.
#include "archives/entry_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "archives/archives.h"
#include "decoders/crc.h"
#include "decoders/crypto.h"
#include "decoders/decoder.h"
#include "fileio/fileio.h"
#include "input.h"
#include "pc/machine.h"
#include "reader_state.h"

namespace pcr {

using decode::Method;

namespace {

constexpr int16_t kComplete = -1;

struct MethodName {
    std::string_view name;
    Method method;
};

// LZH's methods by their identifier.
constexpr std::array<MethodName, 16> kLzhMethods = {{
    {"-lh0-", Method::stored}, {"-lz4-", Method::stored}, {"-pm0-", Method::stored},
    {"-lh1-", Method::lh1},    {"-lh2-", Method::lh2},    {"-lh3-", Method::lh3},
    {"-lh4-", Method::lh4},    {"-lh5-", Method::lh5},    {"-lh6-", Method::lh6},
    {"-lh7-", Method::lh7},    {"-lhx-", Method::lhx},    {"-lk7-", Method::lk7},
    {"-lzs-", Method::lzs},    {"-lz5-", Method::lz5},    {"-pm1-", Method::pm1},
    {"-pm2-", Method::pm2},
}};

// The decoder method of an entry's data, by its archive's kind and method;
// false for a method no decoder is made for.
bool methodOf(int16_t kind, const EntryFacts& f, Method& method) {
    const int n = f.dataMethodNumber;
    switch (kind) {
        case kArcArchive: {
            static constexpr std::array<Method, 12> arc = {
                Method::stored,      Method::stored,       Method::stored,       Method::arcPacked,
                Method::arcSqueezed, Method::arcCrunched5, Method::arcCrunched6, Method::arcCrunched7,
                Method::arcCrunched, Method::arcSquashed,  Method::pakCrushed,   Method::pakDistilled};
            if (n < 1 || n > 11) return false;
            method = arc[size_t(n)];
            return true;
        }
        case kLzhArchive:
            for (const MethodName& m : kLzhMethods) {
                if (f.methodName == m.name) {
                    method = m.method;
                    return true;
                }
            }
            return false;
        case kZipArchive:
            switch (n) {
                case 0: method = Method::stored; return true;
                case 1: method = Method::zipShrink; return true;
                case 2: method = Method::zipReduce1; return true;
                case 3: method = Method::zipReduce2; return true;
                case 4: method = Method::zipReduce3; return true;
                case 5: method = Method::zipReduce4; return true;
                case 6: method = Method::zipImplode; return true;
                case 8: method = Method::zipDeflate; return true;
                case 9: method = Method::zipDeflate64; return true;
                case 12: method = Method::zipBzip2; return true;
                case 14: method = Method::zipLzma; return true;
                case 20:
                case 93: method = Method::zipZstd; return true;
                case 95: method = Method::zipXz; return true;
                case 98: method = Method::zipPpmd; return true;
                default: return false;
            }
        case kZooArchive:
            switch (n) {
                case 0: method = Method::stored; return true;
                case 1: method = Method::zooLzw; return true;
                case 2: method = Method::lh5; return true;
                default: return false;
            }
        case kArjArchive:
            switch (n) {
                case 0: method = Method::stored; return true;
                case 1: method = Method::arj1; return true;
                case 2: method = Method::arj2; return true;
                case 3: method = Method::arj3; return true;
                case 4: method = Method::arj4; return true;
                default: return false;
            }
        default: return false;
    }
}

int16_t errorOf(decode::Status status) {
    switch (status) {
        case decode::Status::ok: return 0;
        case decode::Status::unsupported: return kDataUnsupported;
        case decode::Status::wrongPassword: return kDataWrongPassword;
        case decode::Status::authFailed: return kDataBadCrc;
        default: return kDataDamaged;
    }
}

}  // namespace

const char* DataErrorText(int16_t error) {
    switch (error) {
        case 0: return "ok";
        case kComplete: return "ok";
        case kArchiveEnd: return "no current entry";
        case kDataUnsupported: return "method not supported";
        case kDataEncrypted: return "encrypted: needs a password";
        case kDataWrongPassword: return "wrong password";
        case kDataDamaged: return "damaged data";
        case kDataBadCrc: return "CRC mismatch";
        default: return "read failed";
    }
}

struct EntryDecoder::Impl {
    decode::Source* source = nullptr;
    // Between the stored bytes and the decoder where the data is encrypted.
    std::unique_ptr<decode::DecryptingSource> cipher;
    bool authFailed = false;
    std::unique_ptr<decode::Decoder> decoder;
    decode::Status failure = decode::Status::ok;  // why the decoder stopped, where it did
    std::string method;                            // the method's name, for "not supported"
    bool noData = false;
    uint8_t crcBits = 0;
    uint32_t expected = 0, crc = 0;
};

EntryDecoder::EntryDecoder(int16_t kind, const EntryFacts& facts, decode::Source& stored, std::string_view password)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.source = &stored;
    d.method = facts.dataMethodName.empty() ? std::to_string(facts.dataMethodNumber) : facts.dataMethodName;
    // Folders and LZH links keep no data; neither does an LZH "-lhd-" entry.
    if (facts.isFolder || (facts.isLink && kind == kLzhArchive) ||
        (kind == kLzhArchive && facts.methodName == "-lhd-")) {
        d.noData = true;
        return;
    }
    // ARC marks no garbled entry: a password given for one means its data
    // is garbled with it.
    const bool garbledArc = kind == kArcArchive && !password.empty();
    if (facts.isEncrypted || garbledArc) {
        decode::CipherParams cipher{.password = password, .storedSize = facts.compressed};
        switch (garbledArc ? Encryption::none : facts.encryption) {
            case Encryption::none: cipher.cipher = decode::Cipher::arcGarble; break;
            case Encryption::zipTraditional:
                cipher.cipher = decode::Cipher::zipTraditional;
                cipher.zipCheckByte = facts.passwordCheck;
                break;
            case Encryption::zipAes:
                cipher.cipher = decode::Cipher::zipAes;
                cipher.aesBits = facts.aesBits;
                break;
            case Encryption::arjGarbled:
                cipher.cipher = decode::Cipher::arjGarble;
                cipher.arjModifier = facts.passwordCheck;
                break;
            case Encryption::zipStrong:
                error_ = kDataUnsupported;
                d.method = "ZIP strong encryption";
                return;
        }
        if (password.empty()) {
            error_ = kDataEncrypted;
            return;
        }
        d.cipher = decode::makeDecryptingSource(cipher, stored);
        if (d.cipher->passwordRejected()) {
            error_ = kDataWrongPassword;
            return;
        }
        if (d.cipher->status() != decode::Status::ok && d.cipher->status() != decode::Status::truncated) {
            d.failure = d.cipher->status();
            error_ = errorOf(d.failure);
            if (d.failure == decode::Status::unsupported) d.method = "encryption";
            return;
        }
        d.source = d.cipher.get();
    }
    if (!facts.sizesKnown) {
        error_ = kDataUnsupported;
        d.method = "sizes not stated";
        return;
    }
    Method method{};
    if (!methodOf(kind, facts, method)) {
        error_ = kDataUnsupported;
        return;
    }
    d.crcBits = facts.crcBits;
    d.expected = facts.crc;
    d.decoder = decode::makeDecoder({.method = method, .size = facts.original, .zipFlags = facts.zipFlags}, *d.source);
}

EntryDecoder::~EntryDecoder() = default;

size_t EntryDecoder::read(uint8_t* out, size_t n) {
    if (error_ != 0) return 0;
    Impl& d = *impl_;
    if (d.noData) {
        error_ = kComplete;
        return 0;
    }
    const size_t got = d.decoder->read(out, n);
    produced_ += got;
    if (d.crcBits == 16) d.crc = decode::crc16(uint16_t(d.crc), out, got);
    else if (d.crcBits == 32) d.crc = decode::crc32(d.crc, out, got);
    if (got < n || d.decoder->finished() || d.decoder->status() != decode::Status::ok) finish();
    return got;
}

void EntryDecoder::finish() {
    Impl& d = *impl_;
    if (!d.decoder->finished()) {
        if (d.decoder->status() == decode::Status::ok) return;  // more to come
        d.failure = d.decoder->status();
        // A failure of the cipher's source says more than what the decoder saw of it.
        if (d.cipher && d.cipher->failed()) d.failure = d.cipher->status();
        error_ = d.failure == decode::Status::readFailed ? int16_t(30) : errorOf(d.failure);
        return;
    }
    // The cipher's own check at the end: WinZip AES's authentication code.
    if (d.cipher && d.cipher->finish() != decode::Status::ok) {
        d.failure = d.cipher->status();
        d.authFailed = d.failure == decode::Status::authFailed;
        error_ = d.authFailed ? kDataBadCrc : errorOf(d.failure);
        return;
    }
    if (d.crcBits != 0 && d.crc != d.expected) {
        error_ = kDataBadCrc;
        return;
    }
    error_ = kComplete;
}

int16_t EntryDecoder::test() {
    std::array<uint8_t, 1 << 16> block;
    while (error_ == 0) read(block.data(), block.size());
    return error_;
}

std::string EntryDecoder::reason() const {
    const Impl& d = *impl_;
    if (error_ == kDataUnsupported) return std::string(DataErrorText(error_)) + ": " + d.method;
    if (d.authFailed) return decode::describe(decode::Status::authFailed);
    std::string text = error_ == kDataDamaged && d.failure != decode::Status::ok ? decode::describe(d.failure)
                                                                               : DataErrorText(error_);
    // Decrypted with a wrong password, data reads as damaged: garbling has
    // no check of its own, and the ZIP cipher's lets one password in 256 by.
    if (d.cipher && (error_ == kDataBadCrc || error_ == kDataDamaged)) text += " or a wrong password";
    return text;
}

// ---- the routines' procedures -----------------------------------------------

namespace {

// The stored bytes of the routines' current entry, read straight from the
// file (not through the walk's look-ahead buffer). The input is set for the
// length of each ReadEntryData call.
class RecordSource final : public decode::Source {
public:
    size_t read(uint8_t* into, size_t n) override {
        if (!input || left == 0 || failed_) return 0;
        n = size_t(std::min<uint64_t>(n, left));
        const size_t got = input->readInto(next, std::span<char>(reinterpret_cast<char*>(into), n));
        if (got < n && next + int64_t(got) < input->end()) failed_ = true;
        next += int64_t(got);
        left -= got;
        if (got == 0) left = 0;
        return got;
    }
    bool failed() const override { return failed_; }

    archive::ArchiveInput* input = nullptr;
    int64_t next = 0;
    uint64_t left = 0;

private:
    bool failed_ = false;
};

struct DataState {
    bool open = false;
    int64_t headerAt = 0;
    std::string copy;  // the header copy at OpenEntryData
    EntryFacts facts;
    RecordSource source;
    std::unique_ptr<EntryDecoder> decoder;
    int16_t error = kArchiveEnd;  // what reads give once they cannot go on
};

DataState& dataState() { return pc::machine().local<DataState>(); }

}  // namespace

void CloseEntryData() {
    DataState& s = dataState();
    s.decoder.reset();
    s.open = false;
    s.error = kArchiveEnd;
}

void OpenEntryData(const std::string& password, int16_t& error) {
    CloseEntryData();
    DataState& s = dataState();
    archive::ArchiveInput* input = archive::currentEntry(s.facts, s.headerAt, error);
    if (!input) return;
    s.copy.assign(archive::readerState().headerView());
    const int16_t kind = archive::readerState().kind;
    s.source = RecordSource();
    s.source.next = s.facts.dataAt;
    s.source.left = s.facts.dataAt >= 1 && s.facts.dataAt <= input->end()
                        ? std::min<uint64_t>(s.facts.compressed, uint64_t(input->end() - s.facts.dataAt))
                        : 0;
    // A cipher reads its header as it is set up: the input is there for it.
    s.source.input = input;
    s.decoder = std::make_unique<EntryDecoder>(kind, s.facts, s.source, password);
    s.source.input = nullptr;
    archive::restoreEntryPosition(*input, s.headerAt);
    s.open = true;
    s.error = 0;
    error = s.decoder->error();
    if (error == kComplete) error = 0;  // the first read tells the end
    s.error = error;
}

void ReadEntryData(std::span<char> buffer, int32_t& count, int16_t& error) {
    DataState& s = dataState();
    count = 0;
    error = s.error;
    if (!s.open || s.error != 0) return;
    archive::ArchiveInput* input = archive::entryStillCurrent(s.headerAt, s.copy, error);
    if (!input) {
        s.error = error;
        return;
    }
    s.source.input = input;
    const size_t want = std::min<size_t>(buffer.size(), 0x7FFFFFFF);
    const size_t got = s.decoder->read(reinterpret_cast<uint8_t*>(buffer.data()), want);
    s.source.input = nullptr;
    archive::restoreEntryPosition(*input, s.headerAt);
    count = int32_t(got);
    error = s.decoder->error();
    s.error = error;
}

void ReadEntryData(std::string& buffer, int32_t& count, int16_t& error) {
    ReadEntryData(std::span<char>(buffer.data(), buffer.size()), count, error);
}

}  // namespace pcr
