// Encrypted entries made by the real archivers (the ZIP cipher by zip -e and
// 7zz, WinZip AES of each strength by 7zz, arj -g, arc g), password "secret":
// with it every entry decrypts and decodes to its stored CRC and size; with
// another the ZIP ciphers refuse it before any data (or, where a check passes
// by chance, the data fails) and garbled entries fail their CRC; changed or
// cut data fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "archives/walker.h"
#include "decoders/crc.h"
#include "decoders/crypto.h"
#include "decoders/decoder.h"
#include "support/entry_data.h"
#include "decode_run.h"
#include "support/fixtures.h"
#include "support/host_machine.h"

namespace {

using pcr::decode::Cipher;
using pcr::decode::CipherParams;
using pcr::decode::Method;
using pcr::decode::Status;
using pcr::decode::describe;

using support::Trickle;

// A source that fails after giving `good` bytes.
class Failing final : public pcr::decode::Source {
public:
    Failing(const std::string& data, size_t good) : data_(data), good_(good) {}
    size_t read(uint8_t* into, size_t n) override {
        n = std::min({n, good_ - at_, data_.size() - at_});
        std::copy_n(data_.data() + at_, n, into);
        at_ += n;
        failed_ = n == 0;
        return n;
    }
    bool failed() const override { return failed_; }

private:
    const std::string& data_;
    size_t good_, at_ = 0;
    bool failed_ = false;
};

// An encrypted entry of a fixture: its stored data and how to decrypt and
// decode it.
struct Entry {
    std::string archive, name;
    std::string data;
    CipherParams cipher;
    Method method = Method::stored;
    uint64_t size = 0;
    uint32_t crc = 0;
    int crcBits = 0;  // 0: none kept (AE-2)
};

Method methodOf(int16_t kind, int number) {
    if (kind == pcr::kArcArchive) {
        switch (number) {
            case 3: return Method::arcPacked;
            case 4: return Method::arcSqueezed;
            case 8: return Method::arcCrunched;
            case 9: return Method::arcSquashed;
            default: return Method::stored;
        }
    }
    if (kind == pcr::kArjArchive) {
        const Method arj[] = {Method::stored, Method::arj1, Method::arj2, Method::arj3, Method::arj4};
        return arj[std::clamp(number, 0, 4)];
    }
    return number == 8 ? Method::zipDeflate : Method::stored;
}

// Every entry of the archive, with the cipher its header says (ARC's says
// none: garbled is taken as given). The check byte of the ZIP cipher and
// ARJ's password modifier come from the header through a walk of its own.
std::vector<Entry> entriesOf(const std::string& archive) {
    const auto path = support::fixtures() / "made" / archive;
    std::vector<Entry> entries;
    int16_t kind = pcr::kNoArchive;
    for (const support::StoredEntry& s : support::storedEntries(path)) {
        kind = s.kind;
        Entry e{archive, s.name, s.data, {}, methodOf(s.kind, s.facts.dataMethodNumber), s.facts.original,
                s.facts.crc, s.facts.crcBits};
        e.cipher.storedSize = s.facts.compressed;
        e.cipher.password = "secret";
        switch (s.facts.encryption) {
            case pcr::Encryption::zipTraditional: e.cipher.cipher = Cipher::zipTraditional; break;
            case pcr::Encryption::zipAes:
                e.cipher.cipher = Cipher::zipAes;
                e.cipher.aesBits = s.facts.aesBits;
                break;
            case pcr::Encryption::arjGarbled: e.cipher.cipher = Cipher::arjGarble; break;
            default:
                EXPECT_EQ(s.kind, pcr::kArcArchive) << archive << " " << s.name << " is not encrypted";
                e.cipher.cipher = Cipher::arcGarble;
        }
        entries.push_back(e);
    }
    support::HostMachine machine;
    pcr::ArchiveWalker walk;
    size_t i = 0;
    for (int16_t error = walk.open(path.string(), kind); error == 0 && i < entries.size();
         error = walk.next(), ++i) {
        int16_t hour = 0, minute = 0, second = 0;
        walk.time(hour, minute, second);
        pcr::EntryFacts facts;
        walk.facts(facts);
        const auto dosTime = uint16_t(hour << 11 | minute << 5 | second / 2);
        entries[i].cipher.zipCheckByte = pcr::decode::zipCheckByte(facts.zipFlags, facts.crc, dosTime);
        if (walk.kind() == pcr::kArjArchive) {
            // The header: 60h EAh, its size, then the basic header, whose
            // eighth byte is the modifier.
            const std::string_view header = walk.headerBytes(0, 12);
            EXPECT_TRUE(header.size() == 12 && header.starts_with("\x60\xea")) << archive;
            if (header.size() == 12) entries[i].cipher.arjModifier = uint8_t(header[11]);
        }
    }
    EXPECT_EQ(i, entries.size()) << archive;
    return entries;
}

const char* const kArchives[] = {"crypto-zip.zip",    "crypto-zippipe.zip", "crypto-7zcrypto.zip", "crypto-aes128.zip",
                                 "crypto-aes192.zip", "crypto-aes256.zip",  "crypto.arj",          "crypto.arc"};

std::vector<Entry> allEntries() {
    std::vector<Entry> all;
    for (const char* archive : kArchives)
        for (Entry& e : entriesOf(archive)) all.push_back(std::move(e));
    return all;
}

struct Outcome {
    bool rejected = false;
    std::string out;
    Status decoded = Status::ok;
    bool finished = false;
    Status source = Status::ok;  // the decrypting source's, after finish()
    bool authenticated = false;
};

// Decrypts and decodes `data` as the entry's, in reads of `block` bytes from
// a source that gives `trickle` bytes a read (0: all it is asked for).
Outcome attempt(const Entry& e, const std::string& data, const CipherParams& cipher, size_t block = 4096,
        size_t trickle = 0) {
    pcr::decode::MemorySource memory(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    Trickle trickling(data, trickle);
    pcr::decode::Source& stored = trickle ? static_cast<pcr::decode::Source&>(trickling) : memory;
    auto plain = pcr::decode::makeDecryptingSource(cipher, stored);
    Outcome r;
    r.rejected = plain->passwordRejected();
    if (!r.rejected) {
        auto decoder = pcr::decode::makeDecoder({.method = e.method, .size = e.size}, *plain);
        std::vector<uint8_t> buffer(block);
        while (size_t n = decoder->read(buffer.data(), buffer.size())) {
            r.out.append(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
            if (r.out.size() > e.size) break;
        }
        r.decoded = decoder->status();
        r.finished = decoder->finished();
    }
    r.source = plain->finish();
    r.authenticated = plain->authenticated();
    return r;
}

bool crcMatches(const Entry& e, const std::string& out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
    if (e.crcBits == 16) return pcr::decode::crc16(0, bytes, out.size()) == e.crc;
    if (e.crcBits == 32) return pcr::decode::crc32(0, bytes, out.size()) == e.crc;
    return true;
}

// What a reader would take as the entry tested good: decoded whole, the
// CRC (where kept) matching, the authentication code (AES) too.
bool good(const Entry& e, const Outcome& r) {
    return !r.rejected && r.finished && r.out.size() == e.size && crcMatches(e, r.out) && r.source == Status::ok &&
           (e.cipher.cipher != Cipher::zipAes || r.authenticated);
}

TEST(CryptoTest, EveryEntryDecryptsWithItsPassword) {
    const std::vector<Entry> entries = allEntries();
    ASSERT_EQ(entries.size(), 3u + 2 + 2 + 3 * 3 + 3 + 2);
    // Whole, and in reads of a few bytes from data that comes a few bytes at
    // a time (the keystream's place carried between reads).
    const std::pair<size_t, size_t> ways[] = {{1 << 16, 0}, {1, 0}, {1000, 3}, {7, 4097}};
    for (const Entry& e : entries) {
        for (auto [block, trickle] : ways) {
            const Outcome r = attempt(e, e.data, e.cipher, block, trickle);
            EXPECT_FALSE(r.rejected) << e.archive << " " << e.name;
            EXPECT_EQ(r.decoded, Status::ok) << e.archive << " " << e.name << ": " << describe(r.decoded);
            EXPECT_TRUE(good(e, r)) << e.archive << " " << e.name << " in blocks of " << block << ", read by "
                                    << trickle << ": " << describe(r.source);
            EXPECT_EQ(r.authenticated, e.cipher.cipher == Cipher::zipAes) << e.archive << " " << e.name;
        }
    }
}

// The check of the ZIP cipher is one byte: a wrong password passes it one
// time in 256, and AES's two-byte verifier one time in 65,536. Where one
// passes, the entry's CRC or authentication code fails instead. Garbling
// checks nothing: the CRC fails. (Garbling takes only as many password bytes
// as the entry has, repeated, and ARC's in upper case: "secretsecret", or
// "secre" for a 5-byte entry, is the same key there, so those are tried on
// the ZIP ciphers alone.)
TEST(CryptoTest, AWrongPasswordNeverPasses) {
    const std::vector<std::string> wrong = {"Xecret", "", "wrong", "x", "0123456789abcdef", "password", "\xff",
                                            "ecret", "terces", "s3cret", "\x01secret"};
    const std::vector<std::string> wrongForZip = {"Secret", "secret ", "secre", "secretsecret", "SECRET"};
    for (const Entry& e : allEntries()) {
        const bool zip = e.cipher.cipher == Cipher::zipTraditional || e.cipher.cipher == Cipher::zipAes;
        std::vector<std::string> passwords = wrong;
        if (zip) passwords.insert(passwords.end(), wrongForZip.begin(), wrongForZip.end());
        int rejected = 0;
        for (const std::string& password : passwords) {
            CipherParams cipher = e.cipher;
            cipher.password = password;
            const Outcome r = attempt(e, e.data, cipher);
            EXPECT_FALSE(good(e, r)) << e.archive << " " << e.name << " with \"" << password << "\"";
            if (r.rejected) {
                ++rejected;
                EXPECT_EQ(r.source, Status::wrongPassword) << e.name;
                EXPECT_TRUE(r.out.empty()) << e.name;
            }
        }
        if (zip) {
            EXPECT_GE(rejected, int(passwords.size()) - 2) << e.archive << " " << e.name;
        } else {
            EXPECT_EQ(rejected, 1) << e.archive << " " << e.name << ": only the empty password is refused";
        }
    }
}

// ARC upper-cased its password: either case decrypts.
TEST(CryptoTest, ArcPasswordInEitherCase) {
    for (const Entry& e : entriesOf("crypto.arc")) {
        for (const char* password : {"SECRET", "SeCrEt"}) {
            CipherParams cipher = e.cipher;
            cipher.password = password;
            EXPECT_TRUE(good(e, attempt(e, e.data, cipher))) << e.name << " with " << password;
        }
    }
}

// A changed byte of AES data, or of its code, fails the code, whether or not
// the data still decodes (a code byte, stored data: it decodes whole).
TEST(CryptoTest, ChangedAesDataFailsItsCode) {
    for (const char* archive : {"crypto-aes128.zip", "crypto-aes192.zip", "crypto-aes256.zip"}) {
        for (const Entry& e : entriesOf(archive)) {
            const size_t salt = size_t(e.cipher.aesBits) / 16;
            for (size_t at : {salt + 2, salt + 2 + (e.data.size() - salt - 12) / 2, e.data.size() - 11,
                              e.data.size() - 10, e.data.size() - 1}) {
                std::string changed = e.data;
                changed[at] = char(changed[at] ^ 0x20);
                const Outcome r = attempt(e, changed, e.cipher);
                EXPECT_FALSE(r.authenticated) << archive << " " << e.name << " changed at " << at;
                EXPECT_FALSE(good(e, r)) << archive << " " << e.name;
                // finish() reads the rest of the data, however far the
                // decoder got, and checks the code: it fails there.
                EXPECT_EQ(r.source, Status::authFailed) << archive << " " << e.name << " changed at " << at;
                if (at >= e.data.size() - 10 || e.method == Method::stored) {
                    EXPECT_TRUE(r.finished) << archive << " " << e.name << " changed at " << at;
                }
            }
            // A changed salt or verifier: the verifier fails, or the key is
            // another and the code fails.
            std::string salted = e.data;
            salted[0] = char(salted[0] ^ 1);
            EXPECT_FALSE(good(e, attempt(e, salted, e.cipher))) << archive << " " << e.name;
        }
    }
}

// Cut short, in its header, its data or its code, an entry fails; it is
// never taken as good.
TEST(CryptoTest, CutDataFails) {
    for (const Entry& e : allEntries()) {
        const size_t size = e.data.size();
        for (size_t keep : {size_t(0), size_t(5), size_t(13), size / 2, size - 5, size - 1}) {
            if (keep >= size) continue;
            const std::string cut = e.data.substr(0, keep);
            const Outcome r = attempt(e, cut, e.cipher);
            EXPECT_FALSE(good(e, r)) << e.archive << " " << e.name << " cut to " << keep;
            EXPECT_FALSE(r.rejected && e.cipher.cipher == Cipher::zipTraditional && keep < 12) << e.name;
            // Where the header itself is cut, that is what is said.
            if (keep < 12 && e.cipher.cipher != Cipher::arcGarble && e.cipher.cipher != Cipher::arjGarble) {
                EXPECT_EQ(r.source, Status::truncated) << e.archive << " " << e.name << " cut to " << keep;
            }
            // Cut only in AES's code: the data decodes whole, the code is missing.
            if (e.cipher.cipher == Cipher::zipAes && keep >= size - 10) {
                EXPECT_TRUE(r.finished) << e.name;
                EXPECT_EQ(r.source, Status::truncated) << e.name;
                EXPECT_FALSE(r.authenticated) << e.name;
            }
        }
    }
}

// A failing stored source is reported as a failed read; an unknown stored
// size decrypts the ZIP cipher and garbling to the source's end, but not
// AES, whose code is found by the size; a strength AES has not is refused.
TEST(CryptoTest, SourceFailuresAndSizes) {
    for (const Entry& e : allEntries()) {
        Failing failing(e.data, e.data.size() / 2);
        auto plain = pcr::decode::makeDecryptingSource(e.cipher, failing);
        auto decoder = pcr::decode::makeDecoder({.method = e.method, .size = e.size}, *plain);
        std::vector<uint8_t> buffer(4096);
        while (decoder->read(buffer.data(), buffer.size()) > 0) {
        }
        EXPECT_FALSE(decoder->finished()) << e.name;
        EXPECT_EQ(plain->finish(), Status::readFailed) << e.archive << " " << e.name;

        CipherParams unknown = e.cipher;
        unknown.storedSize = pcr::decode::kSizeUnknown;
        const Outcome r = attempt(e, e.data, unknown);
        if (e.cipher.cipher == Cipher::zipAes) {
            EXPECT_EQ(r.source, Status::unsupported) << e.name;
            EXPECT_FALSE(r.finished) << e.name;
        } else {
            EXPECT_TRUE(good(e, r)) << e.archive << " " << e.name << ": " << describe(r.source);
            // Cut in the ZIP cipher's header, the size not known: still cut short.
            const Outcome cut = attempt(e, e.data.substr(0, 5), unknown);
            EXPECT_FALSE(cut.finished) << e.name;
            if (e.cipher.cipher == Cipher::zipTraditional) {
                EXPECT_EQ(cut.source, Status::truncated) << e.name;
            }
        }
    }
    const std::string data(100, 'x');
    pcr::decode::MemorySource source(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    auto plain = pcr::decode::makeDecryptingSource(
        {.cipher = Cipher::zipAes, .password = "secret", .storedSize = data.size(), .aesBits = 512}, source);
    EXPECT_EQ(plain->status(), Status::unsupported);
    uint8_t byte = 0;
    EXPECT_EQ(plain->read(&byte, 1), 0u);
}

}  // namespace
