#pragma once
// The one seam through which the conversion reaches the file system, so that
// a test can make any call fail by its name, at its n-th use.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>

namespace sys {

// Each returns what the system call returns and sets errno as it does.
// EINTR is retried inside, so callers never see it.
int open(const char *path, int flags, mode_t mode = 0);
int openat(int folder, const char *name, int flags, mode_t mode = 0);
int close(int fd);
ssize_t read(int fd, void *buffer, size_t size);
ssize_t pread(int fd, void *buffer, size_t size, off_t offset);
ssize_t write(int fd, const void *buffer, size_t size);
ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset);
int fsync(int fd);
int fdatasync(int fd);
int syncFileRange(int fd, off_t offset, off_t size, unsigned int flags);
int ftruncate(int fd, off_t size);
int fallocate(int fd, int mode, off_t offset, off_t size);
int fstat(int fd, struct stat *info);
int fstatat(int folder, const char *name, struct stat *info, int flags);
int fstatfs(int fd, struct statfs *info);
int flock(int fd, int operation);
int fchown(int fd, uid_t user, gid_t group);
int fchmod(int fd, mode_t mode);
int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags);
int renameat(int fromFolder, const char *from, int toFolder, const char *to);
int unlinkat(int folder, const char *name, int flags);
int mkdirat(int folder, const char *name, mode_t mode);
ssize_t readlinkat(int folder, const char *name, char *buffer, size_t size);
ssize_t flistxattr(int fd, char *list, size_t size);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size);
int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags);
int fremovexattr(int fd, const char *name);
ssize_t copyFileRange(int from, off_t *fromOffset, int to, off_t *toOffset, size_t size);

// For tests: called before every call above with its name (the names above,
// such as "fsync" or "renameat"); a non-zero result makes that call fail with
// it as errno instead of running. Null, the default, runs every call.
using FailureHook = int (*)(const char *call);
void SetFailureHook(FailureHook hook);

} // namespace sys
