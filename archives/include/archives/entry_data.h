// An entry's data: decoded by its method, decrypted where a password is given,
// and checked against its header (the CRC and the original size).
//
// The routines read the data of the current entry of their walk (OpenArchive,
// NextEntry) in blocks, in their own style: error values, no exceptions.
//
//     int16_t error = 0;
//     pcr::OpenEntryData("", error);          // 0: ready; see below
//     std::string block(16384, ' ');
//     int32_t count = 0;
//     while (error == 0) {
//         pcr::ReadEntryData(block, count, error);   // -1 at the end, all checked
//         use(block.data(), count);
//     }
//     pcr::CloseEntryData();
//
// Error values (int16_t), beside the file layer's (2-31, fileio/fileio.h):
//     0        success: the block is full and more data follows (or may)
//     -1       the data is complete and sound: count says how many bytes of
//              this block are the last ones (possibly 0)
//     9999     kArchiveEnd: no current entry (no archive open, or the walk
//              is past its end), or the walk stepped on since OpenEntryData
//     kDataUnsupported   the method (or a variant of it) is not decoded
//     kDataEncrypted     the entry is encrypted and no password was given
//     kDataWrongPassword the password fails the entry's password check
//     kDataDamaged       the data breaks its method's rules, ends early or
//                        runs on past the header's size
//     kDataBadCrc        the data decodes but fails its CRC (or, under
//                        WinZip AES, its authentication code; for an ARJ or
//                        ARC garbled entry a wrong password shows as this)
// count says how many bytes the block holds, also on an error (the bytes
// decoded before the failure was found: a CRC is known to fail only once all
// are given, so a caller that writes them somewhere undoes that itself on an
// error). Once the error is not 0, ReadEntryData gives the same error and
// count 0 until CloseEntryData or OpenEntryData.
//
// Reading the data leaves the walk where it stood: NextEntry steps on from
// the entry as if nothing had been read. The data of folders, LZH links and
// other entries without data is empty (-1 at the first read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archives/entry_facts.h"

namespace pcr {

inline constexpr int16_t kDataUnsupported = 120;
inline constexpr int16_t kDataEncrypted = 121;
inline constexpr int16_t kDataWrongPassword = 122;
inline constexpr int16_t kDataDamaged = 123;
inline constexpr int16_t kDataBadCrc = 124;

// A short reason for an error value above: "method not supported", "needs a
// password", "wrong password", "damaged data" ..., "CRC mismatch".
const char* DataErrorText(int16_t error);

// Opens the data of the walk's current entry. `password` is used only where
// the entry is encrypted (ZIP, ARJ garbled) or, for an ARC archive, where it
// is not empty: ARC marks no garbled entry, so a password given there is
// taken to mean that the data is garbled with it. Errors: 9999, the file
// layer's; kDataUnsupported, kDataEncrypted at once where the header says so.
void OpenEntryData(const std::string& password, int16_t& error);
// Fills `buffer` with the next decoded bytes; count = how many.
void ReadEntryData(std::span<char> buffer, int32_t& count, int16_t& error);
void ReadEntryData(std::string& buffer, int32_t& count, int16_t& error);
// Ends the reading; nothing is reported. Needed before nothing else: opening
// again or stepping on ends it too.
void CloseEntryData();

namespace decode {
class Source;
}

// The engine under both the routines and the modern layer: one entry's data
// from a source of its stored bytes (the `facts.compressed` bytes at
// `facts.dataAt`), decoded and checked.
class EntryDecoder {
public:
    // `kind` is the archive's (kArcArchive ... kArjArchive); `facts` need all
    // their fields (FactsWanted::all); `stored` must outlive the decoder.
    EntryDecoder(int16_t kind, const EntryFacts& facts, decode::Source& stored, std::string_view password = {});
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;

    // The next decoded bytes, up to `n`; fewer only at the end of the data or
    // on failure. At the end the CRC is checked: error() then says how it went.
    size_t read(uint8_t* out, size_t n);
    // 0 while reading, -1 once complete and sound, else an error value above
    // (or a file layer error where the source says one).
    int16_t error() const { return error_; }
    // The error's reason as text, with the method named where it is not
    // decoded ("method not supported: -lh8-").
    std::string reason() const;
    // Reads the rest and checks it; gives error().
    int16_t test();
    uint64_t produced() const { return produced_; }

private:
    struct Impl;
    void finish();
    std::unique_ptr<Impl> impl_;
    int16_t error_ = 0;
    uint64_t produced_ = 0;
};

}  // namespace pcr
