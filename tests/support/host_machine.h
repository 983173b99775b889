// The simulated PC over the host's files: a support::InstalledMachine whose
// DOS serves real files through the given system calls. Only the file system
// is mounted; the standard streams and the end of the process stay as they
// are (a test that wants those calls host::attachFiles on a plain machine).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "support/machine.h"

namespace support {

// Mounts the host's files on `m` through `sys`.
inline host::LinuxFileSystem& mountHostFiles(pc::Machine& m,
                                             std::shared_ptr<host::Posix> sys = host::Posix::system()) {
    return static_cast<host::LinuxFileSystem&>(m.dos().mount(std::make_unique<host::LinuxFileSystem>(std::move(sys))));
}

struct HostMachine : InstalledMachine {
    explicit HostMachine(std::shared_ptr<host::Posix> sys = host::Posix::system())
        : files(&mountHostFiles(m, std::move(sys))) {}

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

    host::LinuxFileSystem* files;
};

}  // namespace support
