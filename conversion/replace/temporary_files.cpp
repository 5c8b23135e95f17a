/*
 * Creates temporary files in an open folder, gives them names and removes those names again. A
 * file starts unnamed if it can, and giveName() or linkAs() links it into the folder later;
 * otherwise it is created under a random name. Each temporary name is noted as pending before it
 * exists and cleared once it is gone or taken, so that a signal ending the process can remove it.
 * The lock taken in create() is what RemoveStaleTemporaries() tests before it unlinks a file.
 */
#include "replace/temporary_files.h"

#include "replace/pending_names.h"
#include "system/system_calls.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// 62 characters in six places give about 57 billion names, so a collision is rare.
constexpr std::size_t RandomLength = 6;
constexpr int Attempts = 100;
// Covers the gap between creating a named file and locking it, when the lock alone would not
// protect it.
constexpr std::time_t StaleAfterSeconds = 60;
constexpr std::string_view Letters
    = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The fixed prefix, easy to recognise, then six letters or digits.
std::string temporaryName()
{
    return std::string(TemporaryPrefix) + RandomLetters();
}

// The length is tested first, which also keeps the iterator past the prefix in range.
// ".tplconv-aB3xY9" passes; ".tplconv-notes.txt" does not, so the sweep leaves it alone.
bool isTemporaryName(std::string_view name)
{
    return name.size() == TemporaryPrefix.size() + RandomLength && name.starts_with(TemporaryPrefix)
        && std::all_of(name.begin() + std::ptrdiff_t(TemporaryPrefix.size()), name.end(),
                       [](char c) { return Letters.find(c) != std::string_view::npos; });
}

// Through /proc, which needs no privilege, else by the privileged form.
bool linkUnnamed(int fd, int folder, const std::string &name)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so it has to be followed to reach the file. Only ENOENT,
    // as without /proc, leads to the second form; EEXIST goes straight back, for giveName() to try
    // another name.
    return sys::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0
        || (errno == ENOENT && sys::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0);
}

} // namespace

std::string RandomLetters()
{
    // One generator per thread, seeded once, so no lock is needed.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, Letters.size() - 1);
    std::string letters;
    for (std::size_t i = 0; i < RandomLength; ++i)
        letters += Letters[pick(random)];
    return letters;
}

// The name is exchanged for an empty one, because a moved-from string need not be empty and the
// other's destructor would unlink the file.
TemporaryFile::TemporaryFile(TemporaryFile &&other) noexcept
    : file(std::move(other.file)), folder(other.folder), named(std::exchange(other.named, {}))
{}

TemporaryFile &TemporaryFile::operator=(TemporaryFile &&other) noexcept
{
    if (this != &other) {
        // Must come first, while `folder` and `named` still belong to the file being given up.
        removeName();
        file = std::move(other.file);
        folder = other.folder;
        named = std::exchange(other.named, {});
    }
    return *this;
}

TemporaryFile::~TemporaryFile()
{
    removeName();
}

TemporaryFile TemporaryFile::create(int inFolder)
{
    TemporaryFile made;
    made.folder = inFolder;
    // Opened without O_EXCL, which would forbid linking the file to a name later.
    made.file = Descriptor(sys::openat(inFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // Only the errors that mean unnamed files are not supported lead to a named one; others, such
    // as a full disk, go to the caller.
    if (!made.file.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            std::string candidate = temporaryName();
            // Noted before the file is created: a signal between the two steps then finds the
            // name.
            if (!pending::note(inFolder, candidate))
                break;
            made.file
                = Descriptor(sys::openat(inFolder, candidate.c_str(),
                                         O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
            // Locked at once, so that no sweep takes it for a killed
            // conversion's; one that got there first holds it, and it is
            // left to that one.
            if (made.file.isOpen() && sys::flock(made.file.get(), LOCK_EX | LOCK_NB) != 0
                && errno == EWOULDBLOCK) {
                made.file = Descriptor();
                pending::clear(candidate);
                // Should this be the last attempt, the caller still finds an error number.
                errno = EEXIST;
                continue;
            }
            if (made.file.isOpen()) {
                made.named = std::move(candidate);
                break;
            }
            // Kept across the clean-up, so that the test below and the caller see the number
            // openat set.
            const int error = errno;
            pending::clear(candidate);
            errno = error;
            if (error != EEXIST)
                break;
        }
    }
    // An unnamed file is locked too, for the name it may get later; nobody
    // else can have reached it yet.
    if (made.file.isOpen() && made.named.empty())
        sys::flock(made.file.get(), LOCK_EX | LOCK_NB);
    return made;
}

bool TemporaryFile::giveName()
{
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        std::string candidate = temporaryName();
        if (!pending::note(folder, candidate))
            return false;
        if (linkUnnamed(file.get(), folder, candidate)) {
            named = std::move(candidate);
            return true;
        }
        const int error = errno;
        pending::clear(candidate);
        errno = error;
        if (error != EEXIST)
            return false;
    }
    return false;
}

// The name is neither noted as pending nor kept in `named`, so nothing here removes it. A link
// replaces no file: a name in use fails with EEXIST.
bool TemporaryFile::linkAs(const std::string &name) const
{
    return linkUnnamed(file.get(), folder, name);
}

bool TemporaryFile::renameTo(const std::string &name)
{
    if (sys::renameat(folder, named.c_str(), folder, name.c_str()) != 0)
        return false;
    nameTaken();
    return true;
}

void TemporaryFile::nameTaken()
{
    // Emptying `named` also keeps the destructor from unlinking whatever has that name later.
    pending::clear(std::exchange(named, {}));
}

void TemporaryFile::removeName()
{
    if (named.empty())
        return;
    const int error = errno; // a failure being reported keeps its number
    // Unlinked before the pending note is cleared, so that a signal in between still knows the
    // name.
    sys::unlinkat(folder, named.c_str(), 0);
    nameTaken();
    errno = error;
}

void RemoveStaleTemporaries(int folder)
{
    static std::mutex mutex;
    static std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned;
    struct stat info {};
    if (sys::fstat(folder, &info) != 0)
        return;
    {
        const std::lock_guard lock(mutex);
        // Keyed by device and inode, so one folder reached by two paths is swept once. The folder
        // is marked before the sweep, and a second thread returns without waiting for it.
        if (!cleaned.insert({std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)}).second)
            return;
    }
    std::vector<sys::FolderEntry> entries;
    if (sys::listFolder(folder, entries) != 0)
        return;
    // Age is counted in whole seconds: a file last written at 1000 is kept at 1060 and may go at
    // 1061.
    const std::time_t now = std::time(nullptr);
    for (const sys::FolderEntry &entry : entries) {
        const std::string &name = entry.name;
        if (!isTemporaryName(name))
            continue;
        // Without O_NONBLOCK, a FIFO with such a name would hang the open.
        const Descriptor stale(
            sys::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat staleInfo {};
        // A live one is locked by its conversion, or so young that its
        // conversion may not have locked it yet.
        if (stale.isOpen() && sys::fstat(stale.get(), &staleInfo) == 0 && S_ISREG(staleInfo.st_mode)
            && staleInfo.st_mtim.tv_sec + StaleAfterSeconds < now
            && sys::flock(stale.get(), LOCK_EX | LOCK_NB) == 0)
            sys::unlinkat(folder, name.c_str(), 0);
    }
}
