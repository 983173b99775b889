// What the modern layer shares between a walk and the readers of its entries'
// data: the lock over the machine's file layer and a handle on the archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "modern/entry_data.h"

namespace pcr::modern {

// A recursive lock that spins a little before it sleeps: the machine is held
// only for a read or a step at a time, and a thread that waits for that is
// better off asking again at once than being put to sleep and woken. Taken
// and given back by the thread that holds it already, as a walk's step is,
// it costs a comparison; taken afresh, one atomic exchange each way.
class MachineMutex {
public:
    void lock() {
        const uintptr_t me = threadMark();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        uint32_t state = kFree;
        if (!state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire)) wait(state);
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock() {
        const uintptr_t me = threadMark();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        uint32_t state = kFree;
        if (!state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire)) return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) state_.notify_one();
    }

private:
    // Free; held; held with a thread asleep waiting for it.
    static constexpr uint32_t kFree = 0, kHeld = 1, kWaitedFor = 2;

    // A value no other running thread has: the address of a variable of
    // this thread's own.
    static uintptr_t threadMark() {
        static thread_local char mark;
        return reinterpret_cast<uintptr_t>(&mark);
    }

    [[gnu::noinline]] void wait(uint32_t state) {
        for (int tries = 0; tries < 256; ++tries) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            state = kFree;
            if (state_.compare_exchange_weak(state, kHeld, std::memory_order_acquire)) return;
        }
        // Marked as waited for, so that the holder wakes a sleeper when it
        // lets go; taken (still so marked) once it is free.
        while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) state_.wait(kWaitedFor);
    }

    std::atomic<uint32_t> state_{kFree};
    std::atomic<uintptr_t> owner_{0};  // the holder's threadMark, or 0
    uint32_t depth_ = 0;                // how often the holder took it; the holder's alone
};

// Held around every call the modern layer makes into the machine, so that a
// walk and readers on other threads take turns.
inline MachineMutex gMachineLock;
inline MachineMutex& machineLock() { return gMachineLock; }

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
