// Extracts one input, taken as an archive, with pcr::modern::extract into a
// real folder (host::FolderTarget), twice: first into an empty folder "out",
// then again over what the first run left, replacing, skipping or refusing
// what is there as the input's last byte says. A sibling folder "outside"
// stays empty. Afterwards the scratch folder is walked without following
// links, and the run aborts where:
//   - anything but "out" and "outside" is in the scratch folder, or anything
//     in "outside";
//   - a file under "out" is not where an entry was reported extracted, or
//     its size is not the entry's stated size (this also catches temporary
//     files left behind and data kept of an entry that failed);
//   - a link under "out" is not one an entry was reported as, or following it
//     (and the links it leads through) climbs above "out" or to an absolute
//     path;
//   - anything has a mode bit beyond 0777, or is neither a file, a folder nor
//     a link;
//   - a handle stays open, of the folder or of the archive.
// Entries that state more than 4 MiB, and those past 8 MiB stated in all, are
// left out so that a run stays short.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "host/extract.h"
#include "modern/extract.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"

namespace pcrfuzz {
namespace {

constexpr uint64_t kEntryLimit = uint64_t(4) << 20;
constexpr uint64_t kRunLimit = uint64_t(8) << 20;

struct Rig {
    pc::Machine machine;
    pc::MemoryFileSystem* fs;
    std::string scratch;  // this process's folder, removed at exit
    Rig() : fs(&static_cast<pc::MemoryFileSystem&>(machine.dos().mount(std::make_unique<pc::MemoryFileSystem>()))) {
        const char* tmp = std::getenv("TMPDIR");
        struct stat st {};
        std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0
                               ? "/dev/shm"
                           : tmp && *tmp ? tmp
                                         : "/tmp";
        std::string pattern = base + "/pcr-fuzz-extract-XXXXXX";
        PCRFUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "no scratch folder could be made");
        scratch = pattern;
    }
};

void removeScratch();

Rig& rig() {
    static Rig* r = [] {
        Rig* made = new Rig;
        std::atexit(removeScratch);
        return made;
    }();
    return *r;
}

// What a path under "out" should be, by the last entry reported extracted
// there.
struct Placed {
    bool folder = false, link = false;
    uint64_t size = 0;
    std::string target;
};

// What the walk found under "out", by path ("a/b").
struct Found {
    enum Kind { file, folder, link } kind;
    uint64_t size = 0;   // a file's
    std::string target;  // a link's
};

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = slash + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) (out += i ? "/" : "") += parts[i];
    return out;
}

std::string below(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }

// Walks the folder `fd` (at `path` under "out"; `fd` is taken over), checks
// each thing's type and mode, records it in `found` where `found` is given,
// and removes it. Folders are made searchable first, whatever mode the
// extraction gave them.
void walkAndRemove(int fd, const std::string& path, std::map<std::string, Found>* found) {
    DIR* dir = fdopendir(fd);
    PCRFUZZ_CHECK(dir != nullptr, "a folder of the scratch could not be read");
    std::vector<std::string> names;
    while (const dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat st {};
        PCRFUZZ_CHECK(fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0, "a name listed is gone");
        const std::string at = below(path, name);
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t n = readlinkat(dirfd(dir), name.c_str(), target.data(), target.size());
            PCRFUZZ_CHECK(n >= 0, "a link could not be read");
            target.resize(size_t(n));
            if (found) (*found)[at] = {Found::link, 0, target};
            PCRFUZZ_CHECK(unlinkat(dirfd(dir), name.c_str(), 0) == 0, "a link could not be removed");
            continue;
        }
        PCRFUZZ_CHECK((st.st_mode & 07000) == 0, "a mode bit beyond 0777 (set-user-ID, set-group-ID or sticky)");
        if (S_ISREG(st.st_mode)) {
            if (found) (*found)[at] = {Found::file, uint64_t(st.st_size), {}};
            PCRFUZZ_CHECK(unlinkat(dirfd(dir), name.c_str(), 0) == 0, "a file could not be removed");
            continue;
        }
        PCRFUZZ_CHECK(S_ISDIR(st.st_mode), "neither a file, a folder nor a link");
        if (found) (*found)[at] = {Found::folder, 0, {}};
        PCRFUZZ_CHECK(fchmodat(dirfd(dir), name.c_str(), 0700, 0) == 0, "a folder's mode could not be set");
        const int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        PCRFUZZ_CHECK(sub >= 0, "a folder of the scratch could not be opened");
        walkAndRemove(sub, at, found);
        PCRFUZZ_CHECK(unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) == 0, "a folder could not be removed");
    }
    closedir(dir);
}

void removeScratch() {
    Rig& r = rig();
    const int fd = open(r.scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    walkAndRemove(fd, "", nullptr);
    rmdir(r.scratch.c_str());
}

// Follows the link at `path` (and every link it leads through, as the kernel
// would, up to 40 of them) over what the walk found; false where that climbs
// above "out" or reaches an absolute path. Parts that are missing are taken
// by their text.
bool staysInside(const std::map<std::string, Found>& found, const std::string& path) {
    std::vector<std::string> at = split(path);
    std::string target = found.at(path).target;
    at.pop_back();
    std::deque<std::string> pending;
    int hops = 0;
    for (;;) {
        if (!target.empty() && target.front() == '/') return false;
        const std::vector<std::string> parts = split(target);
        pending.insert(pending.begin(), parts.begin(), parts.end());
        target.clear();
        while (!pending.empty()) {
            const std::string part = pending.front();
            pending.pop_front();
            if (part == "..") {
                if (at.empty()) return false;
                at.pop_back();
                continue;
            }
            at.push_back(part);
            const auto it = found.find(join(at, at.size()));
            if (it != found.end() && it->second.kind == Found::link) {
                if (++hops > 40) return true;  // the kernel gives up here (ELOOP)
                at.pop_back();
                target = it->second.target;
                break;
            }
        }
        if (target.empty()) return true;
    }
}

// The lowest free handle: higher after a run where a handle was left open.
int lowestFreeHandle() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    PCRFUZZ_CHECK(fd >= 0, "/dev/null could not be opened");
    close(fd);
    return fd;
}

