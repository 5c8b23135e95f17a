#pragma once
// Folders read for a walk: each opened through the one above it and never
// through a symbolic link, so that a walk stays in its tree at any depth;
// and the way back down to a file a walk found, for its conversion.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Which file or folder: the same one reached by two names or two mounts
// has one. Zero where the system cannot tell.
struct WalkIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known() const { return device != 0 || inode != 0; }
    auto operator<=>(const WalkIdentity &) const = default;
};

class WalkFolder
{
public:
    enum class Kind { File, Folder, Link, Other };
    struct Entry {
        std::filesystem::path name;
        Kind kind = Kind::Other;
        int error = 0; // its kind could not be read: why (ErrorText's number)
    };

    // The folder a path names, links followed: where a walk starts. Null,
    // with `error` set, when it cannot be opened; with `error` 0 when the
    // path names something other than a folder.
    static std::shared_ptr<const WalkFolder> open(const std::filesystem::path &path, int &error);
    // A folder in this one, never through a link; null with `error` set.
    std::shared_ptr<const WalkFolder> openBelow(const std::filesystem::path &name,
                                                int &error) const;
    // Its entries, "." and ".." left out. False, with `error` set, when it
    // could not be read to its end; the entries read so far stay.
    bool list(std::vector<Entry> &entries, int &error) const;
    // Which file the entry `name` is, a link not followed.
    WalkIdentity identityOf(const std::filesystem::path &name) const;
    WalkIdentity identity() const { return self; }

    WalkFolder(const WalkFolder &) = delete;
    WalkFolder &operator=(const WalkFolder &) = delete;
    ~WalkFolder();

#ifdef _WIN32
    // Its absolute path in the \\?\ form.
    const std::wstring &systemPath() const
    {
        return path;
    }
#else
    int descriptor() const
    {
        return fd;
    }
#endif

private:
    friend struct WalkFolderAccess; // each system's way of making one
    WalkFolder() = default;

#ifdef _WIN32
    std::wstring path;
#else
    int fd = -1;
#endif
    WalkIdentity self;
};

// The identity of the file a path names, links followed.
WalkIdentity IdentityAt(const std::filesystem::path &path);

// How a conversion reaches a file that a walk found: from the folder the
// walk started in, held open, down the names below it, none of which it
// follows if a symbolic link has taken its place since.
struct WalkedPath {
    std::shared_ptr<const WalkFolder> top;
    std::filesystem::path below; // relative: the names from `top` down to the file
    explicit operator bool() const { return top != nullptr; }
};
