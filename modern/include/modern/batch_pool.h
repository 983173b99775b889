// Threads that work through batches of jobs: a caller that walks an archive
// hands entries over in batches (one hand-over per batch, not per entry, so
// that archives of many small entries do not spend their time passing them
// between threads) and takes them back in the order it handed them over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pcr::modern {

// `Batch` is the caller's, with a `bool done` the pool sets (under its lock)
// once `work` has run on the batch. A thread is started only when a batch
// finds every one busy, up to `most`: a small archive costs no more threads
// than it keeps busy. The pool's end waits for the batches handed over.
template <class Batch>
class BatchPool {
public:
    using Work = std::function<void(Batch&)>;
    BatchPool(unsigned most, Work work) : work_(std::move(work)), most_(most) {}
    ~BatchPool() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    BatchPool(const BatchPool&) = delete;
    BatchPool& operator=(const BatchPool&) = delete;

    // Hands `batch` over; it must live until waited for.
    void submit(Batch& batch) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&batch);
            if (idle_ < queue_.size() && threads_.size() < most_) threads_.emplace_back([this] { run(); });
        }
        wake_.notify_one();
    }
    void waitFor(const Batch& batch) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return batch.done; });
    }
    bool isDone(const Batch& batch) {
        const std::lock_guard lock(mutex_);
        return batch.done;
    }

private:
    void run() {
        for (;;) {
            Batch* batch = nullptr;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                --idle_;
                if (queue_.empty()) return;
                batch = queue_.front();
                queue_.pop_front();
            }
            work_(*batch);
            {
                const std::lock_guard lock(mutex_);
                batch->done = true;
            }
            finished_.notify_all();
        }
    }

    Work work_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Batch*> queue_;
    std::vector<std::thread> threads_;
    std::size_t most_, idle_ = 0;
    bool stop_ = false;
};

}  // namespace pcr::modern
