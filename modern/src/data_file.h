// What the modern layer shares between a walk and the readers of its entries'
// data: the lock over the machine's file layer and a handle on the archive.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "modern/entry_data.h"

namespace pcr::modern {

// Held around every call the modern layer makes into the machine, so that a
// walk and readers on other threads take turns.
std::recursive_mutex& machineLock();

// The archive's file on a handle of its own, read at positions.
struct DataRef::File {
    // Opens `name` (the lock held by the caller); error: the file layer's.
    File(const std::string& name, int16_t& error);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Up to `n` bytes from `at` (1 = the first byte), taking the lock; fewer
    // at the end of the file; `error` the file layer's on a failed read.
    std::size_t read(int64_t at, uint8_t* into, std::size_t n, int16_t& error);

    uint16_t handle = 0;
};

}  // namespace pcr::modern
