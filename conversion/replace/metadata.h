#pragma once
// A new file made to look like the old one to all but its inode, and a file
// written in place given back what the write took from it.

#include <sys/stat.h>

#include <string>

// Gives `to` the owner, group, extended attributes (the POSIX ACL and file
// capabilities among them, and nothing inherited from its folder), the
// attributes chattr sets (`flags`, FS_IOC_GETFLAGS) and mode of `from`,
// which `info` describes; whether it now has them all.
bool CopyMetadata(int from, const struct stat &info, unsigned int flags, int to);

// What an in-place write takes from a file: the kernel clears the set-user-id
// and set-group-id bits and removes `security.capability` on every write.
class PrivilegesKept
{
public:
    // Reads them from the file before it is written; false with errno set
    // (EPERM) when this process could not put them back afterwards: the
    // capability needs root (CAP_SETFCAP), the bits the owner (in the file's group
    // for set-group-id) or root.
    bool take(int fd, const struct stat &info);
    // After the write; false with errno set when they could not be put back.
    bool putBack(int fd) const;

private:
    mode_t mode = 0;
    bool hasCapability = false;
    std::string capability;
};
