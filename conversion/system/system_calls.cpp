// The file-system seam: every call first asks the test hook, then the system.
#include "system_calls.h"

#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sys {
namespace {

std::atomic<FailureHook> failureHook{nullptr};

// Runs the call unless the hook fails it; retries it while a signal interrupts it.
template <typename Call> auto run(const char *name, Call call) -> decltype(call())
{
    if (const FailureHook hook = failureHook.load(std::memory_order_relaxed)) {
        if (const int error = hook(name)) {
            errno = error;
            return -1;
        }
    }
    decltype(call()) result;
    do
        result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

} // namespace

void SetFailureHook(FailureHook hook)
{
    failureHook.store(hook);
}

int open(const char *path, int flags, mode_t mode)
{
    return run("open", [&] { return ::open(path, flags, mode); });
}

int openat(int folder, const char *name, int flags, mode_t mode)
{
    return run("openat", [&] { return ::openat(folder, name, flags, mode); });
}

// Not retried: on Linux the descriptor is gone even when close says EINTR.
int close(int fd)
{
    if (const FailureHook hook = failureHook.load(std::memory_order_relaxed)) {
        if (const int error = hook("close")) {
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return ::close(fd);
}

ssize_t read(int fd, void *buffer, size_t size)
{
    return run("read", [&] { return ::read(fd, buffer, size); });
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset)
{
    return run("pread", [&] { return ::pread(fd, buffer, size, offset); });
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    return run("write", [&] { return ::write(fd, buffer, size); });
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    return run("pwrite", [&] { return ::pwrite(fd, buffer, size, offset); });
}

int fsync(int fd)
{
    return run("fsync", [&] { return ::fsync(fd); });
}

int fdatasync(int fd)
{
    return run("fdatasync", [&] { return ::fdatasync(fd); });
}

int syncFileRange(int fd, off_t offset, off_t size, unsigned int flags)
{
    return run("sync_file_range", [&] { return ::sync_file_range(fd, offset, size, flags); });
}

int ftruncate(int fd, off_t size)
{
    return run("ftruncate", [&] { return ::ftruncate(fd, size); });
}

int fallocate(int fd, int mode, off_t offset, off_t size)
{
    return run("fallocate", [&] { return ::fallocate(fd, mode, offset, size); });
}

int fstat(int fd, struct stat *info)
{
    return run("fstat", [&] { return ::fstat(fd, info); });
}

int fstatat(int folder, const char *name, struct stat *info, int flags)
{
    return run("fstatat", [&] { return ::fstatat(folder, name, info, flags); });
}

int fstatfs(int fd, struct statfs *info)
{
    return run("fstatfs", [&] { return ::fstatfs(fd, info); });
}

int flock(int fd, int operation)
{
    return run("flock", [&] { return ::flock(fd, operation); });
}

int fchown(int fd, uid_t user, gid_t group)
{
    return run("fchown", [&] { return ::fchown(fd, user, group); });
}

int fchmod(int fd, mode_t mode)
{
    return run("fchmod", [&] { return ::fchmod(fd, mode); });
}

int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    return run("linkat", [&] { return ::linkat(fromFolder, from, toFolder, to, flags); });
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    return run("renameat", [&] { return ::renameat(fromFolder, from, toFolder, to); });
}

int unlinkat(int folder, const char *name, int flags)
{
    return run("unlinkat", [&] { return ::unlinkat(folder, name, flags); });
}

int mkdirat(int folder, const char *name, mode_t mode)
{
    return run("mkdirat", [&] { return ::mkdirat(folder, name, mode); });
}

ssize_t readlinkat(int folder, const char *name, char *buffer, size_t size)
{
    return run("readlinkat", [&] { return ::readlinkat(folder, name, buffer, size); });
}

ssize_t flistxattr(int fd, char *list, size_t size)
{
    return run("flistxattr", [&] { return ::flistxattr(fd, list, size); });
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
    return run("fgetxattr", [&] { return ::fgetxattr(fd, name, value, size); });
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    return run("fsetxattr", [&] { return ::fsetxattr(fd, name, value, size, flags); });
}

int fremovexattr(int fd, const char *name)
{
    return run("fremovexattr", [&] { return ::fremovexattr(fd, name); });
}

ssize_t copyFileRange(int from, off_t *fromOffset, int to, off_t *toOffset, size_t size)
{
    return run("copy_file_range",
               [&] { return ::copy_file_range(from, fromOffset, to, toOffset, size, 0); });
}

} // namespace sys
