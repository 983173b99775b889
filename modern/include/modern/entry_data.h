// An entry's data: decoded by its method, decrypted with a password where it
// is encrypted, and checked against its header (the CRC and the size).
//
//     pcr::modern::Entries entries("backup.zip");
//     for (const pcr::modern::Entry& e : entries) {
//         pcr::modern::EntryData data(entries.data(), {.password = secret});
//         char block[65536];
//         while (size_t n = data.read(block, sizeof block)) out.write(block, n);
//         if (data.result() != pcr::modern::DataResult::ok) report(e.unicodeName, data.reason());
//     }
//
// entries.data() is a value: where the current entry's data lies and how it
// is coded, with a share in a handle of the archive's file of its own (opened
// at the first call, closed with the last value or reader holding it); the
// stored bytes of a small entry (up to 64 KiB) come with it, read through the
// walk's own buffer. It may
// be kept past the walk's next step and handed to another thread: readers of
// several entries may run at once on several threads, beside the walk, each
// decoding on its own; their reads of the file take turns (the machine's file
// layer serves one call at a time), so a walk, its readers and other Entries
// objects may be used from different threads, but one Entries object or one
// EntryData from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archives/entry_facts.h"

namespace pcr {
class EntryDecoder;
}

namespace pcr::modern {

struct DataOptions {
    // Used for an encrypted entry (ZIP traditional encryption, WinZip AES, ARJ
    // garbling) and, where not empty, for the entries of an ARC archive, which
    // marks no garbled entry: there a password means the data is garbled.
    // It is kept only as long as the reader needs it and never shown.
    std::string password;
};

enum class DataResult : uint8_t {
    reading,      // not at the end yet
    ok,           // all given, and it checked: size and CRC (or AES authentication)
    failed,       // damaged data, a wrong size or CRC, a wrong password, a read failure: reason() says which
    unsupported,  // a method (or encryption) not decoded: reason() names it
    encrypted,    // encrypted, and no password given
};
// "ok", "failed", "unsupported", "encrypted" ("reading" before the end).
const char* resultName(DataResult result);

// Where an entry's data lies and how it is coded (Entries::data()).
class DataRef {
public:
    DataRef() = default;
    int16_t kind() const { return kind_; }
    const EntryFacts& facts() const { return facts_; }
    // The routines' error value where the data could not even be found (the
    // archive's file could not be opened a second time); 0 otherwise.
    int16_t openError() const { return openError_; }

private:
    friend class Entries;
    friend class EntryData;
    struct File;
    std::shared_ptr<File> file_;
    // The stored bytes themselves, for an entry of a few of them: read with
    // the walk's header, so that its reader needs no turn at the file.
    std::shared_ptr<const std::string> stored_;
    int16_t kind_ = 0;
    int16_t openError_ = 0;
    EntryFacts facts_;
};

class EntryData {
public:
    explicit EntryData(const DataRef& ref, const DataOptions& options = {});
    ~EntryData();
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    // The next decoded bytes, up to `n`: fewer only at the end of the data or
    // where it fails. Never more in all than the header's size. At the end the
    // data is checked: result() says how it went. Bytes given before a
    // failure was found are not taken back (a CRC fails only at the end).
    std::size_t read(void* into, std::size_t n);
    // Reads to the end and checks; gives result().
    DataResult test();
    DataResult result() const;
    // Why the data failed or is not decoded ("CRC mismatch", "damaged data",
    // "wrong password", "method not supported: -lh8-"); "ok" where it is sound.
    std::string reason() const;
    // The routines' error value behind result() (pcr::kDataDamaged ..., or the
    // file layer's; -1 once complete and sound, 0 while reading).
    int16_t error() const;
    uint64_t produced() const;

private:
    struct Source;
    bool unreadable() const;
    std::unique_ptr<Source> source_;
    std::unique_ptr<EntryDecoder> decoder_;
    int16_t fileError_ = 0;
};

}  // namespace pcr::modern
