// Folders walked by their \\?\ paths, which no depth makes too long.
// Symbolic links and junctions are reparse points that a walk never enters;
// other reparse points (files kept in the cloud, say) are what they hold.
#include "folder_walk.h"

#include "replace/windows/windows_file.h"

namespace {

bool IsLink(const WIN32_FIND_DATAW &entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        && (entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK
            || entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// A reparse point whose kind cannot be read counts as a link: never entered.
bool IsLinkAt(const std::wstring &path)
{
    std::vector<WIN32_FIND_DATAW> found;
    return !sys::findFiles(path, found) || found.empty() || IsLink(found.front());
}

std::wstring Below(const std::wstring &folder, const std::filesystem::path &name)
{
    return folder + (folder.ends_with(L'\\') ? L"" : L"\\") + name.native();
}

// Folders too open with backup semantics; `flags` may add not following a link.
WalkIdentity IdentityOfPath(const std::wstring &path, DWORD flags)
{
    const WindowsFile file(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags);
    FileIdentity identity;
    if (!file.isOpen() || !IdentityOf(file.get(), identity))
        return {};
    return {identity.device, identity.inode};
}

} // namespace

struct WalkFolderAccess {
    // The folder at `path`, where there is one, else null with `error` 0;
    // with `followLink` false, null for a link or a junction too.
    static std::shared_ptr<const WalkFolder> Take(std::wstring path, bool followLink, int &error)
    {
        const DWORD attributes = sys::fileAttributes(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            error = int(GetLastError());
            return nullptr;
        }
        error = 0;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)
            || (!followLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkAt(path)))
            return nullptr;
        std::shared_ptr<WalkFolder> folder(new WalkFolder());
        folder->self = IdentityOfPath(path, followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
        folder->path = std::move(path);
        return folder;
    }
};

std::shared_ptr<const WalkFolder> WalkFolder::open(const std::filesystem::path &path, int &error)
{
    return WalkFolderAccess::Take(SystemPath(path), true, error);
}

std::shared_ptr<const WalkFolder> WalkFolder::openBelow(const std::filesystem::path &name,
                                                        int &error) const
{
    std::shared_ptr<const WalkFolder> folder
        = WalkFolderAccess::Take(Below(path, name), false, error);
    if (!folder && error == 0)
        error = ERROR_DIRECTORY; // a link, or no folder any more
    return folder;
}

bool WalkFolder::list(std::vector<Entry> &entries, int &error) const
{
    std::vector<WIN32_FIND_DATAW> found;
    const bool complete = sys::findFiles(Below(path, L"*"), found);
    error = complete ? 0 : int(GetLastError());
    entries.clear();
    for (const WIN32_FIND_DATAW &entry : found) {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        Kind kind = Kind::File;
        if (IsLink(entry))
            kind = Kind::Link;
        else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = Kind::Folder;
        entries.push_back({std::filesystem::path(name), kind});
    }
    return complete;
}

WalkIdentity WalkFolder::identityOf(const std::filesystem::path &name) const
{
    return IdentityOfPath(Below(path, name), FILE_FLAG_OPEN_REPARSE_POINT);
}

WalkFolder::~WalkFolder() = default;

WalkIdentity IdentityAt(const std::filesystem::path &path)
{
    return IdentityOfPath(SystemPath(path), 0);
}
