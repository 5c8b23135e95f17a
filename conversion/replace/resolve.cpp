/*
 * Turns a path into a folder descriptor, a leaf name and that name's stat. Resolve splits the
 * path, opens its folders one by one and, when the leaf is a link, takes the target as the next
 * path to split. ResolveBelow goes down from the folder a walk holds open and stops at a link
 * instead. Both work through the folder descriptor held so far, and failOpen reports whatever
 * errno holds, so it must be set just before.
 */
#include "replace/resolve.h"

#include "file_error.h"
#include "system/system_calls.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

namespace {

constexpr int MaxLinks = 40; // as the kernel follows at most

[[noreturn]] void failOpen(const std::filesystem::path &path)
{
    throw FileError::open(path, errno);
}

// The names between slashes, without empty ones and ".".
std::vector<std::string> namesOf(std::string_view rest)
{
    // For "a//./b/" this gives a and b. ".." is kept, since only the file system knows where it
    // leads.
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t slash = std::min(rest.find('/', start), rest.size());
        const std::string_view name = rest.substr(start, slash - start);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        start = slash + 1;
    }
    return names;
}

} // namespace

ResolvedPath Resolve(const std::filesystem::path &path)
{
    std::string rest = path.native();
    if (rest.empty()) {
        errno = ENOENT;
        failOpen(path);
    }
    ResolvedPath at;
    // The new folder is opened before the old descriptor is replaced, so base may be at.folder
    // itself. Links among the folders are followed by the kernel here.
    const auto openFolder = [&](int base, const char *name) {
        at.folder = Descriptor(sys::openat(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at.folder.isOpen())
            failOpen(path);
    };
    openFolder(AT_FDCWD, rest.starts_with('/') ? "/" : ".");
    // Stays set across links: for "link/" where link points to "file", the second round has no
    // slash but must still fail with ENOTDIR.
    bool folderOnly = false;
    for (int links = 0;; ++links) {
        folderOnly = folderOnly || rest.ends_with('/') || rest.ends_with("/.");
        const std::vector<std::string> names = namesOf(rest);
        // "/", "." and "a/.." leave no name to look up in a folder, and can only mean a folder.
        if (names.empty() || names.back() == "..")
            throw FileError::open(path, EISDIR);
        for (std::size_t i = 0; i + 1 < names.size(); ++i)
            openFolder(at.folder.get(), names[i].c_str());
        at.leaf = names.back();
        if (sys::fstatat(at.folder.get(), at.leaf.c_str(), &at.info, AT_SYMLINK_NOFOLLOW) != 0)
            failOpen(path);
        if (folderOnly && !S_ISLNK(at.info.st_mode) && !S_ISDIR(at.info.st_mode))
            throw FileError::open(path, ENOTDIR);
        if (!S_ISLNK(at.info.st_mode))
            return at;
        // Forty links have been followed by now, so a link here is the forty-first. This also ends
        // a loop of links.
        if (links == MaxLinks) {
            errno = ELOOP;
            failOpen(path);
        }
        // A link's size may be wrong (some file systems say 0) or the link
        // may change meanwhile: a full buffer is read again, larger.
        std::string target(std::max<std::size_t>(std::size_t(at.info.st_size), 255) + 1, '\0');
        ssize_t length = 0;
        while ((length
                = sys::readlinkat(at.folder.get(), at.leaf.c_str(), target.data(), target.size()))
               == ssize_t(target.size()))
            target.resize(target.size() * 2);
        if (length < 0)
            failOpen(path);
        // readlinkat adds no terminator, so the length cuts the target. A relative target goes on
        // from at.folder, the folder that holds the link.
        rest = target.substr(0, std::size_t(length));
        if (rest.starts_with('/'))
            openFolder(AT_FDCWD, "/");
    }
}

namespace {

// What a name that could not be opened without following it turned out to be.
[[noreturn]] void FailBelow(const std::filesystem::path &path, int folder, const char *name)
{
    // The look below overwrites errno, and a link refused by O_DIRECTORY with O_NOFOLLOW gives
    // only ENOTDIR, so the name is examined again.
    const int error = errno;
    struct stat info {};
    if (sys::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        throw FileError::open(path,
                              u"It is a symbolic link now, and links met in a folder "
                              u"are not followed");
    errno = error;
    failOpen(path);
}

} // namespace

ResolvedPath ResolveBelow(const WalkedPath &walked, const std::filesystem::path &path)
{
    ResolvedPath at;
    // Opening "." gives a descriptor of its own, which leaves the walk's untouched.
    at.folder
        = Descriptor(sys::openat(walked.top->descriptor(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.folder.isOpen())
        failOpen(path);
    const std::vector<std::string> names = namesOf(walked.below.native());
    if (names.empty()) {
        errno = ENOENT;
        failOpen(path);
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        Descriptor next(sys::openat(at.folder.get(), names[i].c_str(),
                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen())
            FailBelow(path, at.folder.get(), names[i].c_str());
        at.folder = std::move(next);
    }
    at.leaf = names.back();
    if (sys::fstatat(at.folder.get(), at.leaf.c_str(), &at.info, AT_SYMLINK_NOFOLLOW) != 0)
        failOpen(path);
    if (S_ISLNK(at.info.st_mode))
        FailBelow(path, at.folder.get(), at.leaf.c_str());
    return at;
}
