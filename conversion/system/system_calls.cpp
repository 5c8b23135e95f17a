// The system seam: every call first asks the test hooks, then the system.
#include "system/system_calls.h"

#include <dirent.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace sys {
namespace {

// Passes each call on to the system through a point where tests can step in. run() asks the
// failure hook, then the interrupt hook, and repeats the call while it ends in EINTR; onDisk() and
// flush() add word to the disk hook around it. The calls come as lambdas so that they can be run
// again. close() and getcwd() ask the failure hook themselves, and the functions in unhooked ask
// none. The hooks are shared by all threads and read afresh at each call.
std::atomic<FailureHook> failureHook{nullptr};
std::atomic<ShortenHook> shortenHook{nullptr};
std::atomic<InterruptHook> interruptHook{nullptr};
std::atomic<DiskHook> diskHook{nullptr};

void tellDisk(const char *name, int fd, bool done)
{
    // Loaded once, so the pointer tested is the one called even if another thread clears the hook
    // in between. The other hooks are read the same way.
    if (const DiskHook hook = diskHook.load(std::memory_order_relaxed))
        hook(name, fd, done);
}

// Runs the call unless the hook fails it; retries it while a signal interrupts it.
template <typename Call> auto run(const char *name, Call call) -> decltype(call())
{
    // A failure made here returns before the system is asked, so the call has no effect at all.
    if (const FailureHook hook = failureHook.load(std::memory_order_relaxed)) {
        if (const int error = hook(name)) {
            errno = error;
            return -1;
        }
    }
    const InterruptHook interrupt = interruptHook.load(std::memory_order_relaxed);
    bool interrupted = interrupt && interrupt(name);
    decltype(call()) result = -1;
    do {
        if (interrupted) {
            interrupted = false;
            errno = EINTR;
            // In a do loop, continue goes to the condition: result is still -1 and errno is EINTR,
            // so the loop turns once more and makes the real call.
            continue;
        }
        // errno counts only after a -1, since a call that succeeds may leave an old EINTR in it.
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// A call that a power cut may come before, on the disk as a test models it.
template <typename Call> auto onDisk(const char *name, int fd, Call call) -> decltype(call())
{
    // Told once, before the failure hook is asked: a call that then fails, or is repeated after a
    // signal, has been told of just the same.
    tellDisk(name, fd, false);
    return run(name, call);
}

// A flush: the modelled disk learns what it made durable.
template <typename Call> int flush(const char *name, int fd, Call call)
{
    tellDisk(name, fd, false);
    const int result = run(name, call);
    if (result == 0) {
        // The hook may do system calls of its own, so errno is put back after it. A flush that
        // failed is not reported as done, for it made nothing certain.
        const int error = errno;
        tellDisk(name, fd, true);
        errno = error;
    }
    return result;
}

size_t shortened(const char *name, size_t size)
{
    const ShortenHook hook = shortenHook.load(std::memory_order_relaxed);
    if (!hook || size == 0)
        return size;
    // Kept from 1 to size: of 100 bytes asked, a hook's 0 becomes 1, as a read of 0 would look
    // like the end of the file, and its 500 becomes 100, so the buffer is not overrun. Size 0 has
    // returned above, because clamp needs its lower bound not to exceed its upper.
    return std::clamp<size_t>(hook(name, size), 1, size);
}

} // namespace

void SetFailureHook(FailureHook hook)
{
    failureHook.store(hook);
}

void SetShortenHook(ShortenHook hook)
{
    shortenHook.store(hook);
}

void SetInterruptHook(InterruptHook hook)
{
    interruptHook.store(hook);
}

void SetDiskHook(DiskHook hook)
{
    diskHook.store(hook);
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
            // Set after the real close, which may change errno. The descriptor is closed even when
            // the hook fails the call, so that a test leaks none and callers may count it as gone
            // either way.
            errno = error;
            return -1;
        }
    }
    return ::close(fd);
}

ssize_t pread(int fd, void *buffer, size_t size, off_t offset)
{
    // The size is shortened inside the lambda, so a repeated read asks the hook again.
    return run("pread", [&] { return ::pread(fd, buffer, shortened("pread", size), offset); });
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    return onDisk("pwrite", fd,
                  [&] { return ::pwrite(fd, buffer, shortened("pwrite", size), offset); });
}

int fsync(int fd)
{
    return flush("fsync", fd, [&] { return ::fsync(fd); });
}

int fdatasync(int fd)
{
    return flush("fdatasync", fd, [&] { return ::fdatasync(fd); });
}

int syncFileRange(int fd, off_t offset, off_t size, unsigned int flags)
{
    // Through run() and not flush(): sync_file_range does not promise that the data outlasts a
    // power cut, so the modelled disk must not count it as durable.
    return run("sync_file_range", [&] { return ::sync_file_range(fd, offset, size, flags); });
}

int ftruncate(int fd, off_t size)
{
    return onDisk("ftruncate", fd, [&] { return ::ftruncate(fd, size); });
}

int fallocate(int fd, int mode, off_t offset, off_t size)
{
    return onDisk("fallocate", fd, [&] { return ::fallocate(fd, mode, offset, size); });
}

int fstat(int fd, struct stat *info)
{
    return run("fstat", [&] { return ::fstat(fd, info); });
}

int fstatat(int folder, const char *name, struct stat *info, int flags)
{
    return run("fstatat", [&] { return ::fstatat(folder, name, info, flags); });
}

