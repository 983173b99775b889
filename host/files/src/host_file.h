// A regular host file behind a DOS handle: its position kept here, each read
// one pread() of what is asked, writes through pwrite(), and the read-ahead
// hint.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "host/files.h"
#include "pc/dos.h"

namespace host::detail {

// The file on `fd`, an open descriptor of a regular file, which it takes and
// closes. access: 0 read, 1 write, 2 both. st: what fstat() said of it once
// opened (its identity and size for function 71A6h).
std::unique_ptr<pc::OpenFile> makeHostFile(std::shared_ptr<Posix> sys, int fd, uint8_t access,
                                           const struct ::stat& st);

}  // namespace host::detail
