// A scratch directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace support {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hostfiles.XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file (making its directories) and returns its full path.
    std::string write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::path p = path_ + "/" + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string mkdir(const std::string& rel) const {
        std::filesystem::create_directories(path_ + "/" + rel);
        return path_ + "/" + rel;
    }

    // Writes `bytes` over the start of the file at `path` in place (the same
    // file, its size unchanged where they are no longer) and sets its
    // last-write time back to what it was, as a program that hides a change
    // would. The file system's change time cannot be set back: where the
    // rewrite fell into the tick of the file's last change, it is done again
    // a little later, until the change time differs. False when it never did.
    static bool rewriteKeepingLastWrite(const std::string& path, const std::string& bytes) {
        struct ::stat before;
        if (::stat(path.c_str(), &before) != 0) return false;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return false;
            const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
            const struct ::timespec times[2] = {before.st_atim, before.st_mtim};
            const bool stamped = ::futimens(fd, times) == 0;
            ::close(fd);
            struct ::stat after;
            if (!written || !stamped || ::stat(path.c_str(), &after) != 0) return false;
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    std::string path_;
};

}  // namespace support
