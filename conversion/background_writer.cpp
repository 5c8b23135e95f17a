// A writer thread with a short queue of reused blocks; writeback of what it
// wrote starts every few MiB, so that the final flush has little left to do.
#include "background_writer.h"

#include "system_calls.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t MaxQueued = 4;
constexpr qint64 WritebackStep = 8 << 20;

} // namespace

BackgroundWriter::BackgroundWriter(int file) : fd(file), thread([this] { run(); }) {}

// Stopping drops nothing: run() returns only once the queue is empty, so the join waits for blocks
// still queued, and the file must stay open until then.
BackgroundWriter::~BackgroundWriter()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

// Zero means queued, not written; an error may come from an earlier block. On success the caller
// gets another buffer of at least the same capacity, which may still hold old bytes; on an error
// `block` is left as it was.
int BackgroundWriter::write(QByteArray &block, qint64 offset)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue.size() < MaxQueued || error != 0; });
    if (error != 0)
        return error;
    const qsizetype capacity = block.capacity();
    queue.push_back({std::move(block), offset});
    if (!spare.empty()) {
        block = std::move(spare.back());
        spare.pop_back();
    } else {
        block = QByteArray();
    }
    lock.unlock();
    block.reserve(capacity);
    changed.notify_all();
    return 0;
}

int BackgroundWriter::finish()
{
    std::unique_lock lock(mutex);
    // `busy` covers the block already taken off the queue but still being written.
    changed.wait(lock, [this] { return (queue.empty() && !busy) || error != 0; });
    return error;
}

void BackgroundWriter::run()
{
    qint64 flushedTo = 0;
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
        QByteArrayView rest = failed ? QByteArrayView() : QByteArrayView(block.bytes);
        qint64 at = block.offset;
        while (!rest.isEmpty() && failure == 0) {
            // May write less than asked, so the loop goes on with the remainder.
            const ssize_t done = sys::pwrite(fd, rest.data(), std::size_t(rest.size()), off_t(at));
            if (done <= 0)
                failure = done == 0 ? ENOSPC : errno;
            else {
                rest = rest.sliced(done);
                at += done;
            }
        }
        // With 1 MiB blocks from offset 0, the first call comes after the eighth block and covers
        // 0 to 8 MiB. The result is not checked, as this only starts writeback early.
        if (failure == 0 && at - flushedTo >= WritebackStep) {
            sys::syncFileRange(fd, off_t(flushedTo), off_t(at - flushedTo), SYNC_FILE_RANGE_WRITE);
            flushedTo = at;
        }

        lock.lock();
        // Cleared under the same lock that stores the error, so finish() cannot see an idle writer
        // without its failure.
        busy = false;
        if (error == 0)
            error = failure;
        spare.push_back(std::move(block.bytes));
        changed.notify_all();
    }
}
