// What each format tells of its entries (ArchiveWalker::facts): checked
// against the archives the real tools made, the real archives of other
// projects' suites, and their stored data.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archives/entry_facts.h"
#include "decoders/crc.h"
#include "support/entry_data.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

bool isStored(const support::StoredEntry& e) {
    const auto& f = e.facts;
    switch (e.kind) {
        case pcr::kArcArchive: return f.methodNumber == 1 || f.methodNumber == 2;
        case pcr::kLzhArchive: return f.methodName == "-lh0-" || f.methodName == "-lz4-" || f.methodName == "-pm0-";
        default: return f.methodNumber == 0;
    }
}

// The data of every stored entry of the archives the tools made and of the
// real ones is where the facts say, as long as they say, and checks against
// the CRC they give: sizes, data positions and CRCs, for every format and
// header level at hand.
TEST(EntryFactsTest, StoredDataChecksAgainstItsCrc) {
    std::vector<int> checked(6, 0);
    for (const char* origin : {"made", "real", "sfx"}) {
        for (const auto& file : fs::directory_iterator(support::fixtures() / origin)) {
            const std::string ext = file.path().extension().string();
            if (ext == ".txt" || ext == ".md" || ext == ".jar" || ext == ".lha" || ext.empty()) continue;
            for (const support::StoredEntry& e : support::storedEntries(file.path())) {
                const auto& f = e.facts;
                if (!isStored(e) || f.isEncrypted || f.isFolder || f.isLink) continue;
                SCOPED_TRACE(file.path().filename().string() + ": " + e.name);
                const auto* data = reinterpret_cast<const uint8_t*>(e.data.data());
                ASSERT_EQ(e.data.size(), f.original);
                ASSERT_EQ(f.compressed, f.original);
                const uint32_t crc = f.crcBits == 16 ? pcr::decode::crc16(0, data, e.data.size())
                                                     : pcr::decode::crc32(0, data, e.data.size());
                EXPECT_EQ(crc, f.crc);
                ++checked[size_t(e.kind)];
            }
        }
    }
    for (int16_t kind : {pcr::kArcArchive, pcr::kLzhArchive, pcr::kZipArchive, pcr::kArjArchive})
        EXPECT_GT(checked[size_t(kind)], 0) << "no stored entry of kind " << kind;
}

struct Expected {
    const char* archive;  // below the fixtures
    const char* entry;    // the walk's name
    void (*check)(const pcr::EntryFacts&);
};

void PrintTo(const Expected& e, std::ostream* os) { *os << e.archive << ": " << e.entry; }

class EntryFactsCases : public testing::TestWithParam<Expected> {};

TEST_P(EntryFactsCases, AsTheHeaderSays) {
    const Expected& c = GetParam();
    for (const support::StoredEntry& e : support::storedEntries(support::fixtures() / c.archive)) {
        if (e.name != c.entry) continue;
        c.check(e.facts);
        return;
    }
    FAIL() << "no entry " << c.entry;
}

