// Extraction on several threads into a real folder: the same reports, in the
// same order, and the same tree as on one thread, whatever the entries'
// names have in common.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/extract.h"
#include "modern/extract.h"
#include "support/archive_bytes.h"
#include "support/host_machine.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using archive_bytes::Bytes;
using archive_bytes::StreamedEntry;
using pcr::modern::ExtractAction;
using pcr::modern::Overwrite;

struct Item {
    std::string name, data;
    bool damaged = false;  // a CRC that does not match
};

// A ZIP of stored entries, in the given order.
std::string zipOf(const std::vector<Item>& items) {
    Bytes b;
    std::vector<StreamedEntry> entries;
    for (const Item& item : items) {
        StreamedEntry e{item.name, item.data, archive_bytes::crc32(item.data) ^ (item.damaged ? 1u : 0u)};
        archive_bytes::zipStreamed(b, e);
        entries.push_back(e);
    }
    archive_bytes::zipDirectory(b, entries);
    return b.s;
}

// Each report as "name: action reason", and the tree as "path = content"
// ("path/" for a folder), with no file left but the entries'.
struct Result {
    std::vector<std::string> reports, tree;
};

Result extractInto(const std::string& archive, const std::string& folder, unsigned threads, Overwrite overwrite) {
    Result r;
    std::error_code error;
    auto target = host::FolderTarget::open(folder, error);
    EXPECT_TRUE(target) << error.message();
    if (!target) return r;
    pcr::modern::ExtractOptions options;
    options.threads = threads;
    options.overwrite = overwrite;
    const auto summary = pcr::modern::extract(archive, *target, options, [&](const pcr::modern::ExtractReport& e) {
        const char* action = e.action == ExtractAction::extracted ? "extracted"
                             : e.action == ExtractAction::skipped ? "skipped"
                                                                  : "failed";
        r.reports.push_back(e.entry->unicodeName + ": " + action + " " + e.reason);
    });
    EXPECT_FALSE(summary.error) << summary.error.message();
    for (const auto& p : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(p.path(), folder).string();
        if (p.is_directory()) {
            r.tree.push_back(rel + "/");
        } else {
            std::ifstream in(p.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            r.tree.push_back(rel + " = " + bytes.str());
        }
    }
    std::sort(r.tree.begin(), r.tree.end());
    return r;
}

// Many files across many folders (more than are held open at once), with
// clashes among them.
std::vector<Item> crowd() {
    std::vector<Item> items;
    for (int i = 0; i < 1500; ++i) {
        const std::string folder = "d" + std::to_string(i % 97) + "/e" + std::to_string(i % 5);
        items.push_back({folder + "/f" + std::to_string(i) + ".txt", std::string(std::size_t(i % 300), char('a' + i % 26))});
    }
    items.insert(items.begin() + 700, {"d3/e3/f3.txt", "second", false});
    items.insert(items.begin() + 1200, {"d4/e4/f4.txt", "bad", true});
    return items;
}

TEST(ThreadedExtractTest, SameAsOneThread) {
    support::HostMachine machine;
    struct Case {
        const char* what;
        std::vector<Item> items;
    };
    const std::vector<Case> cases = {
        {"one name twice: the first placed, the second by the overwrite rule",
         {{"a.txt", "first"}, {"b.txt", "b"}, {"a.txt", "second"}, {"c.txt", "c"}}},
        {"a file where a later entry wants a folder",
         {{"x", "a file"}, {"y", "y"}, {"x/inner.txt", "inside"}, {"x/", ""}}},
        {"a folder where a later entry wants a file", {{"p/q.txt", "q"}, {"p", "a file"}}},
        {"a damaged entry among sound ones: nothing left of it",
         {{"s/1", "one"}, {"s/2", "two", true}, {"s/3", "three"}}},
        {"many files, many folders", crowd()},
    };
    support::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir / ("case" + std::to_string(n++) + ".zip");
        std::ofstream(archive, std::ios::binary) << zipOf(c.items);
        for (const Overwrite overwrite : {Overwrite::never, Overwrite::skipExisting, Overwrite::always}) {
            SCOPED_TRACE(int(overwrite));
            const std::string one = dir / "one", many = dir / "many";
            fs::remove_all(one);
            fs::remove_all(many);
            fs::create_directory(one);
            fs::create_directory(many);
            const Result a = extractInto(archive, one, 1, overwrite);
            const Result b = extractInto(archive, many, 4, overwrite);
            EXPECT_FALSE(a.reports.empty());
            EXPECT_EQ(a.reports, b.reports);
            EXPECT_EQ(a.tree, b.tree);
            for (const std::string& path : b.tree) EXPECT_EQ(path.find(".extract-"), std::string::npos) << path;
        }
    }
}

}  // namespace
