// Decryption of encrypted entries: a Source that reads an entry's stored
// bytes from another Source and gives the plain compressed bytes, for a
// Decoder to read as it would an entry with no encryption.
//
//     auto plain = pcr::decode::makeDecryptingSource(
//         {.cipher = Cipher::zipAes, .password = pw, .aesBits = 256, .storedSize = compressed}, stored);
//     if (plain->passwordRejected()) report(describe(Status::wrongPassword));
//     auto decoder = pcr::decode::makeDecoder({.method = ..., .size = original}, *plain);
//     while (size_t n = decoder->read(block, sizeof block)) use(block, n);
//     if (decoder->finished() && plain->finish() != Status::ok) report(describe(plain->status()));
//
// The ciphers:
// - zipTraditional: ZIP's original stream cipher (flag bit 0). A 12-byte
//   header comes first; its last byte, decrypted, must be the check byte
//   (zipCheckByte below). One password in 256 passes that check by chance:
//   the entry's CRC then fails.
// - zipAes: WinZip AES (method 99), AE-1 and AE-2 alike: a salt of 8, 12 or
//   16 bytes, a 2-byte password verifier, the data under AES in counter mode,
//   and a 10-byte authentication code (HMAC-SHA1 of the encrypted data). An
//   AE-1 entry keeps its CRC as well, for the caller to check; an AE-2 entry
//   has only the code, which finish() checks.
// - arjGarble: ARJ's garbling (flag 01h): each byte XOR the password's byte
//   plus the header's password modifier, the password repeated. No check
//   before the data: a wrong password shows as a failed CRC.
// - arcGarble: ARC's garbling: each byte XOR the password's byte, repeated.
//   ARC took its password from a command line it upper-cased, so letters of
//   the password are taken in upper case here. ARC marks nothing in its
//   header: a wrong password, or none where one was used, shows as damaged
//   data or a failed CRC.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "decoders/decoder.h"

namespace pcr::decode {

enum class Cipher : uint8_t { zipTraditional, zipAes, arjGarble, arcGarble };

// The stored size where it is not known: the source is then read to its end.
// WinZip AES needs the exact size, to find its authentication code.
constexpr uint64_t kSizeUnknown = std::numeric_limits<uint64_t>::max();

struct CipherParams {
    Cipher cipher = Cipher::zipTraditional;
    // The password's bytes, as typed; read only while the key is set up.
    std::string_view password;
    // The bytes of the entry's data as stored: with the ZIP cipher's 12-byte
    // header, or AES's salt, verifier and authentication code.
    uint64_t storedSize = kSizeUnknown;
    // zipTraditional: the byte the header's last byte must decrypt to.
    uint8_t zipCheckByte = 0;
    // zipAes: 128, 192 or 256 (the strength the 9901h field gives).
    int aesBits = 256;
    // arjGarble: the header's password modifier (the byte after the file
    // type in the entry's header).
    uint8_t arjModifier = 0;
};

// The ZIP cipher's check byte: with flag bit 3 (sizes and CRC in a data
// descriptor) the high byte of the entry's DOS time, else the CRC's high byte.
constexpr uint8_t zipCheckByte(uint16_t zipFlags, uint32_t crc, uint16_t dosTime) {
    return (zipFlags & 0x0008) != 0 ? uint8_t(dosTime >> 8) : uint8_t(crc >> 24);
}

class DecryptingSource : public Source {
public:
    // The password failed the check the cipher makes before any data (the
    // ZIP cipher's check byte, AES's verifier), or is empty where garbling
    // needs one: read() then gives nothing and status() is wrongPassword.
    virtual bool passwordRejected() const = 0;
    // Reads and decrypts what is left of the data (what a decoder left
    // unread), then checks what the cipher checks at the end (AES: the
    // authentication code). Gives status().
    virtual Status finish() = 0;
    // AES: finish() found the authentication code matching. False for the
    // other ciphers, which have none.
    virtual bool authenticated() const = 0;
    // ok, wrongPassword, authFailed (AES, after finish()), truncated (the
    // stored data ends before its header, code or stated size), readFailed
    // (the stored source failed), noMemory (the cipher library failed),
    // unsupported (an AES strength there is none of, or AES without the
    // stored size).
    virtual Status status() const = 0;
    // Any of the failures above but truncated: a decoder that meets the end
    // of the data early takes it as truncated data by itself.
    bool failed() const override { return status() != Status::ok && status() != Status::truncated; }
};

// A source of `stored`'s bytes decrypted (`stored` must outlive it). The
// cipher's header (ZIP's 12 bytes, AES's salt and verifier) is read and
// checked here, so that passwordRejected() says at once whether to go on.
std::unique_ptr<DecryptingSource> makeDecryptingSource(const CipherParams& params, Source& stored);

}  // namespace pcr::decode
