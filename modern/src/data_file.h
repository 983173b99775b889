// What the modern layer shares between a walk and the readers of its entries'
// data: the lock over the machine's file layer and a handle on the archive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "modern/entry_data.h"

namespace pcr::modern {

// A recursive lock for calls that are short: a read, or a walk's step.
// Taken by the thread that holds it already, as a walk's step is, it costs a
// comparison; taken afresh, one atomic exchange; given back, a plain store.
// A thread that finds it held asks again at once for a while, then yields
// the processor between tries, then sleeps a little between them: no
// holder ever has to wake it, so giving the lock back costs no more than
// that store.
class MachineMutex {
public:
    void lock() {
        if (!takenAgain()) {
            uint32_t state = kFree;
            if (!state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire)) wait();
            own();
        }
    }
    bool try_lock() {
        if (takenAgain()) return true;
        uint32_t state = kFree;
        if (!state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire)) return false;
        own();
        return true;
    }
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        state_.store(kFree, std::memory_order_release);
    }

private:
    static constexpr uint32_t kFree = 0, kHeld = 1;

    // A value no other running thread has: the address of a variable of
    // this thread's own.
    static uintptr_t threadMark() {
        static thread_local char mark;
        return reinterpret_cast<uintptr_t>(&mark);
    }

    bool takenAgain() {
        if (owner_.load(std::memory_order_relaxed) != threadMark()) return false;
        ++depth_;
        return true;
    }

    void own() {
        owner_.store(threadMark(), std::memory_order_relaxed);
        depth_ = 1;
    }

    [[gnu::noinline]] void wait() {
        for (unsigned tries = 0;; ++tries) {
            if (tries < 256) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else if (tries < 512) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            uint32_t state = kFree;
            if (state_.load(std::memory_order_relaxed) == kFree &&
                state_.compare_exchange_weak(state, kHeld, std::memory_order_acquire))
                return;
        }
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
