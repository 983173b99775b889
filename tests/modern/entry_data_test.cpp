// Entries' data through the modern layer: every fixture archive tested whole,
// and readers on several threads beside the walk.
#include "modern/entry_data.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archives/entry_data.h"
#include "decoders/crc.h"
#include "modern/entries.h"
#include "support/fixtures.h"
#include "support/host_machine.h"

namespace {

using pcr::modern::DataResult;
using pcr::modern::EntryData;
namespace fs = std::filesystem;

// Archives of the fixtures cut short or damaged on purpose: their walks stop
// early, and they are tested for that elsewhere.
const std::set<std::string> kWalksStopShort = {"streamed.zip", "arj-damaged-main-header.arj"};

std::vector<fs::path> fixtureArchives() {
    std::vector<fs::path> archives;
    for (const char* origin : {"made", "real"}) {
        for (const auto& file : fs::directory_iterator(support::fixtures() / origin)) {
            const std::string ext = file.path().extension().string();
            if (ext == ".txt" || ext == ".md" || ext == ".py" || ext == ".sh") continue;
            if (kWalksStopShort.contains(file.path().filename().string())) continue;
            archives.push_back(file.path());
        }
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

// Every entry of every archive the archivers here made, and of the real
// archives from elsewhere, decodes with its size and CRC right; an encrypted
// one says so where no password is given.
TEST(EntryDataTest, EveryFixtureEntryDecodesAndChecks) {
    support::HostMachine machine;
    size_t tested = 0;
    for (const fs::path& archive : fixtureArchives()) {
        SCOPED_TRACE(archive.filename().string());
        // The encrypted fixtures' password ("secret", methods.zip's "pass"); ARC marks no garbled entry, so
        // its garbled archive is read with the password throughout.
        const bool garbledArc = archive.filename() == "crypto.arc";
        pcr::modern::Entries entries(archive.string());
        for (const pcr::modern::Entry& e : entries) {
            EntryData data(entries.data(), {.password = garbledArc ? "secret" : ""});
            DataResult result = data.test();
            if (e.encrypted) {
                EXPECT_EQ(result, DataResult::encrypted) << e.unicodeName;
                const std::string password = archive.filename() == "methods.zip" ? "pass" : "secret";
                EntryData decrypted(entries.data(), {.password = password});
                EXPECT_EQ(decrypted.test(), DataResult::ok) << e.unicodeName << ": " << decrypted.reason();
                EntryData wrong(entries.data(), {.password = "Secret!"});
                EXPECT_EQ(wrong.test(), DataResult::failed) << e.unicodeName;
                EXPECT_NE(wrong.reason().find("password"), std::string::npos) << wrong.reason();
                continue;
            }
            EXPECT_EQ(result, DataResult::ok) << e.unicodeName << ": " << data.reason();
            if (!e.folder && !e.link) {
                EXPECT_EQ(data.produced(), e.original) << e.unicodeName;
            }
            ++tested;
        }
        EXPECT_FALSE(entries.error()) << entries.error().message();
    }
    EXPECT_GT(tested, 100u);
}

// Readers on eight threads while the walk goes on: each entry's bytes come
// out as one reader alone gives them. With Fields::names the data is found
// all the same.
TEST(EntryDataTest, ReadersOnSeveralThreadsGiveWhatOneGives) {
    support::HostMachine machine;
    struct Job {
        pcr::modern::DataRef ref;
        uint32_t crc = 0;
        DataResult result = DataResult::reading;
    };
    for (const auto fields : {pcr::modern::Fields::all, pcr::modern::Fields::names}) {
        std::vector<Job> alone, together;
        for (const fs::path& archive : fixtureArchives()) {
            pcr::modern::Entries entries(archive.string(), "*.*", fields);
            for (const pcr::modern::Entry& e : entries) {
                if (e.encrypted) continue;
                Job job{entries.data()};
                EntryData data(job.ref);
                uint8_t block[4096];
                while (const size_t n = data.read(block, sizeof block)) job.crc = pcr::decode::crc32(job.crc, block, n);
                job.result = data.result();
                alone.push_back(job);
                together.push_back(Job{entries.data()});
            }
        }
        ASSERT_GT(together.size(), 100u);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (size_t k = t; k < together.size(); k += 8) {
                    EntryData data(together[k].ref);
                    uint8_t block[1000];
                    while (const size_t n = data.read(block, sizeof block))
                        together[k].crc = pcr::decode::crc32(together[k].crc, block, n);
                    together[k].result = data.result();
                }
            });
        }
        // Meanwhile the walk of another archive on this thread.
        size_t walked = 0;
        for (const fs::path& archive : fixtureArchives())
            for (const auto& e : pcr::modern::Entries(archive.string())) walked += e.name.size() > 0;
        for (std::thread& t : threads) t.join();
        EXPECT_GT(walked, 100u);
        for (size_t k = 0; k < alone.size(); ++k) {
            EXPECT_EQ(together[k].result, alone[k].result) << k;
            EXPECT_EQ(together[k].crc, alone[k].crc) << k;
        }
    }
}

// A damaged copy fails with a reason; the bytes given never pass the size.
TEST(EntryDataTest, DamagedDataFailsWithAReason) {
    support::HostMachine machine;
    const fs::path copy = fs::temp_directory_path() / ("pcr-damaged-" + std::to_string(::getpid()) + ".lzh");
    fs::copy_file(support::fixtures() / "made/default.lzh", copy, fs::copy_options::overwrite_existing);
    {
        pcr::modern::Entries entries(copy.string());
        ASSERT_FALSE(entries.error());
        const pcr::modern::DataRef ref = entries.data();
        ASSERT_GT(ref.facts().compressed, 8u);
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(ref.facts().dataAt - 1 + int64_t(ref.facts().compressed / 2)));
        f.put('\x5a');
        f.put('\xa5');
        f.close();
        EntryData data(ref);
        EXPECT_EQ(data.test(), DataResult::failed);
        EXPECT_LE(data.produced(), ref.facts().original);
        EXPECT_NE(data.reason(), "ok");
    }
    fs::remove(copy);
}

}  // namespace
