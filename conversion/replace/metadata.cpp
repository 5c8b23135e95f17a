#include "replace/metadata.h"

#include "system/system_calls.h"

#include <linux/fs.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// The names of a file's extended attributes, the ACL's among them; none
// where the file system has none.
bool attributeNames(int fd, std::vector<std::string> &names)
{
    names.clear();
    ssize_t size = sys::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::string list(std::size_t(size), '\0');
    size = sys::flistxattr(fd, list.data(), list.size());
    if (size < 0)
        return false;
    list.resize(std::size_t(size));
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find('\0', start), list.size());
        if (end > start)
            names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Gives `to` exactly the extended attributes of `from`.
bool mirrorAttributes(int from, int to)
{
    std::vector<std::string> wanted, present;
    if (!attributeNames(from, wanted) || !attributeNames(to, present))
        return false;
    for (const std::string &name : present) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()
            && sys::fremovexattr(to, name.c_str()) != 0)
            return false;
    }
    for (const std::string &name : wanted) {
        const ssize_t size = sys::fgetxattr(from, name.c_str(), nullptr, 0);
        std::string value(std::size_t(std::max<ssize_t>(size, 0)), '\0');
        if (size < 0 || sys::fgetxattr(from, name.c_str(), value.data(), value.size()) != size
            || sys::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    return true;
}

// The chattr attributes that a user may set on a regular file and that a
// new file can be given; immutable and append-only files are never written.
constexpr unsigned int MirroredFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL
    | FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL;

// Gives `to` the attributes of `from` (`flags`), also clearing those its
// folder passed on to it.
bool mirrorFlags(unsigned int flags, int to)
{
    unsigned int now = 0;
    if (sys::getFileFlags(to, now) != 0)
        return (flags & MirroredFlags) == 0; // a file system without them
    if ((now & MirroredFlags) == (flags & MirroredFlags))
        return true;
    const unsigned int wanted = (now & ~MirroredFlags) | (flags & MirroredFlags);
    return sys::setFileFlags(to, wanted) == 0 && sys::getFileFlags(to, now) == 0
        && (now & MirroredFlags) == (flags & MirroredFlags);
}

constexpr const char *CapabilityName = "security.capability";

} // namespace

// chown clears the set-id bits and the capability, so the attributes come
// after it and the mode last.
bool CopyMetadata(int from, const struct stat &info, unsigned int flags, int to)
{
    struct stat now {};
    return sys::fchown(to, info.st_uid, info.st_gid) == 0 && mirrorAttributes(from, to)
        && mirrorFlags(flags, to) && sys::fchmod(to, info.st_mode & 07777) == 0
        && sys::fstat(to, &now) == 0 && now.st_uid == info.st_uid && now.st_gid == info.st_gid
        && (now.st_mode & 07777) == (info.st_mode & 07777);
}

bool PrivilegesKept::take(int fd, const struct stat &info)
{
    mode = info.st_mode & 07777;
    const ssize_t size = sys::fgetxattr(fd, CapabilityName, nullptr, 0);
    if (size < 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    hasCapability = size >= 0;
    if (hasCapability) {
        capability.assign(std::size_t(size), '\0');
        const ssize_t got
            = sys::fgetxattr(fd, CapabilityName, capability.data(), capability.size());
        if (got < 0)
            return false;
        capability.resize(std::size_t(got));
        // Setting it needs CAP_SETFCAP, which root has; a probe would change
        // the file's change time, which tells others' writes.
        if (sys::geteuid() != 0) {
            errno = EPERM;
            return false;
        }
    }
    if ((mode & (S_ISUID | S_ISGID)) == 0 || sys::geteuid() == 0)
        return true;
    bool inGroup = sys::getegid() == info.st_gid;
    for (const gid_t group : sys::groups())
        inGroup = inGroup || group == info.st_gid;
    if (sys::geteuid() == info.st_uid && (inGroup || (mode & S_ISGID) == 0))
        return true;
    errno = EPERM;
    return false;
}

bool PrivilegesKept::putBack(int fd) const
{
    if (hasCapability) {
        std::string now(capability.size() + 1, '\0');
        const ssize_t size = sys::fgetxattr(fd, CapabilityName, now.data(), now.size());
        if ((size != ssize_t(capability.size())
             || now.compare(0, capability.size(), capability) != 0)
            && sys::fsetxattr(fd, CapabilityName, capability.data(), capability.size(), 0) != 0)
            return false;
    }
    struct stat info {};
    if (sys::fstat(fd, &info) != 0)
        return false;
    if ((info.st_mode & 07777) != mode && sys::fchmod(fd, mode) != 0)
        return false;
    return true;
}