void run(const std::string& out, pcr::modern::Overwrite overwrite, std::map<std::string, Placed>& placed) {
    std::error_code error;
    std::unique_ptr<host::FolderTarget> target = host::FolderTarget::open(out, error);
    PCRFUZZ_CHECK(target != nullptr, "the folder \"out\" could not be opened");
    uint64_t stated = 0;
    pcr::modern::ExtractOptions options;
    options.overwrite = overwrite;
    options.data.password = "secret";
    options.filter = [&](const pcr::modern::Entry& e) {
        if (e.original > kEntryLimit || e.original > kRunLimit - stated) return false;
        stated += e.original;
        return true;
    };
    pcr::modern::extract("F", *target, options, [&](const pcr::modern::ExtractReport& r) {
        PCRFUZZ_CHECK(r.action == pcr::modern::ExtractAction::extracted || !r.reason.empty(),
                      "an entry failed or skipped without a reason");
        if (r.action != pcr::modern::ExtractAction::extracted) return;
        const std::vector<std::string> parts = split(r.writtenAs.empty() ? r.entry->unicodeName : r.writtenAs);
        PCRFUZZ_CHECK(!parts.empty(), "an entry extracted under no name");
        placed[join(parts, parts.size())] = {r.entry->folder, r.entry->link, r.entry->original, r.entry->linkTarget};
    });
}

}  // namespace

void ExtractInput(const uint8_t* data, size_t size) {
    Rig& r = rig();
    pc::MachineScope scope(r.machine);
    r.fs->addFile("F", std::string(reinterpret_cast<const char*>(data), size));
    const std::string out = r.scratch + "/out", outside = r.scratch + "/outside";
    PCRFUZZ_CHECK(mkdir(out.c_str(), 0700) == 0 && mkdir(outside.c_str(), 0700) == 0,
                  "the scratch folders could not be made");

    // The extraction holds a handle per folder on an entry's way: at most
    // `limit` of them, so that the walk (a handle per level too) can always
    // go as deep as the extraction went.
    struct rlimit before {};
    getrlimit(RLIMIT_NOFILE, &before);
    struct rlimit limited = before;
    limited.rlim_cur = std::min<rlim_t>(1024, before.rlim_max / 2);
    setrlimit(RLIMIT_NOFILE, &limited);
    const int freeBefore = lowestFreeHandle();
    static const pcr::modern::Overwrite kSecond[] = {pcr::modern::Overwrite::never, pcr::modern::Overwrite::skipExisting,
                                                     pcr::modern::Overwrite::always};
    std::map<std::string, Placed> placed;
    run(out, pcr::modern::Overwrite::never, placed);
    run(out, kSecond[size > 0 ? data[size - 1] % 3 : 0], placed);
    PCRFUZZ_CHECK(lowestFreeHandle() == freeBefore, "a handle stayed open after the extraction");
    limited.rlim_cur = std::min<rlim_t>(limited.rlim_cur + 64, before.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limited);
    PCRFUZZ_CHECK(r.fs->openCount() == 0, "the archive stayed open after the extraction");
    r.fs->remove("F");

    // The scratch folder: "out" and "outside", nothing else.
    std::map<std::string, Found> top;
    const int scratch = open(r.scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    PCRFUZZ_CHECK(scratch >= 0, "the scratch folder could not be opened");
    {
        const int outsideFd = open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        PCRFUZZ_CHECK(outsideFd >= 0, "\"outside\" is not a folder any more");
        std::map<std::string, Found> inOutside;
        walkAndRemove(outsideFd, "", &inOutside);
        PCRFUZZ_CHECK(inOutside.empty(), "something was written in \"outside\"");
    }
    std::map<std::string, Found> found;
    {
        const int outFd = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        PCRFUZZ_CHECK(outFd >= 0, "\"out\" is not a folder any more");
        walkAndRemove(outFd, "", &found);
    }
    PCRFUZZ_CHECK(rmdir(out.c_str()) == 0 && rmdir(outside.c_str()) == 0, "the scratch folders could not be removed");
    walkAndRemove(scratch, "", &top);
    setrlimit(RLIMIT_NOFILE, &before);
    PCRFUZZ_CHECK(top.empty(), "something was written beside \"out\" and \"outside\"");

    for (const auto& [path, what] : found) {
        if (what.kind == Found::folder) continue;
        const auto it = placed.find(path);
        PCRFUZZ_CHECK(it != placed.end(), "a file or link left where no entry was extracted (a temporary file?)");
        if (what.kind == Found::file) {
            PCRFUZZ_CHECK(!it->second.folder && !it->second.link, "a file where a folder or link was extracted");
            PCRFUZZ_CHECK(what.size == it->second.size, "a file of another size than its entry's");
        } else {
            PCRFUZZ_CHECK(it->second.link && what.target == it->second.target,
                          "a link where no such link was extracted");
            PCRFUZZ_CHECK(staysInside(found, path), "a link that leads out of the folder");
        }
    }
}

}  // namespace pcrfuzz