int statx(int folder, const char *name, int flags, unsigned int mask, struct statx *info)
{
    return run("statx", [&] { return ::statx(folder, name, flags, mask, info); });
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
    return onDisk("linkat", -1, [&] { return ::linkat(fromFolder, from, toFolder, to, flags); });
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    return onDisk("renameat", -1, [&] { return ::renameat(fromFolder, from, toFolder, to); });
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags)
{
    return onDisk("renameat2", -1,
                  [&] { return ::renameat2(fromFolder, from, toFolder, to, flags); });
}

int faccessat(int folder, const char *name, int mode, int flags)
{
    return run("faccessat", [&] { return ::faccessat(folder, name, mode, flags); });
}

int getFileFlags(int fd, unsigned int &flags)
{
    int value = 0;
    // The value is an int, which is what the file systems transfer for this request, although its
    // macro is defined with long. It starts at 0, so a file system that refuses the request leaves
    // flags at 0.
    const int result = run("ioctl", [&] { return ::ioctl(fd, FS_IOC_GETFLAGS, &value); });
    flags = static_cast<unsigned int>(value);
    return result;
}

int setFileFlags(int fd, unsigned int flags)
{
    int value = static_cast<int>(flags);
    return run("ioctl", [&] { return ::ioctl(fd, FS_IOC_SETFLAGS, &value); });
}

int getGeneration(int fd, unsigned int &generation)
{
    int value = 0;
    const int result = run("ioctl", [&] { return ::ioctl(fd, FS_IOC_GETVERSION, &value); });
    generation = static_cast<unsigned int>(value);
    return result;
}

int unlinkat(int folder, const char *name, int flags)
{
    return onDisk("unlinkat", -1, [&] { return ::unlinkat(folder, name, flags); });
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
    return onDisk("copy_file_range", to, [&] {
        return ::copy_file_range(from, fromOffset, to, toOffset, shortened("copy_file_range", size),
                                 0);
    });
}

char *getcwd(char *buffer, size_t size)
{
    if (const FailureHook hook = failureHook.load(std::memory_order_relaxed)) {
        if (const int error = hook("getcwd")) {
            errno = error;
            return nullptr;
        }
    }
    return ::getcwd(buffer, size);
}

int sigaction(int signal, const struct sigaction *action, struct sigaction *previous)
{
    return run("sigaction", [&] { return ::sigaction(signal, action, previous); });
}

uid_t geteuid()
{
    return ::geteuid();
}

gid_t getegid()
{
    return ::getegid();
}

std::vector<gid_t> groups()
{
    // Asked with size 0, getgroups only tells how many there are.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> found(std::size_t(std::max(count, 0)));
    // With none, the second call is skipped: given size 0 it would tell a count again, and resize
    // would make up that many groups with id 0. If the groups grew since the count, the call fails
    // and the result is empty.
    const int got = found.empty() ? 0 : ::getgroups(count, found.data());
    found.resize(std::size_t(std::max(got, 0)));
    return found;
}

// pthread_sigmask returns its error rather than setting errno.
int threadSignalMask(int how, const sigset_t *set, sigset_t *previous)
{
    return run("pthread_sigmask", [&] {
        // Turned into -1 with errno set, the form run() expects.
        const int error = ::pthread_sigmask(how, set, previous);
        errno = error;
        return error == 0 ? 0 : -1;
    });
}

int descriptorPath(int fd, std::string &path)
{
    return run("descriptorPath", [&] {
        // The link leads to where the file is now, also after a rename. For a file with no name
        // left, Linux puts " (deleted)" after the old one.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // A link's size is not told: a full buffer is read again, larger.
        path.assign(256, '\0');
        // readlink cuts a long target short without an error, so only a length below the buffer's
        // proves it whole. A target of exactly 256 bytes is read again with 512; -1 ends the loop
        // as well.
        ssize_t length = 0;
        while ((length = ::readlink(self, path.data(), path.size())) == ssize_t(path.size()))
            path.resize(path.size() * 2);
        path.resize(length < 0 ? 0 : size_t(length));
        return length < 0 ? -1 : 0;
    });
}

int listFolder(int folder, std::vector<FolderEntry> &entries)
{
    return run("listFolder", [&] {
        // Cleared within the lambda, so that a repeated listing does not add to the names of the
        // one before. After a failure the list may hold part of the folder.
        entries.clear();
        // Opens the folder anew instead of using the caller's descriptor: closedir closes the one
        // it was given, and reading moves its position. The caller's stays open and where it was.
        const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0)
            return -1;
        DIR *folderStream = ::fdopendir(listing);
        // The stream owns the descriptor only once fdopendir succeeds; until then it has to be
        // closed here.
        if (!folderStream) {
            ::close(listing);
            return -1;
        }
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // must be 0 beforehand.
        errno = 0;
        while (const dirent *entry = ::readdir(folderStream)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                entries.push_back({std::string(name), entry->d_type});
        }
        // Saved because closedir may change it.
        const int error = errno;
        ::closedir(folderStream);
        errno = error;
        return error == 0 ? 0 : -1;
    });
}

namespace unhooked {

int unlinkat(int folder, const char *name, int flags)
{
    // The leading :: is needed: without it the name would be found in this namespace first, and
    // the function would call itself.
    return ::unlinkat(folder, name, flags);
}

int sigaction(int signal, const struct sigaction *action, struct sigaction *previous)
{
    return ::sigaction(signal, action, previous);
}

int raise(int signal)
{
    return ::raise(signal);
}

} // namespace unhooked

} // namespace sys