using F = const pcr::EntryFacts&;
INSTANTIATE_TEST_SUITE_P(
    Archives, EntryFactsCases,
    testing::Values(
        // An LZH link: "name|target" in a level-1 name field, with the Unix
        // mode and time of its extended headers.
        Expected{"real/unix-h1-symlink.lzh", "symlink",
                 [](F f) {
                     EXPECT_TRUE(f.isLink);
                     EXPECT_FALSE(f.isFolder);
                     EXPECT_EQ(f.nameBytes, "symlink");
                     EXPECT_EQ(f.linkTarget, "target");
                     EXPECT_EQ(f.unixMode, 0120777u);
                     EXPECT_EQ(f.modified, 1262304000);
                     EXPECT_EQ(f.hostSystem, 'U');
                 }},
        // Level 1 keeps the file's CRC after the name, as level 0 does; the
        // compressed size counts the extended headers, which are taken off.
        Expected{"made/level1.lzh", "notes.txt",
                 [](F f) {
                     EXPECT_EQ(f.crc, 0x652Bu);
                     EXPECT_EQ(f.compressed, 77u);
                     EXPECT_EQ(f.original, 591u);
                     EXPECT_EQ(f.methodName, "-lh5-");
                     EXPECT_TRUE(f.backslashSeparates);
                 }},
        // A level-2 folder header, FFh between folder names, kept apart.
        Expected{"real/osk-h2-subdir.lzh", "subdir/subdir2/hello.txt",
                 [](F f) {
                     EXPECT_EQ(f.folderBytes, "subdir/subdir2");
                     EXPECT_EQ(f.nameBytes, "hello.txt");
                     EXPECT_EQ(f.crc, 0x9778u);
                 }},
        // Shift-JIS bytes as stored, folder apart, no mark of an encoding.
        Expected{"made/sjis2.lzh", "\x95\\\x82\xbe\x82\xe6/\x8a\xbf\x8e\x9a.txt",
                 [](F f) {
                     EXPECT_EQ(f.folderBytes, "\x95\\\x82\xbe\x82\xe6");
                     EXPECT_FALSE(f.markedUtf8);
                     EXPECT_FALSE(f.hasUnicodeName);
                 }},
        // ZIP: a link by its Unix mode, written on Unix (no backslash folders).
        Expected{"made/links.zip", "docs/up.txt",
                 [](F f) {
                     EXPECT_TRUE(f.isLink);
                     EXPECT_EQ(f.unixMode & 0170000u, 0120000u);
                     EXPECT_EQ(f.hostSystem, 3);
                     EXPECT_FALSE(f.backslashSeparates);
                     EXPECT_EQ(f.original, 13u);  // "../target.txt"
                     EXPECT_TRUE(f.hasExactTime);
                 }},
        Expected{"made/links.zip", "docs/",
                 [](F f) {
                     EXPECT_TRUE(f.isFolder);
                     EXPECT_FALSE(f.isLink);
                 }},
        // Encryption: ZipCrypto, and WinZip AES with the method inside.
        Expected{"made/zipcrypto.zip", "secret.txt",
                 [](F f) {
                     EXPECT_EQ(f.encryption, pcr::Encryption::zipTraditional);
                     EXPECT_EQ(f.methodName, "Deflate");
                     EXPECT_EQ(f.crcBits, 32);
                 }},
        Expected{"made/aes.zip", "secret.txt",
                 [](F f) {
                     EXPECT_EQ(f.encryption, pcr::Encryption::zipAes);
                     EXPECT_EQ(f.methodName, "AES");
                     EXPECT_EQ(f.dataMethodName, "Deflate");
                     EXPECT_EQ(f.aesBits, 256);
                     // The NTFS time 7-Zip keeps in the central directory
                     // alone: an odd second, which no DOS stamp holds.
                     EXPECT_TRUE(f.hasExactTime);
                     EXPECT_EQ(f.modified, 1704164645);
                 }},
        Expected{"made/aes.zip", "target.txt",
                 [](F f) {
                     EXPECT_EQ(f.aesBits, 128);
                     EXPECT_EQ(f.dataMethodName, "Stored");
                 }},
        // Written on Windows (host 11): "\" separates folders there.
        Expected{"real/zip-names-cp932.zip", "\x95\\\x82\xbe\x82\xe6/\x8a\xbf\x8e\x9a.txt",
                 [](F f) {
                     EXPECT_TRUE(f.backslashSeparates);
                     EXPECT_EQ(f.hostSystem, 11);
                 }},
        // ARJ: a folder entry (file type 3).
        Expected{"real/arj-with-folders.arj", "EXE/",
                 [](F f) {
                     EXPECT_TRUE(f.isFolder);
                     EXPECT_EQ(f.methodName, "Stored");
                 }},
        Expected{"real/arj-with-folders.arj", "EXE/TEST.EXE",
                 [](F f) {
                     EXPECT_EQ(f.crc, 0xCFB109C8u);
                     EXPECT_EQ(f.crcBits, 32);
                     EXPECT_EQ(f.compressed, 18963u);
                     EXPECT_EQ(f.methodName, "Compressed-1");
                 }}));

}  // namespace
