#pragma once
// The one seam through which the conversion reaches the system, so that a
// test can make any call fail, or a read or write come up short, by its
// name, at its n-th use.

#ifdef _WIN32
#include "system/system_calls_windows.h"
#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace sys {

// Each returns what the system call returns and sets errno as it does.
// EINTR is retried inside, so callers never see it. The name a hook sees is
// the system call's, such as "fsync", "renameat" or "copy_file_range".
int open(const char *path, int flags, mode_t mode = 0);
int openat(int folder, const char *name, int flags, mode_t mode = 0);
int close(int fd);
ssize_t pread(int fd, void *buffer, size_t size, off_t offset);
ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset);
int fsync(int fd);
int fdatasync(int fd);
int syncFileRange(int fd, off_t offset, off_t size, unsigned int flags); // "sync_file_range"
int ftruncate(int fd, off_t size);
int fallocate(int fd, int mode, off_t offset, off_t size);
int fstat(int fd, struct stat *info);
int fstatat(int folder, const char *name, struct stat *info, int flags);
int statx(int folder, const char *name, int flags, unsigned int mask, struct statx *info);
int fstatfs(int fd, struct statfs *info);
int flock(int fd, int operation);
int fchown(int fd, uid_t user, gid_t group);
int fchmod(int fd, mode_t mode);
int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags);
int renameat(int fromFolder, const char *from, int toFolder, const char *to);
// With RENAME_EXCHANGE or RENAME_NOREPLACE.
int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags);
// With AT_EACCESS: whether this process may, as its effective ids.
int faccessat(int folder, const char *name, int mode, int flags);
// A file's attributes as chattr sets them (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS);
// hook name "ioctl" for both.
int getFileFlags(int fd, unsigned int &flags);
int setFileFlags(int fd, unsigned int flags);
// The inode's generation number (FS_IOC_GETVERSION), which tells a reused
// inode from the one before; hook name "ioctl".
int getGeneration(int fd, unsigned int &generation);
int unlinkat(int folder, const char *name, int flags);
int mkdirat(int folder, const char *name, mode_t mode);
ssize_t readlinkat(int folder, const char *name, char *buffer, size_t size);
ssize_t flistxattr(int fd, char *list, size_t size);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size);
int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
int fremovexattr(int fd, const char *name);
ssize_t copyFileRange(int from, off_t *fromOffset, int to, off_t *toOffset,
                      size_t size); // "copy_file_range"
// Null with errno set when it fails, as getcwd does.
char *getcwd(char *buffer, size_t size);
int sigaction(int signal, const struct sigaction *action, struct sigaction *previous);
// Cannot fail, so no hook is asked.
uid_t geteuid();
gid_t getegid();
// The supplementary groups; empty when they cannot be read.
std::vector<gid_t> groups();
// The calling thread's signal mask, as pthread_sigmask; hook name "pthread_sigmask".
int threadSignalMask(int how, const sigset_t *set, sigset_t *previous);

// Where an open descriptor is, as the system names it now; 0, or -1 with
// errno set. Hook name "descriptorPath".
int descriptorPath(int fd, std::string &path);
// A name in a folder, with its type as the folder tells it: DT_DIR,
// DT_REG, DT_LNK and so on, DT_UNKNOWN where the file system does not say.
struct FolderEntry {
    std::string name;
    unsigned char type;
};
// The entries of an open folder, "." and ".." left out; 0, or -1 with errno
// set. Hook name "listFolder".
int listFolder(int folder, std::vector<FolderEntry> &entries);

// For signal handlers: async-signal-safe, and never asking a hook, which
// may hold a lock that the signal interrupted.
namespace unhooked {
int unlinkat(int folder, const char *name, int flags);
int sigaction(int signal, const struct sigaction *action, struct sigaction *previous);
int raise(int signal);
} // namespace unhooked

// For tests: called before every call above with its name; a non-zero
// result makes that call fail with it as errno instead of running. Null,
// the default, runs every call.
using FailureHook = int (*)(const char *call);
void SetFailureHook(FailureHook hook);

// For tests: called before every pread, pwrite and copy_file_range with its
// name and the bytes asked for; the call then asks for as many as it returns
// (at least one, at most those asked), as a system that does less than asked
// would. Null, the default, leaves every size alone.
using ShortenHook = size_t (*)(const char *call, size_t size);
void SetShortenHook(ShortenHook hook);

// For tests: called before every call that the seam retries on EINTR; true
// makes that call fail once with EINTR first, as a signal would, so that the
// retry is what runs it. Null, the default, interrupts nothing.
using InterruptHook = bool (*)(const char *call);
void SetInterruptHook(InterruptHook hook);

// For tests: told of every flush, rename, link, unlink and write before it
// runs (`done` false) and of every flush after it succeeded (`done` true),
// with the descriptor it is given (-1 for calls on names). The power-loss
// test's model of the disk (tests/reliability/power_loss.h) hears them.
using DiskHook = void (*)(const char *call, int fd, bool done);
void SetDiskHook(DiskHook hook);

} // namespace sys

#endif // _WIN32
