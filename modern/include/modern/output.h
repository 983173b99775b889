// Writing any amount of bytes to a DOS handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace pcr::modern {

// Writes `bytes` to DOS handle `handle` (1 standard output, 2 standard error,
// or a handle a program opened) in as many DOS writes as it takes, each of at
// most 65,535 bytes, the most one DOS call moves. Gives the number of bytes
// written: all of them, or fewer when a write came up short (a full disk; ec
// stays clear, as DOS reports no error then) or failed (ec holds the DOS
// error: 5 access denied, 6 invalid handle, 29 write fault, 83 when the
// interrupt 24h handler in place answered "fail" to a critical error).
std::size_t write(uint16_t handle, std::string_view bytes, std::error_code& ec);

}  // namespace pcr::modern
