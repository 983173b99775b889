// A scratch directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace hostfiles_test {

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

private:
    std::string path_;
};

inline std::vector<uint8_t> asciz(std::string_view s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// A machine whose DOS serves the host's files through the given system calls.
struct HostMachine {
    explicit HostMachine(std::shared_ptr<host::Posix> sys = host::Posix::system()) {
        files = &static_cast<host::LinuxFileSystem&>(
            m.dos().mount(std::make_unique<host::LinuxFileSystem>(std::move(sys))));
    }
    pc::DosOutcome open(std::string_view name, uint8_t mode = 0x20) { return m.dos().open(asciz(name), mode); }
    // The whole contents of a file opened by its DOS name, or "error N".
    std::string slurp(std::string_view name) {
        pc::DosOutcome r = open(name);
        if (r.failed()) return "error " + std::to_string(int(r.error));
        const uint16_t handle = uint16_t(r.value);
        std::string out;
        std::vector<uint8_t> buf(4096);
        for (;;) {
            pc::DosOutcome rr = m.dos().read(handle, buf);
            if (rr.failed()) return "read error " + std::to_string(int(rr.error));
            if (rr.value == 0) break;
            out.append(buf.begin(), buf.begin() + rr.value);
        }
        if (m.dos().close(handle).failed()) return "close error";
        return out;
    }
    pc::Machine m;
    host::LinuxFileSystem* files = nullptr;
};

}  // namespace hostfiles_test
