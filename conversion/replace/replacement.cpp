#include "replace/replacement.h"

#include "file_error.h"
#include "replace/file_io.h"
#include "replace/metadata.h"
#include "replace/old_copy.h"
#include "system/content_hash.h"
#include "system/system_calls.h"

#include <cerrno>

namespace {

FileIdentity identityNow(const SourceFile &source, int fd)
{
    struct stat info {};
    if (sys::fstat(fd, &info) != 0)
        throw FileError::write(source.path(), errno);
    return IdentityOf(info);
}

// Tells the caller that keeps the old file how it leaves the path: renamed
// (it may be linked) or written over. A link or its removal moves the
// file's change time, and only that.
void tellKeeper(const std::function<void(const OldContent &)> &keep, SourceFile &source,
                const WrittenContent &content, bool renamed)
{
    if (!keep)
        return;
    OldContent old{.fd = source.fd(),
                   .size = source.size(),
                   .newSize = content.size,
                   .newHash = content.hash};
    if (source.remembered())
        old.hash = source.contentHash();
    if (renamed) {
        old.folder = source.folderFd();
        old.name = source.name();
    }
    keep(old);
    source.nameCountChanged();
}

// Every name of the file sees the new content, and the file keeps all it
// has; but nothing makes the write atomic, so a flushed copy of the old
// bytes and a record of both states stand by until the new ones are flushed.
Replaced rewriteInPlace(SourceFile &source, const WrittenContent &content, bool people,
                        const std::filesystem::path &original,
                        const std::function<void(const OldContent &)> &keep)
{
    const int out = source.openForWriting();
    PrivilegesKept privileges;
    if (!privileges.take(out, source.info()))
        throw FileError::create(source.path(), errno);
    tellKeeper(keep, source, content, false);
    OldCopy old = OldCopy::make(source, people, content.size, content.hash, original);
    // Checked last before the first byte: the copy and its record may have
    // taken a while.
    if (!source.unchanged()) {
        old.remove();
        throw FileError::changed(source.path());
    }
    if (content.size > source.size() && sys::fallocate(out, 0, 0, off_t(content.size)) != 0
        && errno != EOPNOTSUPP) {
        const int error = errno;
        old.remove();
        throw FileError::write(source.path(), error);
    }
    if (!CopyRange(content.file.fd(), 0, out, 0, content.size)
        || sys::ftruncate(out, off_t(content.size)) != 0 || !privileges.putBack(out)
        || sys::fsync(out) != 0) {
        const int error = errno;
        if (CopyRange(old.fd(), 0, out, 0, source.size())
            && sys::ftruncate(out, off_t(source.size())) == 0 && privileges.putBack(out)
            && sys::fsync(out) == 0) {
            old.remove();
            throw FileError::write(source.path(), error);
        }
        throw FileError::restoreFailed(source.path(), error, old.shownPath());
    }
    Replaced replaced;
    if (!old.remove())
        replaced.copiesLeft.push_back(old.shownPath());
    replaced.result = identityNow(source, out);
    return replaced;
}

// Whether the file that the exchange took out of the path is the one read:
// the same inode, size and modification time (the exchange changed its
// change time) and, up to CheckedBytesLimit, the same bytes.
bool exchangedTheOneRead(const SourceFile &source, const std::string &name)
{
    const Descriptor taken(sys::openat(source.folderFd(), name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!taken.isOpen() || sys::fstat(taken.get(), &info) != 0)
        return false;
    if (!SameFileAsWritten(info, source.info()))
        return false;
    if (!source.remembered() || info.st_size > CheckedBytesLimit)
        return true;
    std::uint64_t hash = 0;
    return HashFile(taken.get(), info.st_size, hash) && hash == source.contentHash();
}

// Where a folder refuses to replace the name (a sticky folder, a mount
// point, another file system), the file is written in place.
bool refusedHere(int error)
{
    return error == EACCES || error == EPERM || error == EBUSY || error == EXDEV;
}

Replaced rename(SourceFile &source, WrittenContent &content, bool people,
                const std::filesystem::path &original,
                const std::function<void(const OldContent &)> &keep)
{
    TemporaryFile &file = content.file;
    // Another owner, group, ACL, attribute or capability that this process
    // cannot give a new file: the file itself is written, and so keeps them.
    if (!CopyMetadata(source.fd(), source.info(), source.attributes(), file.fd()))
        return rewriteInPlace(source, content, people, original, keep);
    if (sys::fsync(file.fd()) != 0)
        throw FileError::write(source.path(), errno);
    if (file.name().empty() && !file.giveName())
        throw FileError::create(source.path(), errno);
    tellKeeper(keep, source, content, true);
    const int folder = source.folderFd();
    const std::string name = file.name();
    if (sys::renameat2(folder, name.c_str(), folder, source.name().c_str(), RENAME_EXCHANGE) == 0) {
        // The temporary name holds what was at the path an instant ago.
        if (!exchangedTheOneRead(source, name)) {
            if (sys::renameat2(folder, name.c_str(), folder, source.name().c_str(), RENAME_EXCHANGE)
                != 0) {
                // Their file goes back over ours at least; failing that, it
                // stays at the temporary name, never removed.
                sys::renameat(folder, name.c_str(), folder, source.name().c_str());
                file.nameTaken();
            }
            throw FileError::changed(source.path());
        }
        file.removeName(); // the old file's last name, unless it has others
        if (!SyncFolder(folder))
            throw FileError::write(source.path(), errno);
        return {identityNow(source, file.fd()), {}};
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        file.removeName();
        if (refusedHere(error))
            return rewriteInPlace(source, content, people, original, keep);
        throw FileError::create(source.path(), error);
    }
    // A file system without the exchange: checked, then renamed.
    if (!source.unchanged()) {
        file.removeName();
        throw FileError::changed(source.path());
    }
    if (!file.renameTo(source.name())) {
        const int failure = errno;
        file.removeName();
        if (refusedHere(failure))
            return rewriteInPlace(source, content, people, original, keep);
        throw FileError::create(source.path(), failure);
    }
    if (!SyncFolder(folder))
        throw FileError::write(source.path(), errno);
    return {identityNow(source, file.fd()), {}};
}

} // namespace

Replaced ReplaceFile(SourceFile &source, WrittenContent &content, bool people,
                     const std::filesystem::path &original,
                     const std::function<void(const OldContent &)> &keep)
{
    // A folder with the append-only attribute would keep the temporary name for good.
    if (content.elsewhere || source.info().st_nlink > 1 || FolderIsAppendOnly(source.folderFd()))
        return rewriteInPlace(source, content, people, original, keep);
    return rename(source, content, people, original, keep);
}
