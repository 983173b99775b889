// The simulated PC a test runs its routines on. Each test sets up a machine
// of its own, so that nothing a routine keeps on the machine (the saved
// archive record, open files, vectors) passes from one test to the next and
// no test depends on another having run first:
//
//     struct ReaderTest : support::MachineTest {
//         pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);
//     };
//
// A test that needs more than one machine, or a fresh one in each round of a
// loop, makes a support::InstalledMachine for each. A test that runs on the
// host's files uses support::HostMachine (support/host_machine.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"

namespace support {

// A fresh machine (80 x 25 colour text, no file system, no keyboard host),
// installed as the routines' machine for as long as this object lives; the
// machine installed before comes back afterwards.
struct InstalledMachine {
    pc::Machine m;

private:
    pc::MachineScope scope_{m};
};

// A name as DOS takes it: the bytes and a closing NUL.
inline std::vector<uint8_t> asciz(std::string_view s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Mounts an empty file system in memory on `m`, for a test to fill.
inline pc::MemoryFileSystem& mountMemoryFiles(pc::Machine& m) {
    return static_cast<pc::MemoryFileSystem&>(m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));
}

// The fixture of every test that calls routines: an installed machine of its
// own, `m`.
class MachineTest : public ::testing::Test {
private:
    InstalledMachine installed_;

protected:
    pc::Machine& m = installed_.m;
};

}  // namespace support
