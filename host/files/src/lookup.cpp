#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "errno_map.h"
#include "host/files.h"
#include "host_file.h"

namespace host {
namespace {

using detail::makeHostFile;
using detail::openFailure;
using pc::DosError;
using pc::IoOutcome;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A DOS name as Linux spells it: up to its first NUL, "\" turned into "/".
std::string linuxSpelling(std::string_view name) {
    std::string out(name.substr(0, name.find('\0')));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The components of a path, empty ones left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> comps;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view c = path.substr(0, slash);
        if (!c.empty()) comps.push_back(c);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return comps;
}

std::string join(const std::string& dir, std::string_view comp) {
    if (dir.empty()) return std::string(comp);
    std::string p = dir;
    if (p.back() != '/') p += '/';
    p += comp;
    return p;
}

}  // namespace

LinuxFileSystem::LinuxFileSystem(std::shared_ptr<Posix> sys) : sys_(std::move(sys)) {}

uint16_t LinuxFileSystem::maxPathLength() const { return uint16_t(std::min(PATH_MAX - 1, 0xFFFF)); }

pc::IoOutcome LinuxFileSystem::resolve(std::string_view name, std::string& path) const {
    struct ::stat st;
    return find(name, path, st);
}

void LinuxFileSystem::preferSpelling(std::string_view typed) {
    std::string spelling = linuxSpelling(typed);
    if (!spelling.empty()) spellings_.push_back(std::move(spelling));
}

std::vector<std::string> LinuxFileSystem::hintedSpellings(const std::string& linuxName) const {
    // The longest typed spelling that the name starts with, ignoring case; what
    // follows it must be an extension within the last component.
    const std::string* hint = nullptr;
    for (const std::string& s : spellings_) {
        if (s.size() > linuxName.size() || (hint && s.size() <= hint->size())) continue;
        if (!equalIgnoringCase(std::string_view(linuxName).substr(0, s.size()), s)) continue;
        std::string_view rest = std::string_view(linuxName).substr(s.size());
        if (!rest.empty() && (rest.front() != '.' || rest.find('/') != std::string_view::npos)) continue;
        hint = &s;
    }
    std::vector<std::string> out;
    if (!hint) return out;
    std::string_view rest = std::string_view(linuxName).substr(hint->size());
    for (std::string tail : {std::string(rest), lowerAscii(rest)}) {
        std::string spelling = *hint + tail;
        if (spelling != linuxName && std::find(out.begin(), out.end(), spelling) == out.end())
            out.push_back(std::move(spelling));
    }
    return out;
}

pc::IoOutcome LinuxFileSystem::find(std::string_view name, std::string& path, struct ::stat& st) const {
    std::string linuxName = linuxSpelling(name);
    if (linuxName.empty()) return IoOutcome::fail(DosError::fileNotFound);

    // The spellings to try, in order: as the user typed the name (when the
    // program said so), then as given. They differ only in letter case.
    std::vector<std::string> spellings = hintedSpellings(linuxName);
    spellings.push_back(linuxName);

    // Most names are spelled as on disk: one stat() settles them.
    for (size_t i = 0; i + 1 < spellings.size(); ++i) {
        if (sys_->stat(spellings[i].c_str(), &st) == 0) {
            path = std::move(spellings[i]);
            return IoOutcome::ok();
        }
    }
    if (sys_->stat(linuxName.c_str(), &st) == 0) {
        path = std::move(linuxName);
        return IoOutcome::ok();
    }
    if (errno != ENOENT) return openFailure(errno, true);

    // Otherwise look for each component in turn: each spelling's own bytes
    // first, then the first entry in byte order that matches ignoring case.
    std::vector<std::vector<std::string_view>> comps;
    for (const std::string& s : spellings) comps.push_back(components(s));
    const std::vector<std::string_view>& given = comps.back();
    std::string built = linuxName.front() == '/' ? "/" : "";
    for (size_t i = 0; i < given.size(); ++i) {
        bool last = i + 1 == given.size();
        std::string_view c = given[i];
        if (c == "." || c == "..") {
            built = join(built, c);
            continue;
        }
        bool found = false;
        int givenErr = ENOENT;  // of the component as given
        for (size_t s = 0; s < comps.size() && !found; ++s) {
            std::string_view spelled = comps[s][i];
            bool tried = false;
            for (size_t t = 0; t < s; ++t) tried = tried || comps[t][i] == spelled;
            if (tried) continue;
            std::string exact = join(built, spelled);
            if (sys_->lstat(exact.c_str(), &st) == 0) {
                built = std::move(exact);
                found = true;
            } else if (spelled == c) {
                givenErr = errno;
            }
        }
        if (found) continue;
        if (givenErr != ENOENT) return openFailure(givenErr, last);
        std::vector<std::string> names;
        if (int err = sys_->listDirectory(built.empty() ? "." : built.c_str(), names); err != 0)
            return openFailure(err == ENOENT ? ENOTDIR : err, last);
        const std::string* best = nullptr;
        for (const std::string& n : names)
            if (equalIgnoringCase(n, c) && (!best || n < *best)) best = &n;
        if (!best) return IoOutcome::fail(last ? DosError::fileNotFound : DosError::pathNotFound);
        built = join(built, *best);
    }
    if (linuxName.back() == '/' && built.back() != '/') built += '/';
    if (sys_->stat(built.c_str(), &st) != 0) return openFailure(errno, true);
    path = std::move(built);
    return IoOutcome::ok();
}

pc::IoOutcome LinuxFileSystem::findExact(std::string_view name, std::string& path, struct ::stat& st) const {
    std::string exact(name.substr(0, name.find('\0')));
    if (exact.empty()) return IoOutcome::fail(DosError::fileNotFound);
    if (sys_->stat(exact.c_str(), &st) == 0) {
        path = std::move(exact);
        return IoOutcome::ok();
    }
    const int err = errno;
    if (err != ENOENT) return openFailure(err, true);
    // Missing: the file itself, or a folder on the way to it? A trailing
    // "/" belongs to the last component.
    std::string_view folder = exact;
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string_view::npos) return IoOutcome::fail(DosError::fileNotFound);
    struct ::stat parent;
    const std::string parentPath(folder.substr(0, slash == 0 ? 1 : slash));
    const bool there = sys_->stat(parentPath.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
    return IoOutcome::fail(there ? DosError::fileNotFound : DosError::pathNotFound);
}

pc::IoOutcome LinuxFileSystem::open(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) {
    if ((mode & 0x07) > 2) return IoOutcome::fail(DosError::invalidAccess);
    std::string path;
    struct ::stat st;
    if (IoOutcome r = find(name, path, st); r.failed()) return r;
    return openFound(path, mode, st, file);
}

pc::IoOutcome LinuxFileSystem::openExact(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) {
    if ((mode & 0x07) > 2) return IoOutcome::fail(DosError::invalidAccess);
    std::string path;
    struct ::stat st;
    if (IoOutcome r = findExact(name, path, st); r.failed()) return r;
    return openFound(path, mode, st, file);
}

pc::IoOutcome LinuxFileSystem::openFound(const std::string& path, uint8_t mode, struct ::stat& st,
                                         std::unique_ptr<pc::OpenFile>& file) {
    const uint8_t access = mode & 0x07;
    // Only regular files open; anything else is turned away before it is opened.
    if (!S_ISREG(st.st_mode)) return IoOutcome::fail(DosError::accessDenied);

    int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = sys_->open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return openFailure(errno, true);
    // It may have been replaced between the two looks. Turned away, the
    // descriptor is given up whatever close() says.
    if (sys_->fstat(fd, &st) != 0) {
        int err = errno;
        (void)sys_->close(fd);
        return openFailure(err, true);
    }
    if (!S_ISREG(st.st_mode)) {
        (void)sys_->close(fd);
        return IoOutcome::fail(DosError::accessDenied);
    }
    file = makeHostFile(sys_, fd, access, st);
    return IoOutcome::ok();
}

}  // namespace host
