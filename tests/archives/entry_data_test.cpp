// The data of the routines' current entry: read in blocks of any size,
// decoded and checked, leaving the walk where it stood.
#include "archives/entry_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "support/archive_walk.h"
#include "support/fixtures.h"

namespace {

using support::ArchiveTest;

std::string fixtureBytes(const std::string& path) {
    std::ifstream in(support::fixtures() / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The current entry's data read in blocks of `block` bytes; the last error.
std::string readAll(int16_t& error, size_t block, const std::string& password = "") {
    pcr::OpenEntryData(password, error);
    std::string data;
    std::string buffer(block, ' ');
    for (int guard = 0; error == 0 && guard < 100000; ++guard) {
        int32_t count = 0;
        pcr::ReadEntryData(buffer, count, error);
        data.append(buffer, 0, size_t(count));
    }
    pcr::CloseEntryData();
    return data;
}

std::string currentName() {
    std::string name(80, ' ');
    int16_t length = 0;
    pcr::EntryName(name, length);
    return name.substr(0, size_t(uint16_t(length)));
}

struct EntryDataTest : ArchiveTest {};

// Three small files as each archiver here stored them, read whole in blocks
// smaller and larger than they are; the walk goes on as if nothing was read.
TEST_F(EntryDataTest, EveryArchiverSampleReadsBackAsWritten) {
    // sample1.lzh holds a folder and a file in it besides.
    const std::map<std::string, std::string> written = {{"A.TXT", "alpha\n"},
                                                        {"B.TXT", "bravo\n"},
                                                        {"LONGNAME.DOC", "a longer document\n"},
                                                        {"dir/", ""},
                                                        {"dir/in.txt", "inside\n"}};
    for (const char* sample : {"sample.zip", "sample.arj", "sample.arc", "sample0.lzh", "sample1.lzh"}) {
        for (const size_t block : {size_t(1), size_t(5), size_t(4096)}) {
            SCOPED_TRACE(std::string(sample) + " in blocks of " + std::to_string(block));
            std::string dosName = sample;
            for (char& c : dosName) c = char(std::toupper(static_cast<unsigned char>(c)));
            fs.addFile(dosName, fixtureBytes(std::string("made/") + sample));
            int16_t error = 0;
            pcr::OpenArchive(dosName, "*.*", error);
            std::map<std::string, std::string> read;
            while (error == 0) {
                const std::string name = currentName();
                int16_t dataError = 0;
                read[name] = readAll(dataError, block);
                EXPECT_EQ(dataError, -1) << name << ": " << pcr::DataErrorText(dataError);
                EXPECT_EQ(currentName(), name);
                pcr::NextEntry(error);
            }
            EXPECT_EQ(error, pcr::kArchiveEnd);
            int16_t how = 0;
            pcr::WalkEnd(how);
            EXPECT_EQ(how, pcr::kWalkAtEnd);
            EXPECT_GE(read.size(), 3u);
            for (const auto& [name, data] : read) {
                ASSERT_TRUE(written.contains(name)) << name;
                EXPECT_EQ(data, written.at(name)) << name;
            }
            pcr::CloseArchive();
        }
    }
}

// A byte of stored data changed: the data reads to its end, and the CRC
// tells. A step between opening and reading ends the reading.
TEST_F(EntryDataTest, ChangedDataFailsItsCrcAndAStepEndsTheReading) {
    for (const char* sample : {"sample.zip", "sample.arj", "sample.arc", "sample0.lzh"}) {
        SCOPED_TRACE(sample);
        std::string bytes = fixtureBytes(std::string("made/") + sample);
        const size_t at = bytes.find("bravo");
        ASSERT_NE(at, std::string::npos);
        bytes[at] = 'B';
        fs.addFile("T.ARC", bytes);
        int16_t error = 0;
        pcr::OpenArchiveAs("T.ARC",
                           std::string(sample).ends_with(".zip")   ? pcr::kZipArchive
                           : std::string(sample).ends_with(".arj") ? pcr::kArjArchive
                           : std::string(sample).ends_with(".arc") ? pcr::kArcArchive
                                                                   : pcr::kLzhArchive,
                           "B.TXT", error);
        ASSERT_EQ(error, 0);
        int16_t dataError = 0;
        EXPECT_EQ(readAll(dataError, 64), "Bravo\n");
        EXPECT_EQ(dataError, pcr::kDataBadCrc);

        pcr::CloseArchive();
        pcr::OpenEntryData("", dataError);
        EXPECT_EQ(dataError, pcr::kArchiveEnd);
        pcr::CloseArchive();
    }
    fs.addFile("S.ZIP", fixtureBytes("made/sample.zip"));
    int16_t error = 0, dataError = 0;
    pcr::OpenArchive("S.ZIP", "*.*", error);
    pcr::OpenEntryData("", dataError);
    ASSERT_EQ(dataError, 0);
    pcr::NextEntry(error);
    std::string buffer(16, ' ');
    int32_t count = 7;
    pcr::ReadEntryData(buffer, count, dataError);
    EXPECT_EQ(dataError, pcr::kArchiveEnd);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(currentName(), "B.TXT");
}

// What the header says before any data is read: encrypted without a
// password, a method nothing decodes.
TEST_F(EntryDataTest, EncryptedAndUnknownMethodsAreToldAtOnce) {
    fs.addFile("C.ZIP", fixtureBytes("made/zipcrypto.zip"));
    int16_t error = 0, dataError = 0;
    pcr::OpenArchive("C.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    pcr::OpenEntryData("", dataError);
    EXPECT_EQ(dataError, pcr::kDataEncrypted);
    pcr::OpenEntryData("Secret", dataError);
    EXPECT_EQ(dataError, pcr::kDataWrongPassword);
    EXPECT_EQ(readAll(dataError, 100, "secret").size(), 152u);
    EXPECT_EQ(dataError, -1);
    pcr::CloseArchive();

    std::string bytes = fixtureBytes("made/sample.zip");
    bytes[8] = 7;  // the first local header's method: Tokenizing
    fs.addFile("M.ZIP", bytes);
    pcr::OpenArchive("M.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    pcr::OpenEntryData("", dataError);
    EXPECT_EQ(dataError, pcr::kDataUnsupported);
}

}  // namespace
