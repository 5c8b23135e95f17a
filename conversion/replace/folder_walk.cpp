/*
 * Opens, lists and identifies folders for a walk down a tree. A folder is held by its descriptor,
 * and what lies in it is reached by name relative to that, so a deep tree needs no long paths.
 * Paths given from outside follow links, while names met below a folder do not. Device and inode
 * numbers serve as identity, and failures come back as errno values in `error` rather than as
 * exceptions.
 */
#include "folder_walk.h"

#include "file_error.h"
#include "replace/resolve.h"
#include "system/system_calls.h"

#include <dirent.h>

#include <cerrno>

namespace {

WalkIdentity IdentityOfInfo(const struct stat &info)
{
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
}

// A path too long for one call is followed a name at a time.
int OpenFolderAt(const std::filesystem::path &path)
{
    const int fd = sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    try {
        const ResolvedPath at = Resolve(path);
        return sys::openat(at.folder.get(), at.leaf.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } catch (const FileError &error) {
        // Callers read errno as after a plain open, so an error that carries none becomes ENOENT.
        errno = error.error() != 0 ? error.error() : ENOENT;
        return -1;
    }
}

WalkFolder::Kind KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return WalkFolder::Kind::Folder;
    if (S_ISLNK(mode))
        return WalkFolder::Kind::Link;
    return S_ISREG(mode) ? WalkFolder::Kind::File : WalkFolder::Kind::Other;
}

} // namespace

struct WalkFolderAccess {
    // Takes over `fd`: it is closed here on failure and by the folder's destructor otherwise. For
    // a negative `fd` the errno of the failed open is reported, so no other call may come between.
    // `error` is untouched on success.
    static std::shared_ptr<const WalkFolder> Take(int fd, int &error)
    {
        struct stat info {};
        if (fd < 0 || sys::fstat(fd, &info) != 0) {
            // Saved before the close, which may change errno.
            error = errno;
            if (fd >= 0)
                sys::close(fd);
            return nullptr;
        }
        std::shared_ptr<WalkFolder> folder(new WalkFolder());
        folder->fd = fd;
        folder->self = IdentityOfInfo(info);
        return folder;
    }
};

std::shared_ptr<const WalkFolder> WalkFolder::open(const std::filesystem::path &path, int &error)
{
    std::shared_ptr<const WalkFolder> folder = WalkFolderAccess::Take(OpenFolderAt(path), error);
    // A path that is no folder gives null with error 0, which tells it from a folder that could
    // not be opened.
    if (!folder && error == ENOTDIR)
        error = 0;
    return folder;
}

std::shared_ptr<const WalkFolder> WalkFolder::openBelow(const std::filesystem::path &name,
                                                        int &error) const
{
    // O_NOFOLLOW makes a link fail here, so the walk cannot be led out of the tree or round in a
    // circle by one.
    return WalkFolderAccess::Take(
        sys::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
}

bool WalkFolder::list(std::vector<Entry> &entries, int &error) const
{
    std::vector<sys::FolderEntry> names;
    const bool complete = sys::listFolder(fd, names) == 0;
    error = complete ? 0 : errno;
    entries.clear();
    // The names that did arrive are handed on even when the listing failed; the result and `error`
    // tell that some may be missing.
    for (const sys::FolderEntry &name : names) {
        Entry entry{name.name};
        if (name.type == DT_DIR)
            entry.kind = Kind::Folder;
        else if (name.type == DT_LNK)
            entry.kind = Kind::Link;
        else if (name.type == DT_REG)
            entry.kind = Kind::File;
        else if (name.type == DT_UNKNOWN) {
            // Some file systems do not say: asked of the entry itself.
            struct stat info {};
            // A failure here is kept with its entry and does not end the listing.
            if (sys::fstatat(fd, name.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                entry.kind = KindOf(info.st_mode);
            else
                entry.error = errno;
        }
        entries.push_back(std::move(entry));
    }
    return complete;
}

WalkIdentity WalkFolder::identityOf(const std::filesystem::path &name) const
{
    struct stat info {};
    if (sys::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return IdentityOfInfo(info);
}

WalkFolder::~WalkFolder()
{
    if (fd >= 0)
        sys::close(fd);
}

WalkIdentity IdentityAt(const std::filesystem::path &path)
{
    struct stat info {};
    // Flags 0 follow a link to its target, unlike identityOf, which gives the link's own identity.
    if (sys::fstatat(AT_FDCWD, path.c_str(), &info, 0) == 0)
        return IdentityOfInfo(info);
    try {
        return IdentityOfInfo(Resolve(path).info); // too long for one call
    } catch (const FileError &) {
        return {};
    }
}
