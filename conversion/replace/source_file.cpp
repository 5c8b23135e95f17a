#include "replace/source_file.h"

#include "file_error.h"
#include "replace/file_io.h"
#include "replace/resolve.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>

namespace {

// A folder, FIFO, device or socket is refused before it is opened: opening
// a device can rewind a tape or start a watchdog.
void refuseOddFile(const std::filesystem::path &path, const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        throw FileError::open(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw FileError::open(path, u"Not a regular file");
}

// Kernel interfaces that look like files: writing one changes a setting.
bool onPseudoFileSystem(int fd)
{
    struct statfs info {};
    if (sys::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case 0x62656570 /* configfs */:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case 0x65735543 /* fusectl */:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x6e667364: // nfsd
    case 0x67596969: // rpc_pipefs
    case 0x19800202: // mqueue
    case 0x6c6f6f70: // binderfs
    case AUTOFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

SourceFile::SourceFile(const std::filesystem::path &path, const WalkedPath &walked) : given(path)
{
    ResolvedPath at = walked ? ResolveBelow(walked, path) : Resolve(path);
    folder = std::move(at.folder);
    leaf = std::move(at.leaf);
    refuseOddFile(path, at.info);
    // Non-blocking, so that a FIFO put in its place meanwhile is refused, not
    // waited on; O_NOFOLLOW, so that a link put there is refused too.
    file = Descriptor(sys::openat(folder.get(), leaf.c_str(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen() || sys::fstat(file.get(), &read) != 0)
        throw FileError::open(path, errno);
    refuseOddFile(path, read);
    if (onPseudoFileSystem(file.get()))
        throw FileError::open(path, u"Not a stored file (pseudo file system)");
    // Advisory: it keeps out a second conversion and every program that
    // locks; a file system without locks is converted all the same.
    if (sys::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw FileError::open(path, u"The file is locked by another program");
    if (sys::getFileFlags(file.get(), flags) != 0)
        flags = 0; // a file system without them
    readKey();
}

std::string FileKey::text() const
{
    char text[80];
    std::snprintf(
        text, sizeof text, "%llx-%llx-%x-%llx", static_cast<unsigned long long>(fileSystem),
        static_cast<unsigned long long>(inode), generation, static_cast<unsigned long long>(birth));
    return text;
}

void SourceFile::readKey()
{
    struct statfs where {};
    std::uint64_t fileSystem = 0;
    if (sys::fstatfs(file.get(), &where) == 0)
        fileSystem = std::uint64_t(std::uint32_t(where.f_fsid.__val[0])) << 32
            | std::uint32_t(where.f_fsid.__val[1]);
    unsigned int generation = 0;
    if (sys::getGeneration(file.get(), generation) != 0)
        generation = 0;
    struct statx born {};
    std::int64_t birth = 0;
    if (sys::statx(file.get(), "", AT_EMPTY_PATH, STATX_BTIME, &born) == 0
        && (born.stx_mask & STATX_BTIME))
        birth = std::int64_t(born.stx_btime.tv_sec) * 1000000000 + born.stx_btime.tv_nsec;
    fileKey = {fileSystem != 0 ? fileSystem : std::uint64_t(read.st_dev),
               std::uint64_t(read.st_ino), generation, birth};
}

void SourceFile::remember()
{
    if (!hashed && !HashFile(file.get(), read.st_size, hash))
        throw FileError::open(given, errno);
    hashed = true;
}

void SourceFile::remember(std::uint64_t hashOfBytesRead)
{
    hash = hashOfBytesRead;
    hashed = true;
}

void SourceFile::checkWritable() const
{
    if ((read.st_mode & 0222) == 0)
        throw FileError::create(given, EACCES);
    if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL))
        throw FileError::create(given, EPERM);
    if (sys::faccessat(folder.get(), leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (!unchanged())
            throw FileError::changed(given);
        throw FileError::create(given, error);
    }
}

FileIdentity SourceFile::identity() const
{
    return IdentityOf(read);
}

bool SourceFile::unchanged() const
{
    struct stat now {
    }, named{};
    return sys::fstat(file.get(), &now) == 0 && IdentityOf(now) == identity()
        && sys::fstatat(folder.get(), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && IdentityOf(named) == identity();
}

int SourceFile::openForWriting()
{
    if (writer.isOpen())
        return writer.get();
    checkWritable();
    writer = Descriptor(sys::openat(folder.get(), leaf.c_str(),
                                    O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!writer.isOpen() || sys::fstat(writer.get(), &info) != 0) {
        const int error = errno;
        // A link or another file put in its place is a change, not a refusal.
        if (!unchanged())
            throw FileError::changed(given);
        throw FileError::create(given, error);
    }
    if (IdentityOf(info) != identity()) {
        if (!copiedUpAs(info))
            throw FileError::changed(given);
        // The descriptor read before keeps the lower file's lock; the one
        // read from now on is the copy's, locked too against a conversion
        // that opens the name now.
        read = info;
        copiedUp = std::move(file);
        file = Descriptor(sys::openat(folder.get(), leaf.c_str(),
                                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat now {};
        if (!file.isOpen() || sys::fstat(file.get(), &now) != 0)
            throw FileError::open(given, errno);
        if (IdentityOf(now) != identity())
            throw FileError::changed(given);
        sys::flock(file.get(), LOCK_EX | LOCK_NB);
        readKey();
    }
    return writer.get();
}

// Opening an overlay's lower file for writing copies it up: its change time
// moves, and a file with several names gets an inode of its own (the
// overlay parts it from its other names, which keep the lower file). The
// size, modification time and, where they were hashed, bytes stay.
bool SourceFile::copiedUpAs(const struct stat &info) const
{
    struct statfs where {};
    if (info.st_size != read.st_size || info.st_mtim.tv_sec != read.st_mtim.tv_sec
        || info.st_mtim.tv_nsec != read.st_mtim.tv_nsec || sys::fstatfs(writer.get(), &where) != 0
        || static_cast<unsigned long>(where.f_type) != OVERLAYFS_SUPER_MAGIC)
        return false;
    std::uint64_t now = 0;
    return !hashed || (HashFile(writer.get(), info.st_size, now) && now == hash);
}

bool SameFileAsWritten(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void SourceFile::nameCountChanged()
{
    struct stat now {};
    if (sys::fstat(file.get(), &now) != 0)
        throw FileError::open(given, errno);
    if (!SameFileAsWritten(now, read))
        throw FileError::changed(given);
    read.st_ctim = now.st_ctim;
}

void SourceFile::refresh()
{
    if (sys::fstat(file.get(), &read) != 0)
        throw FileError::open(given, errno);
}
