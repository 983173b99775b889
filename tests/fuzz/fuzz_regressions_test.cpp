/*
 * Replays fuzz inputs through each fuzz entry point, so that an input which makes one crash or
 * abort fails the test run. Kept findings are looked up by target directory, and each target also
 * gets its seed corpus. The archive-walking targets use the archive fixtures instead, and extract
 * also gets the small ones. A further test drives BarMenu with scripted keys to pin its handling
 * of 16-bit item positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "barmenu/barmenu.h"
#include "fuzz_targets.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "support/fixtures.h"
#include "support/machine.h"

namespace {

namespace fs = std::filesystem;

// Pairs a directory name under the inputs and corpus trees with the entry point its files are fed
// to.
struct Target {
    const char* name;
    void (*entry)(const uint8_t*, size_t);
};

// Lets googletest print a parameter by its name rather than as raw bytes.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

const Target kTargets[] = {
    {"archive_walk", pcrfuzz::ArchiveWalk},
    {"modern_walk", pcrfuzz::ModernWalk},
    {"name_matches", pcrfuzz::NameMatchesInput},
    {"terminal_input", pcrfuzz::TerminalInput},
    {"bar_menu", pcrfuzz::BarMenuInput},
    {"decode", pcrfuzz::DecodeInput},
    {"decrypt", pcrfuzz::DecryptInput},
    {"extract", pcrfuzz::ExtractInput},
};

// A missing directory yields no files. Sorting makes the replay order the same on every run. The
// extension test ignores case, so ".ZIP" and ".zip" both count.
std::vector<fs::path> filesUnder(const fs::path& dir, bool archivesOnly = false) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        if (archivesOnly) {
            std::string ext = e.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (ext != ".arc" && ext != ".pak" && ext != ".lzh" && ext != ".zip" && ext != ".zoo" && ext != ".arj" &&
                ext != ".exe" && ext != ".com")
                continue;
        }
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs every file through the entry point; an input that breaks an invariant
// aborts with its name printed just before.
size_t replay(const Target& t, const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        std::fprintf(stderr, "replaying %s\n", f.string().c_str());
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        t.entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    return files.size();
}

// Inputs that once crashed, hung or broke an invariant, kept after their fix
// under inputs/<target>/.
TEST(FuzzFindings, ReplayWithoutFault) {
    // PCR_SOURCE_DIR locates the inputs in the source tree, whatever directory the test runs from.
    const fs::path root = fs::path(PCR_SOURCE_DIR) / "tests/fuzz/inputs";
    if (!fs::is_directory(root)) GTEST_SKIP() << "no inputs kept under " << root;
    size_t replayed = 0;
    for (const auto& dir : fs::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        const std::string name = dir.path().filename().string();
        auto t =
            std::find_if(std::begin(kTargets), std::end(kTargets), [&](const Target& k) { return name == k.name; });
        // Every directory must match a target, so inputs are never left silently unreplayed.
        ASSERT_NE(t, std::end(kTargets)) << "inputs kept for no known target: " << dir.path();
        replayed += replay(*t, filesUnder(dir.path()));
    }
    // Skips rather than passes vacuously when every target directory is empty.
    if (replayed == 0) GTEST_SKIP() << "no inputs kept under " << root;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedCorpus) {
    std::vector<fs::path> files = filesUnder(fs::path(PCR_SOURCE_DIR) / "fuzz/corpus" / GetParam().name);
    // The walk targets replace their corpus with the archive fixtures, filtered by extension.
    if (std::string(GetParam().name) == "archive_walk" || std::string(GetParam().name) == "modern_walk")
        files = filesUnder(support::fixtures(), true);
    if (std::string(GetParam().name) == "extract")  // and the small archive fixtures
        for (const fs::path& f : filesUnder(support::fixtures(), true))
            if (fs::file_size(f) <= 8192) files.push_back(f);
    EXPECT_GT(replay(GetParam(), files), 0u) << "no seeds found for " << GetParam().name;
}

// Positions are 16-bit: a list longer than 32767 items (possible with a
// negative lower bound) shows the first 32767, and moving left from the first
// wraps to position 32767.
TEST(FuzzFindings, BarMenuCountsAtMost32767Items) {
    // The keys are taken from the back, so Left (scan 0x4B) comes first and Enter (0x1C) second.
    struct Keys : pc::KeyboardHost {
        pc::Machine& m;
        std::vector<std::pair<uint8_t, uint8_t>> left{{0x0D, 0x1C}, {0x00, 0x4B}};  // taken from the back
        explicit Keys(pc::Machine& machine) : m(machine) {}
        // A key is pushed only once the buffer is empty. Throwing when the script is spent turns a
        // menu that keeps waiting into a failure instead of a hang.
        void idle(uint64_t) override {
            if (m.keyboard().buffered() > 0) return;
            if (left.empty()) throw std::runtime_error("the menu waited for a key after the script ended");
            m.keyboard().push(left.back().first, left.back().second);
            left.pop_back();
        }
    };
    support::InstalledMachine installed;
    pc::Machine& m = installed.m;
    Keys keys(m);
    m.keyboard().setHost(&keys);
    const std::vector<std::string> elements(40000, "A");
    int16_t choice = 1;
    // Lower bound -32768 with 40000 items: only 32767 items count, so Left from position 1 wraps
    // to 32767 and Enter picks it.
    pcr::BarMenu(pcr::ItemList{-32768, elements}, choice, 1, 0, 0x17, 0x1F, "");
    EXPECT_EQ(choice, 32767);
    EXPECT_TRUE(keys.left.empty());
}

// Each instantiated test is named after its target, for example SeedCorpus/extract.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& testCase) { return std::string(testCase.param.name); });

}  // namespace
