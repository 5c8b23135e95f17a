// A writer thread with a short queue of reused blocks; writeback of what it
// wrote starts every few MiB, and every few tens of MiB a flush of all that
// was written, so that the final flush has little left to do.
#include "replace/background_writer.h"

#include "replace/file_io.h"
#include "system/library_thread.h"
#include "system/system_calls.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr std::size_t MaxQueued = 4;
// The device's cache is emptied while the rest is still being made: on this
// kind of disk the final flush costs as much as the data it has to carry.
constexpr std::int64_t FlushStep = std::int64_t(32) << 20;

} // namespace

BackgroundWriter::BackgroundWriter(int file) : fd(file), thread(LibraryThread([this] { run(); })) {}

BackgroundWriter::~BackgroundWriter()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
    if (flusher.joinable())
        flusher.join();
}

int BackgroundWriter::write(OutputBuffer &block, std::int64_t offset)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue.size() < MaxQueued || error != 0; });
    if (error != 0)
        return error;
    const std::size_t capacity = block.capacity();
    queue.push_back({std::move(block), offset});
    if (!spare.empty()) {
        block = std::move(spare.back());
        spare.pop_back();
    } else {
        block = OutputBuffer();
    }
    lock.unlock();
    block.clear();
    block.reserve(capacity);
    changed.notify_all();
    return 0;
}

int BackgroundWriter::finish()
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return (queue.empty() && !busy) || error != 0; });
    // The writer thread waits for blocks now, so the flusher is this thread's.
    if (flusher.joinable())
        flusher.join();
    return error != 0 ? error : flushError.load();
}

// A failed flush is kept for finish(): once reported, a flush error is not
// reported again to a later flush of the same file.
void BackgroundWriter::flushSoFar()
{
    if (flusher.joinable())
        flusher.join();
    flushing = true;
    try {
        flusher = LibraryThread([this] {
            if (sys::fdatasync(fd) != 0) {
                int none = 0;
                flushError.compare_exchange_strong(none, errno);
            }
            flushing = false;
        });
    } catch (const std::system_error &) {
        flushing = false; // no thread to be had: the final flush does it all
    }
}

void BackgroundWriter::run()
{
    std::int64_t flushedTo = 0;
    std::int64_t syncedTo = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queue.empty() || stopping; });
        if (queue.empty())
            return;
        Block block = std::move(queue.front());
        queue.pop_front();
        busy = true;
        const bool failed = error != 0; // the rest is of no use
        lock.unlock();

        int failure = 0;
        const std::int64_t at = block.offset + std::int64_t(block.bytes.size());
        if (!failed && !WriteAt(fd, block.bytes, block.offset))
            failure = errno;
        if (!failed && failure == 0 && at - flushedTo >= WritebackStep) {
            sys::syncFileRange(fd, off_t(flushedTo), off_t(at - flushedTo), SYNC_FILE_RANGE_WRITE);
            flushedTo = at;
        }
        if (!failed && failure == 0 && at - syncedTo >= FlushStep && !flushing) {
            flushSoFar();
            syncedTo = at;
        }

        lock.lock();
        busy = false;
        if (error == 0)
            error = failure;
        spare.push_back(std::move(block.bytes));
        changed.notify_all();
    }
}
