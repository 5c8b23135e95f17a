#pragma once
// Writing a file on a thread of its own, so that converting and writing overlap.

#include "rewrite/text_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundWriter
{
public:
    // Throws std::system_error when no thread can be had.
    explicit BackgroundWriter(int fd);
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    // Queues the bytes for `offset`, taking the block and leaving a spare
    // one in its place; waits while a few blocks are queued already, so that
    // memory stays bounded. Returns the first failed write's errno, 0 while
    // none failed.
    int write(OutputBuffer &block, std::int64_t offset);
    // Waits until all queued bytes are written and the flush under way is
    // done; the first failure's errno or 0.
    int finish();

private:
    struct Block {
        OutputBuffer bytes;
        std::int64_t offset;
    };
    void run();
    void flushSoFar();

    int fd;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> queue;
    std::vector<OutputBuffer> spare;
    bool busy = false; // a block is being written
    bool stopping = false;
    int error = 0;
    // Flushes of what was written so far, one at a time, on a thread of
    // their own, started and joined by the writer thread and after it.
    std::thread flusher;
    std::atomic<bool> flushing{false};
    std::atomic<int> flushError{0}; // kept apart: the final flush may not see it again
    std::thread thread;
};
