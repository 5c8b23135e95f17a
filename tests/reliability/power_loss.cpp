// A test's model of the disk: it reads the files itself, with plain system
// calls, since the seam's hooks may be the caller.
#include "power_loss.h"

#include "system/system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sys {
namespace {

// The hook is a plain static function with no object argument, so it finds the model through this
// pointer. It holds one model at a time: a second one would take the first one's place.
std::atomic<PowerLossDisk *> current{nullptr};

// Uses pread from offset 0, so the caller's own file position does not move. A file of 70000 bytes
// may come as 65536, then 4464, then 0, which ends the loop; a read error ends it too, with the
// bytes so far.
std::string bytesOf(int fd)
{
    std::string bytes;
    char block[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, block, sizeof block, at);
        if (got <= 0)
            return bytes;
        bytes.append(block, std::size_t(got));
        at += got;
    }
}

std::string bytesAt(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes = bytesOf(fd);
    ::close(fd);
    return bytes;
}

// A file opened for writing only is read through a descriptor of its own.
std::string flushedBytes(int fd)
{
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY)
        return bytesOf(fd);
    // Opening the /proc entry reaches the same inode even if the file has since been renamed or
    // unlinked, which opening by path would not.
    const int reader
        = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return {};
    std::string bytes = bytesOf(reader);
    ::close(reader);
    return bytes;
}

} // namespace

PowerLossDisk::PowerLossDisk(std::vector<std::filesystem::path> folders,
                             std::function<void(const char *call)> atPoint)
    : watched(std::move(folders)), point(std::move(atPoint))
{
    // Bytes are kept by device and inode, not by name, so two hard links share one entry and a
    // rename needs no copy.
    for (const std::filesystem::path &folder : watched) {
        durableNames[folder] = namesNow(folder);
        for (const auto &[name, key] : durableNames[folder])
            durable[key] = bytesAt(folder / name);
    }
    current.store(this);
    SetDiskHook(told);
}

PowerLossDisk::~PowerLossDisk()
{
    // The reverse of the constructor's order: the hook goes first, then the pointer it reads.
    SetDiskHook(nullptr);
    current.store(nullptr);
}

void PowerLossDisk::watch(const std::filesystem::path &folder)
{
    const std::lock_guard lock(mutex);
    watched.push_back(folder);
    durableNames[folder] = {};
}

void PowerLossDisk::told(const char *call, int fd, bool done)
{
    PowerLossDisk *disk = current.load();
    if (!disk)
        return;
    // The model's own system calls may change errno, which the code that called the hook may still
    // need.
    const int error = errno;
    if (done)
        disk->flushed(fd);
    else if (disk->point)
        disk->point(call);
    errno = error;
}

// The regular files in a folder, by name.
std::map<std::string, PowerLossDisk::Key>
PowerLossDisk::namesNow(const std::filesystem::path &folder) const
{
    std::map<std::string, Key> names;
    DIR *entries = ::opendir(folder.c_str());
    if (!entries)
        return names;
    while (const dirent *entry = ::readdir(entries)) {
        struct stat info {};
        if (::fstatat(::dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode))
            names[entry->d_name] = {info.st_dev, info.st_ino};
    }
    ::closedir(entries);
    return names;
}

void PowerLossDisk::flushed(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return;
    const std::lock_guard lock(mutex);
    if (S_ISREG(info.st_mode)) {
        durable[{info.st_dev, info.st_ino}] = flushedBytes(fd);
        return;
    }
    // A descriptor carries no path, so the flushed folder is recognised by device and inode.
    for (const std::filesystem::path &folder : watched) {
        struct stat folderInfo {};
        if (::stat(folder.c_str(), &folderInfo) == 0 && folderInfo.st_dev == info.st_dev
            && folderInfo.st_ino == info.st_ino)
            durableNames[folder] = namesNow(folder);
    }
}

PowerLossDisk::Image PowerLossDisk::cutNow(bool written) const
{
    const std::lock_guard lock(mutex);
    // Where each file can be read now, for the bytes written but not flushed.
    std::map<Key, std::filesystem::path> live;
    if (written) {
        for (const std::filesystem::path &folder : watched)
            for (const auto &[name, key] : namesNow(folder))
                live.emplace(key, folder / name);
    }
    Image image;
    for (const auto &[folder, names] : durableNames) {
        auto &files = image[folder];
        for (const auto &[name, key] : names) {
            File &file = files[name];
            file.device = key.first;
            file.inode = key.second;
            // If inode 8 was renamed over inode 7 and the folder not flushed, the name still means
            // 7. No live name leads to 7 any more, so even with `written` its bytes come from its
            // last flush.
            if (const auto found = live.find(key); found != live.end())
                file.bytes = bytesAt(found->second);
            else if (const auto kept = durable.find(key); kept != durable.end())
                file.bytes = kept->second;
            // else never flushed: an empty file
        }
    }
    return image;
}

} // namespace sys
