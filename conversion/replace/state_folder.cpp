/*
 * Decides where the state and temporary folders lie and opens the state folder. The path comes
 * from the environment; OpenStateFolder makes it where asked, opens it, and then judges owner and
 * mode on the descriptor, so that the folder checked is the folder returned.
 */
#include "state_folder.h"

#include "replace/state_folder_access.h"
#include "system/system_calls.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace {

// Each missing folder on the way, through the seam; the last one private.
void makeFolders(const std::filesystem::path &path)
{
    std::filesystem::path made;
    for (auto part = path.begin(); part != path.end(); ++part) {
        made /= *part;
        if (made == made.root_path())
            continue;
        const bool last = std::next(part) == path.end();
        // The result is ignored: most folders exist already, and a real failure shows when the
        // caller opens the path.
        sys::mkdirat(AT_FDCWD, made.c_str(), last ? 0700 : 0777);
    }
}

std::filesystem::path environmentPath(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::filesystem::path(value) : std::filesystem::path();
}

} // namespace

std::filesystem::path StateFolderPath()
{
    std::filesystem::path base = environmentPath("XDG_STATE_HOME");
    // An unset, empty or relative XDG_STATE_HOME falls back to HOME.
    if (!base.is_absolute()) {
        std::filesystem::path home = environmentPath("HOME");
        if (home.empty())
            home = "/";
        base = home / ".local/state";
    }
    return (base / "template-converter").lexically_normal();
}

std::filesystem::path TemporaryFolderPath()
{
    std::filesystem::path folder = environmentPath("TMPDIR");
    return folder.empty() ? std::filesystem::path("/tmp") : folder;
}

Descriptor OpenStateFolder(bool make)
{
    const std::filesystem::path path = StateFolderPath();
    if (make)
        makeFolders(path);
    // Made private through the open folder, never through a link put in its place.
    Descriptor folder(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.isOpen())
        return Descriptor();
    // The owner is checked before any change of mode.
    if (sys::fstat(folder.get(), &info) != 0 || info.st_uid != sys::geteuid()) {
        errno = EACCES;
        return Descriptor();
    }
    // With make, 0755 becomes 0700 and the mode held here follows, so the next test passes.
    // Without it, nothing is changed and 0755 is refused.
    if ((info.st_mode & 077) != 0 && make && sys::fchmod(folder.get(), 0700) == 0)
        info.st_mode &= ~mode_t(077);
    if ((info.st_mode & 077) != 0) {
        errno = EACCES;
        return Descriptor();
    }
    return folder;
}
