// Extraction's rules without a disk: names and link targets placed or
// refused, and the routine over a target in memory that logs what it is
// asked to do (links last, folders' stamps deepest first, nothing renamed
// into place after a failure).
#include "modern/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/archive_bytes.h"
#include "support/fixtures.h"
#include "support/host_machine.h"
#include "support/temp_dir.h"

namespace {

using pcr::modern::ExtractAction;
using pcr::modern::ExtractReport;
using pcr::modern::ExtractTarget;
using pcr::modern::FileStamp;
using pcr::modern::Overwrite;

TEST(ExtractNamesTest, PlacedOrRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        const char* refused;
        bool changed;
    };
    const Case cases[] = {
        {"a/b.txt", {"a", "b.txt"}, "", false},
        {"dir/", {"dir"}, "", false},
        {"a//b", {"a", "b"}, "", false},
        {"/etc/passwd", {"etc", "passwd"}, "", true},
        {"//x", {"x"}, "", true},
        {"C:/win.ini", {"win.ini"}, "", true},
        {"c:autoexec.bat", {"autoexec.bat"}, "", true},
        {"./a/./b", {"a", "b"}, "", true},
        {"x/C:/y", {"x", "C:", "y"}, "", false},  // a drive only at the start
        {"../x", {}, "name leaves the target folder", false},
        {"a/../b", {}, "name leaves the target folder", false},
        {"a/..", {}, "name leaves the target folder", false},
        {"..x/y..", {"..x", "y.."}, "", false},
        {"", {}, "empty name", false},
        {"/", {}, "empty name", true},
        {"C:", {}, "empty name", true},
        {"./", {}, "empty name", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pcr::modern::PlacedName p = pcr::modern::placeName(c.name);
        EXPECT_EQ(p.parts, c.parts);
        EXPECT_EQ(p.refused, c.refused);
        if (p.refused.empty()) {
            EXPECT_EQ(p.changed, c.changed);
        }
    }
    EXPECT_EQ(pcr::modern::placeName(std::string_view("a\0b", 3)).refused, "name holds a NUL byte");
}

TEST(ExtractNamesTest, LinkTargetsStayInside) {
    struct Case {
        std::vector<std::string> folder;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {{}, "file", true},
        {{}, "sub/file", true},
        {{}, "./file", true},
        {{"a"}, "../file", true},
        {{"a", "b"}, "../../file", true},
        {{}, "../file", false},
        {{"a"}, "../../file", false},
        {{}, "/etc", false},
        {{}, "", false},
        {{"a"}, "sub/../../x", false},  // ".." after a part that may be a link
        {{"a", "b"}, "../sub/..", false},
        {{"a"}, "..//./x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(pcr::modern::linkStaysInside(c.folder, c.target), c.inside);
    }
    EXPECT_FALSE(pcr::modern::linkStaysInside({}, std::string_view("a\0b", 3)));
}

// A folder tree in memory. Handles are indexes into `open`; each names a
// path ("" the root). Every call is logged as "op path".
class MemoryTarget : public ExtractTarget {
public:
    enum class Kind { folder, file, link };
    struct Node {
        Kind kind;
        std::string bytes;  // a file's data, a link's target
        std::optional<FileStamp> stamp;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> log;
    std::vector<std::string> open{""};
    bool diskFullAfter = false;  // writes fail with "no space" once a file holds this much
    std::size_t diskRoom = 0;
    // Names the file system will not take, with the error it gives when
    // one is made (a folder, a file renamed into place, a link); looking one
    // up finds nothing.
    std::map<std::string, std::errc, std::less<>> refused;

    static std::string join(const std::string& a, std::string_view b) {
        return a.empty() ? std::string(b) : a + "/" + std::string(b);
    }
    Handle root() override { return 0; }
    std::size_t foldersOpen = 0, mostFoldersOpen = 0;  // held at once, the root aside
    Handle openFolder(Handle parent, std::string_view name, std::error_code& error) override {
        const std::string path = join(open[size_t(parent)], name);
        const auto it = nodes.find(path);
        if (it == nodes.end()) {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
            return -1;
        }
        if (it->second.kind != Kind::folder) {
            error = std::make_error_code(std::errc::not_a_directory);
            return -1;
        }
        error.clear();
        open.push_back(path);
        mostFoldersOpen = std::max(mostFoldersOpen, ++foldersOpen);
        return Handle(open.size() - 1);
    }
    void closeFolder(Handle) override { --foldersOpen; }
    bool refuses(std::string_view name, std::error_code& error) const {
        const auto it = refused.find(name);
        if (it == refused.end()) return false;
        error = std::make_error_code(it->second);
        return true;
    }
    void makeFolder(Handle parent, std::string_view name, std::error_code& error) override {
        const std::string path = join(open[size_t(parent)], name);
        log.push_back("mkdir " + path);
        if (refuses(name, error)) return;
        error = nodes.emplace(path, Node{Kind::folder, {}, {}}).second ? std::error_code()
                                                                       : std::make_error_code(std::errc::file_exists);
    }
    bool exists(Handle parent, std::string_view name, bool& folder) override {
        const auto it = nodes.find(join(open[size_t(parent)], name));
        if (it == nodes.end()) return false;
        folder = it->second.kind == Kind::folder;
        return true;
    }
    void remove(Handle parent, std::string_view name, std::error_code& error) override {
        const std::string path = join(open[size_t(parent)], name);
        log.push_back("remove " + path);
        error = nodes.erase(path) ? std::error_code() : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    Handle createTemporary(Handle parent, std::string& name, std::error_code& error) override {
        name = ".tmp" + std::to_string(open.size());
        const std::string path = join(open[size_t(parent)], name);
        nodes[path] = Node{Kind::file, {}, {}};
        open.push_back(path);
        error.clear();
        return Handle(open.size() - 1);
    }
    void write(Handle file, const char* bytes, std::size_t n, std::error_code& error) override {
        std::string& data = nodes.at(open[size_t(file)]).bytes;
        if (diskFullAfter && data.size() + n > diskRoom) {
            error = std::make_error_code(std::errc::no_space_on_device);
            return;
        }
        data.append(bytes, n);
        error.clear();
    }
    void setStamp(Handle h, const FileStamp& stamp, std::error_code& error) override {
        log.push_back("stamp " + open[size_t(h)]);
        nodes.at(open[size_t(h)]).stamp = stamp;
        error.clear();
    }
    void closeFile(Handle, std::error_code& error) override { error.clear(); }
    void rename(Handle parent, std::string_view from, std::string_view to, bool replace,
                std::error_code& error) override {
        const std::string source = join(open[size_t(parent)], from), place = join(open[size_t(parent)], to);
        if (!replace && nodes.contains(place)) {
            error = std::make_error_code(std::errc::file_exists);
            return;
        }
        if (refuses(to, error)) return;
        log.push_back("rename " + place);
        nodes[place] = nodes.at(source);
        nodes.erase(source);
        error.clear();
    }
    void makeLink(Handle parent, std::string_view name, std::string_view target, std::error_code& error) override {
        const std::string path = join(open[size_t(parent)], name);
        log.push_back("link " + path);
        if (refuses(name, error)) return;
        error = nodes.emplace(path, Node{Kind::link, std::string(target), {}}).second
                    ? std::error_code()
                    : std::make_error_code(std::errc::file_exists);
    }
    void setLinkTime(Handle parent, std::string_view name, const FileStamp& stamp, std::error_code& error) override {
        nodes.at(join(open[size_t(parent)], name)).stamp = stamp;
        error.clear();
    }
};

struct Outcome {
    std::vector<std::string> extracted, skipped, failed;  // names, "name: reason" for failures
};

Outcome extract(const std::string& fixture, MemoryTarget& target, pcr::modern::ExtractOptions options = {}) {
    Outcome run;
    const auto summary =
        pcr::modern::extract((support::fixtures() / fixture).string(), target, options, [&](const ExtractReport& r) {
            const std::string& name = r.entry->unicodeName;
            if (r.action == ExtractAction::extracted) run.extracted.push_back(name);
            if (r.action == ExtractAction::skipped) run.skipped.push_back(name);
            if (r.action == ExtractAction::failed) run.failed.push_back(name + ": " + r.reason);
        });
    EXPECT_FALSE(summary.error) << summary.error.message();
    EXPECT_EQ(summary.extracted, run.extracted.size());
    EXPECT_EQ(summary.failed, run.failed.size());
    return run;
}

std::size_t position(const std::vector<std::string>& log, const std::string& line) {
    return std::size_t(std::find(log.begin(), log.end(), line) - log.begin());
}

// Links come after every file, each with its target as stored; the data of
// files lands under their names.
TEST(ExtractTest, LinksAfterFiles) {
    support::HostMachine machine;
    MemoryTarget target;
    const Outcome run = extract("made/links.zip", target);
    EXPECT_TRUE(run.failed.empty());
    EXPECT_EQ(run.extracted.size(), 5u);
    EXPECT_LT(position(target.log, "rename docs/readme.txt"), position(target.log, "link here.txt"));
    EXPECT_LT(position(target.log, "link here.txt"), target.log.size());
    EXPECT_EQ(target.nodes.at("docs/up.txt").bytes, "../target.txt");
    EXPECT_EQ(target.nodes.at("here.txt").kind, MemoryTarget::Kind::link);
    EXPECT_EQ(target.nodes.at("target.txt").kind, MemoryTarget::Kind::file);
}

// Folders named by the archive get their stamps at the end, the deepest first.
TEST(ExtractTest, FolderStampsLastDeepestFirst) {
    support::HostMachine machine;
    MemoryTarget target;
    extract("made/tree.zip", target);
    const std::size_t net = position(target.log, "stamp src/net"), src = position(target.log, "stamp src");
    ASSERT_LT(net, target.log.size());
    EXPECT_LT(net, src);
    EXPECT_LT(src, target.log.size());
    EXPECT_GT(net, position(target.log, "rename naïve €.txt"));
}

// A write that fails (a full disk) leaves nothing: the temporary file is
// removed and never renamed; the entries after it are still extracted.
TEST(ExtractTest, FailedWriteLeavesNothing) {
    support::HostMachine machine;
    MemoryTarget target;
    target.diskFullAfter = true;
    target.diskRoom = 10;  // sample.zip: "alpha\n", "bravo\n", then a longer document
    const Outcome run = extract("made/sample.zip", target);
    EXPECT_EQ(run.extracted, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(run.failed, (std::vector<std::string>{"LONGNAME.DOC: no space left on device"}));
    std::vector<std::string> left;
    for (const auto& [path, node] : target.nodes) left.push_back(path);
    EXPECT_EQ(left, (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// A name the file system refuses (bytes it will not take: EILSEQ, EINVAL)
// fails its entry alone, whether it names a file, a folder on the way or a
// link; no temporary file is left and the other entries are extracted.
TEST(ExtractTest, NameRefusedByTheFileSystemFailsThatEntryAlone) {
    support::HostMachine machine;
    struct Case {
        const char* fixture;
        const char* name;
        std::errc error;
        std::vector<std::string> failed;
        std::size_t extracted;
    };
    const char* const kRefused = ": name not allowed by the file system";
    const Case cases[] = {
        {"made/tree.zip", "café.txt", std::errc::illegal_byte_sequence, {std::string("docs/café.txt") + kRefused}, 7},
        {"made/tree.zip", "net", std::errc::invalid_argument,
         {std::string("src/net/") + kRefused, std::string("src/net/socket.c") + kRefused}, 6},
        {"made/links.zip", "here.txt", std::errc::illegal_byte_sequence, {std::string("here.txt") + kRefused}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTarget target;
        target.refused.emplace(c.name, c.error);
        const Outcome run = extract(c.fixture, target);
        EXPECT_EQ(run.failed, c.failed);
        EXPECT_EQ(run.extracted.size(), c.extracted);
        std::size_t files = 0;
        for (const auto& [path, node] : target.nodes) {
            EXPECT_EQ(path.find(".tmp"), std::string::npos) << path << " left behind";
            EXPECT_EQ(path.find(c.name), std::string::npos) << path << " made under a refused name";
            if (node.kind != MemoryTarget::Kind::folder) ++files;
        }
        // Every entry extracted is there, except folders made on the way.
        EXPECT_EQ(files, std::count_if(run.extracted.begin(), run.extracted.end(),
                                       [](const std::string& n) { return n.back() != '/'; }));
    }
}

// Folders nested past a bound fail their entry (each level holds a handle
// while it is used); the others, as deep as the bound, are extracted.
TEST(ExtractTest, FoldersNestedTooDeepFailTheirEntry) {
    support::HostMachine machine;
    support::TempDir dir;
    std::vector<archive_bytes::StreamedEntry> entries;
    std::string deep, deepest;
    for (int level = 0; level < 511; ++level) deep += "d/";
    deepest = deep + "d/x/";
    for (const std::string& name : {deep + "ok.txt", deepest + "deep.txt", std::string("top.txt")}) {
        archive_bytes::StreamedEntry e;
        e.name = name;
        e.data = "data\n";
        e.crc = archive_bytes::crc32(e.data);
        entries.push_back(e);
    }
    archive_bytes::Bytes b;
    for (auto& e : entries) archive_bytes::zipStreamed(b, e);
    archive_bytes::zipDirectory(b, entries);
    const std::string archive = dir.write("deep.zip", b.s);
    MemoryTarget target;
    Outcome run;
    pcr::modern::extract(archive, target, {}, [&](const ExtractReport& r) {
        (r.action == ExtractAction::extracted ? run.extracted : run.failed)
            .push_back(r.entry->unicodeName + (r.reason.empty() ? "" : ": " + r.reason));
    });
    EXPECT_EQ(run.extracted, (std::vector<std::string>{deep + "ok.txt", "top.txt"}));
    EXPECT_EQ(run.failed, (std::vector<std::string>{deepest + "deep.txt: folders nested too deep"}));
    EXPECT_LE(target.mostFoldersOpen, 512u);
    EXPECT_EQ(target.foldersOpen, 0u);
}

// Existing files: an error by default, skipped with skipExisting, replaced
// with always.
TEST(ExtractTest, ExistingFiles) {
    support::HostMachine machine;
    struct Case {
        Overwrite overwrite;
        std::size_t extracted, skipped, failed;
        const char* content;
    };
    for (const Case c : {Case{Overwrite::never, 2, 0, 1, "mine"}, Case{Overwrite::skipExisting, 2, 1, 0, "mine"},
                         Case{Overwrite::always, 3, 0, 0, "bravo\n"}}) {
        MemoryTarget target;
        target.nodes["B.TXT"] = {MemoryTarget::Kind::file, "mine", {}};
        pcr::modern::ExtractOptions options;
        options.overwrite = c.overwrite;
        const Outcome run = extract("made/sample.zip", target, options);
        EXPECT_EQ(run.extracted.size(), c.extracted);
        EXPECT_EQ(run.skipped.size(), c.skipped);
        EXPECT_EQ(run.failed.size(), c.failed);
        EXPECT_EQ(target.nodes.at("B.TXT").bytes, c.content);
    }
}

}  // namespace
