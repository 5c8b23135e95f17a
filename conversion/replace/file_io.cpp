// Loops over the seam's calls: each may do part of what it is asked.
#include "replace/file_io.h"

#include "replace/descriptor.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::int64_t MaxCall = 1 << 20; // bytes per read or write call

std::int64_t nanoseconds(const struct timespec &time)
{
    // The cast comes first so that the product is 64 bits wide whatever time_t is: 2 s and 5 ns
    // give 2000000005.
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

std::int64_t ReadAt(int fd, char *to, std::int64_t count, std::int64_t offset)
{
    std::int64_t got = 0;
    while (got < count) {
        const ssize_t read
            = sys::pread(fd, to + got, size_t(std::min(count - got, MaxCall)), off_t(offset + got));
        // A failure after some good reads still gives -1, not the count so far; the buffer may
        // then be partly filled.
        if (read < 0)
            return -1;
        // Zero means the end of the file, so the result falls short of `count`; CopyRange and
        // HashFile go by that.
        if (read == 0)
            break;
        got += read;
    }
    return got;
}

bool WriteAt(int fd, std::span<const char> bytes, std::int64_t offset)
{
    while (!bytes.empty()) {
        const ssize_t done = sys::pwrite(
            fd, bytes.data(), size_t(std::min(std::int64_t(bytes.size()), MaxCall)), off_t(offset));
        if (done <= 0) {
            // A write of zero bytes sets no errno, and trying again might never end, so it is
            // reported as a full disk.
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        bytes = bytes.subspan(size_t(done));
        offset += done;
    }
    return true;
}

bool CopyRange(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t size)
{
    while (size > 0) {
        // The call moves the offsets it is given, so it gets copies; the loop's own move by `done`
        // alone and stay right for the copying by hand.
        off_t in = off_t(fromOffset), out = off_t(toOffset);
        const ssize_t done = sys::copyFileRange(from, &in, to, &out,
                                                size_t(std::min(size, std::int64_t(1) << 30)));
        // No kernel copy between these two, or one that stops short (some
        // file systems say 0 rather than an error): by hand below, which
        // also tells a source that really ended early.
        if (done == 0
            || (done < 0
                && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                    || errno == EBADF)))
            break;
        if (done < 0)
            return false;
        fromOffset += done;
        toOffset += done;
        size -= done;
    }
    // Sized by what the kernel left over: with nothing left it is empty and the loop below does
    // not run.
    std::vector<char> buffer(size_t(std::min(size, MaxCall)));
    while (size > 0) {
        const std::int64_t got
            = ReadAt(from, buffer.data(), std::min(size, std::int64_t(buffer.size())), fromOffset);
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        if (!WriteAt(to, std::span<const char>(buffer.data(), size_t(got)), toOffset))
            return false;
        fromOffset += got;
        toOffset += got;
        size -= got;
    }
    return true;
}

bool SyncFolder(int folder)
{
    // Opened anew through "." because `folder` may be an O_PATH descriptor, which fsync refuses.
    const Descriptor readable(sys::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.isOpen())
        return errno == EACCES || errno == EPERM;
    return sys::fsync(readable.get()) == 0 || errno == EINVAL;
}

bool FolderIsAppendOnly(int folder)
{
    const Descriptor readable(sys::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    unsigned int flags = 0;
    // A folder that cannot be opened or asked for its flags counts as not append-only.
    return readable.isOpen() && sys::getFileFlags(readable.get(), flags) == 0
        && (flags & FS_APPEND_FL) != 0;
}

FileIdentity IdentityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

bool HashFile(int fd, std::int64_t size, std::uint64_t &hash)
{
    ContentHash content;
    // At least one byte and at most 1 MiB: a file of 2.5 MiB takes rounds of 1, 1 and 0.5 MiB,
    // while size 0 skips the loop and gives the hash of no bytes.
    std::vector<char> piece(std::size_t(std::clamp<std::int64_t>(size, 1, 1 << 20)));
    for (std::int64_t at = 0; at < size;) {
        const std::int64_t count = std::min(size - at, std::int64_t(piece.size()));
        const std::int64_t got = ReadAt(fd, piece.data(), count, at);
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        content.add(std::span<const char>(piece.data(), std::size_t(got)));
        at += got;
    }
    hash = content.value();
    return true;
}
