#pragma once
// Whole reads, writes and copies over the seam's calls, which may do less
// than asked; and the flush that makes a new name durable.

#include "file_identity.h"

#include <sys/stat.h>

#include <cstdint>
#include <span>

// Writeback of what was written starts every 8 MiB, so that the final flush
// has little left to do.
inline constexpr std::int64_t WritebackStep = std::int64_t(8) << 20;

// Reads up to `count` bytes at `offset`, fewer only where the file ends;
// -1 with errno set on a failure.
std::int64_t ReadAt(int fd, char *to, std::int64_t count, std::int64_t offset);

// Writes every byte at `offset`; false with errno set when the system takes
// no more.
bool WriteAt(int fd, std::span<const char> bytes, std::int64_t offset);

// Copies `size` bytes between two files, in the kernel where it can; false
// with errno set on a failure, EIO where the source ends early.
bool CopyRange(int from, std::int64_t fromOffset, int to, std::int64_t toOffset, std::int64_t size);

// Makes a rename or a new name in the folder durable. A folder this process
// may not read (EACCES, EPERM) cannot be flushed, and some file systems say
// EINVAL to the flush: no failure of ours. Any other failure is one.
bool SyncFolder(int folder);

// Whether names in the folder can be made but never removed (chattr +a).
bool FolderIsAppendOnly(int folder);

// Which file, in which state, as fstat tells it.
FileIdentity IdentityOf(const struct stat &info);

// The hash of `size` bytes of `fd` from its start; false with errno set when
// they cannot be read, EIO where the file ends early.
bool HashFile(int fd, std::int64_t size, std::uint64_t &hash);
