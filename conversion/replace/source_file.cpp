// On POSIX calls through the seam rather than QFile or QSaveFile: the
// replacement must lock, check that the file is still the one read, write
// unnamed files, keep owner, set-id bits, ACL and attributes, and fall back
// to a guarded in-place write, none of which QSaveFile does.
#include "file_access.h"

#include "file_error.h"
#include "native_names.h"
#include "state_folder.h"
#include "system_calls.h"

#include <QDir>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 WritebackStep = 8 << 20; // start writing back every 8 MiB
constexpr qint64 LargeFile = 4 << 20; // written on a thread of its own
constexpr qint64 MaxCall = 1 << 20; // bytes per read or write call
constexpr int MaxLinks = 40; // as the kernel follows at most
constexpr char TemporaryPrefix[] = ".tplconv-";
constexpr int TemporaryRandomLength = 6;

[[noreturn]] void failOpen(const QString &path)
{
    throw FileError::open(path, errno);
}

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

// A folder, FIFO, device or socket is refused before it is opened: opening
// a device can rewind a tape or start a watchdog.
void refuseOddFile(const QString &path, const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        throw FileError::open(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw FileError::open(path, u"Not a regular file"_s);
}

// Kernel interfaces that look like files: writing one changes a setting.
bool onPseudoFileSystem(int fd)
{
    struct statfs info {};
    if (sys::fstatfs(fd, &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case 0x62656570 /* configfs */:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case 0x65735543 /* fusectl */:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x6e667364: // nfsd
    case 0x67596969: // rpc_pipefs
    case 0x19800202: // mqueue
    case 0x6c6f6f70: // binderfs
    case AUTOFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Writes every byte at `offset`; false with errno set when the system takes
// no more.
bool writeAt(int fd, QByteArrayView bytes, qint64 offset)
{
    while (!bytes.isEmpty()) {
        const ssize_t done
            = sys::pwrite(fd, bytes.data(), size_t(std::min(bytes.size(), MaxCall)), off_t(offset));
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        bytes = bytes.sliced(done);
        offset += done;
    }
    return true;
}

// Copies `size` bytes between two files, in the kernel where it can.
bool copyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 size)
{
    while (size > 0) {
        off_t in = off_t(fromOffset), out = off_t(toOffset);
        const ssize_t done
            = sys::copyFileRange(from, &in, to, &out, size_t(std::min(size, qint64(1) << 30)));
        // No kernel copy between these two, or one that stops short (some
        // file systems say 0 rather than an error): by hand below, which
        // also tells a source that really ended early.
        if (done == 0
            || (done < 0
                && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                    || errno == EBADF)))
            break;
        if (done < 0)
            return false;
        fromOffset += done;
        toOffset += done;
        size -= done;
    }
    QByteArray buffer;
    while (size > 0) {
        buffer.resize(std::min(size, MaxCall));
        const ssize_t got
            = sys::pread(from, buffer.data(), size_t(buffer.size()), off_t(fromOffset));
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            return false;
        }
        if (!writeAt(to, QByteArrayView(buffer.constData(), got), toOffset))
            return false;
        fromOffset += got;
        toOffset += got;
        size -= got;
    }
    return true;
}

// Makes a rename or a new name durable. A folder this process may not read
// cannot be flushed, and some file systems say EINVAL: no failure of ours.
bool syncFolder(int folder)
{
    const Descriptor readable(sys::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return !readable.isOpen() || sys::fsync(readable.get()) == 0 || errno == EINVAL;
}

// The file a path names: its folder, held open, and its name there. Links
// are followed by hand, relative to folder descriptors, so that no path is
// ever longer than one name: paths beyond PATH_MAX work too.
struct Resolved {
    Descriptor folder;
    QByteArray leaf;
    struct stat info {};
};

Resolved resolve(const QString &path)
{
    QByteArray rest = NativeFileName(path);
    if (rest.isEmpty()) {
        errno = ENOENT;
        failOpen(path);
    }
    Resolved at;
    const auto openFolder = [&](int base, const char *name) {
        at.folder = Descriptor(sys::openat(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at.folder.isOpen())
            failOpen(path);
    };
    openFolder(AT_FDCWD, rest.startsWith('/') ? "/" : ".");
    // A name followed by a slash, here or in a link's target, names a folder
    // only, as the system has it.
    bool folderOnly = false;
    for (int links = 0;; ++links) {
        folderOnly = folderOnly || rest.endsWith('/') || rest.endsWith("/.");
        QByteArrayList names = rest.split('/');
        names.removeIf([](const QByteArray &name) { return name.isEmpty() || name == "."; });
        if (names.isEmpty() || names.last() == "..")
            throw FileError::open(path, EISDIR);
        for (qsizetype i = 0; i + 1 < names.size(); ++i)
            openFolder(at.folder.get(), names[i].constData());
        at.leaf = names.last();
        if (sys::fstatat(at.folder.get(), at.leaf.constData(), &at.info, AT_SYMLINK_NOFOLLOW) != 0)
            failOpen(path);
        if (folderOnly && !S_ISLNK(at.info.st_mode) && !S_ISDIR(at.info.st_mode))
            throw FileError::open(path, ENOTDIR);
        if (!S_ISLNK(at.info.st_mode))
            return at;
        if (links == MaxLinks) {
            errno = ELOOP;
            failOpen(path);
        }
        // A link's size may be wrong (some file systems say 0) or the link
        // may change meanwhile: a full buffer is read again, larger.
        QByteArray target(std::max(qsizetype(at.info.st_size), qsizetype(255)) + 1, '\0');
        ssize_t length = 0;
        while ((length = sys::readlinkat(at.folder.get(), at.leaf.constData(), target.data(),
                                         size_t(target.size())))
               == target.size())
            target.resize(target.size() * 2);
        if (length < 0)
            failOpen(path);
        rest = target.left(length);
        if (rest.startsWith('/'))
            openFolder(AT_FDCWD, "/");
    }
}

// The copy of the old bytes that guards an in-place write, named after the
// file's device, inode and birth time, so that it is found again for this
// file alone.
QByteArray oldCopyName(int fd, const struct stat &info)
{
    struct statx birth {};
    qint64 born = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &birth) == 0 && (birth.stx_mask & STATX_BTIME))
        born = qint64(birth.stx_btime.tv_sec) * 1000000000 + birth.stx_btime.tv_nsec;
    return "old-" + QByteArray::number(quint64(info.st_dev), 16) + '-'
        + QByteArray::number(quint64(info.st_ino), 16) + '-' + QByteArray::number(born, 16);
}

// A random name for a temporary file: the fixed prefix, easy to recognise,
// then six letters or digits.
QByteArray temporaryName()
{
    static constexpr char Letters[]
        = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = TemporaryPrefix;
    for (int i = 0; i < TemporaryRandomLength; ++i)
        name += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return name;
}

bool isTemporaryName(const char *name)
{
    const size_t prefix = sizeof TemporaryPrefix - 1;
    if (std::strncmp(name, TemporaryPrefix, prefix) != 0
        || std::strlen(name) != prefix + TemporaryRandomLength)
        return false;
    return std::all_of(name + prefix, name + prefix + TemporaryRandomLength,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// A named temporary file is removed when SIGTERM, SIGINT or SIGHUP ends the
// process (a logout, Ctrl-C) while it exists. One at a time: conversions
// run one after another.
namespace pending {

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[std::size(Signals)];
bool installed[std::size(Signals)] = {};

// A few at once: an in-place write may hold its new content's and its old
// bytes' temporary files together.
struct Slot {
    int folder = -1;
    char name[64] = {};
    volatile sig_atomic_t active = 0;
};
Slot waiting[4];

void onSignal(int signal)
{
    for (Slot &slot : waiting) {
        if (slot.active)
            ::unlinkat(slot.folder, slot.name, 0);
    }
    for (size_t i = 0; i < std::size(Signals); ++i) {
        if (Signals[i] == signal && std::exchange(installed[i], false))
            ::sigaction(signal, &previous[i], nullptr);
    }
    ::raise(signal);
}

void note(int inFolder, const QByteArray &temporary)
{
    for (Slot &slot : waiting) {
        if (slot.active)
            continue;
        slot.folder = inFolder;
        std::snprintf(slot.name, sizeof slot.name, "%s", temporary.constData());
        slot.active = 1;
        break;
    }
    for (size_t i = 0; i < std::size(Signals); ++i) {
        if (installed[i])
            continue; // the handler stands; `previous` keeps what came before it
        struct sigaction handler {};
        handler.sa_handler = onSignal;
        sigemptyset(&handler.sa_mask);
        // A signal the process ignores stays ignored.
        if (::sigaction(Signals[i], nullptr, &previous[i]) == 0
            && previous[i].sa_handler != SIG_IGN)
            installed[i] = ::sigaction(Signals[i], &handler, nullptr) == 0;
    }
}

void clear(const QByteArray &temporary)
{
    bool any = false;
    for (Slot &slot : waiting) {
        if (slot.active && temporary == slot.name)
            slot.active = 0;
        any = any || slot.active;
    }
    if (any)
        return;
    for (size_t i = 0; i < std::size(Signals); ++i) {
        if (std::exchange(installed[i], false))
            ::sigaction(Signals[i], &previous[i], nullptr);
    }
}

} // namespace pending

// Removes the temporary files that killed conversions left in a folder, once
// per folder and process. A live one is locked by the process writing it.
void removeStaleTemporaries(int folder)
{
    static QMutex mutex;
    static QSet<QPair<quint64, quint64>> cleaned;
    struct stat info {};
    if (sys::fstat(folder, &info) != 0)
        return;
    {
        const QMutexLocker lock(&mutex);
        const QPair<quint64, quint64> key{quint64(info.st_dev), quint64(info.st_ino)};
        if (cleaned.contains(key))
            return;
        cleaned.insert(key);
    }
    const int listing = sys::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return;
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        const Descriptor stale(
            sys::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat staleInfo {};
        if (stale.isOpen() && sys::fstat(stale.get(), &staleInfo) == 0 && S_ISREG(staleInfo.st_mode)
            && sys::flock(stale.get(), LOCK_EX | LOCK_NB) == 0)
            sys::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);
}

// An unnamed file in a folder, locked against the cleaning above; a named one
// (`name` set) where the file system has no unnamed files.
Descriptor createTemporary(int folder, QByteArray *name)
{
    Descriptor file(sys::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.isOpen() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray candidate = temporaryName();
            pending::note(folder, candidate);
            file
                = Descriptor(sys::openat(folder, candidate.constData(),
                                         O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (file.isOpen()) {
                *name = candidate;
                break;
            }
            pending::clear(candidate);
            if (errno != EEXIST)
                break;
        }
    }
    if (file.isOpen())
        sys::flock(file.get(), LOCK_EX | LOCK_NB);
    return file;
}

// Gives an unnamed file a name; through /proc, which needs no privilege,
// else by the privileged form.
bool linkUnnamed(int fd, int folder, const QByteArray &name)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return sys::linkat(AT_FDCWD, self, folder, name.constData(), AT_SYMLINK_FOLLOW) == 0
        || (errno == ENOENT && sys::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0);
}

// Gives an unnamed file a temporary name in its folder, for the rename.
bool linkTemporary(int fd, int folder, QByteArray *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName();
        pending::note(folder, candidate);
        if (linkUnnamed(fd, folder, candidate)) {
            *name = candidate;
            return true;
        }
        pending::clear(candidate);
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The names of a file's extended attributes, the ACL's among them; none
// where the file system has none.
bool attributeNames(int fd, QByteArrayList *names)
{
    names->clear();
    ssize_t size = sys::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    QByteArray list(size, '\0');
    size = sys::flistxattr(fd, list.data(), size_t(list.size()));
    if (size < 0)
        return false;
    list.truncate(size);
    for (const QByteArray &name : list.split('\0')) {
        if (!name.isEmpty())
            names->append(name);
    }
    return true;
}

// Gives `to` exactly the extended attributes of `from`, its POSIX ACL
// included (an attribute too), and nothing it inherited from its folder.
bool mirrorAttributes(int from, int to)
{
    QByteArrayList wanted, present;
    if (!attributeNames(from, &wanted) || !attributeNames(to, &present))
        return false;
    for (const QByteArray &name : present) {
        if (!wanted.contains(name) && sys::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : wanted) {
        const ssize_t size = sys::fgetxattr(from, name.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(size, 0), '\0');
        if (size < 0
            || sys::fgetxattr(from, name.constData(), value.data(), size_t(value.size())) != size
            || sys::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0)
                != 0)
            return false;
    }
    return true;
}

// Whether the new file now has the old one's owner, group, attributes and
// mode. chown clears the set-id bits, so the mode comes last.
bool reproduceMetadata(int from, const struct stat &info, int to)
{
    struct stat now {};
    return sys::fchown(to, info.st_uid, info.st_gid) == 0 && mirrorAttributes(from, to)
        && sys::fchmod(to, info.st_mode & 07777) == 0 && sys::fstat(to, &now) == 0
        && now.st_uid == info.st_uid && now.st_gid == info.st_gid
        && (now.st_mode & 07777) == (info.st_mode & 07777);
}

// The user's state folder, or where the user has none (no home, say) a
// private folder in the temporary folder; either only when it is the
// user's own and private, since old bytes of templates wait there.
Descriptor openStateFolder(bool make)
{
    const QString fallback
        = QDir::tempPath() + u"/template-converter-"_s + QString::number(::geteuid());
    for (const QString &path : {StateFolderPath(), fallback}) {
        const QByteArray native = NativeFileName(path);
        if (make)
            QDir().mkpath(path);
        // Made private through the open folder, never through a link put in
        // its place: the fallback's name is easy to guess.
        Descriptor folder(
            sys::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!folder.isOpen() || sys::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        if ((info.st_mode & 077) != 0 && make && sys::fchmod(folder.get(), 0700) == 0)
            info.st_mode &= ~mode_t(077);
        if ((info.st_mode & 077) == 0)
            return folder;
    }
    return Descriptor();
}

// Where an open folder is, for a message that names a file in it.
QByteArray folderPath(int folder)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
    QByteArray path(4096, '\0');
    const ssize_t length = ::readlink(self, path.data(), size_t(path.size()));
    return length > 0 ? path.left(length) : QByteArray(".");
}

// The old bytes, complete and flushed, before the first of them is
// overwritten: beside the file where its folder allows, else in the user's
// state folder. Removed once the new content is flushed.
class OldCopy
{
public:
    OldCopy(const SourceFile &source)
    {
        const QByteArray baseName = oldCopyName(source.fd(), source.info());
        if (!make(source, source.folderFd(), TemporaryPrefix + baseName)) {
            const int error = errno;
            if (error != EACCES && error != EPERM && error != EROFS)
                throw FileError::write(source.path(), error);
            stateFolder = openStateFolder(true);
            if (!stateFolder.isOpen() || !make(source, stateFolder.get(), baseName))
                throw FileError::write(source.path(), errno);
        }
    }

    int fd() const { return copy.get(); }
    QString shownPath() const { return shown; }

    void remove()
    {
        sys::unlinkat(folder, name.constData(), 0);
        syncFolder(folder);
    }

private:
    bool make(const SourceFile &source, int inFolder, const QByteArray &copyName)
    {
        QByteArray temporary;
        copy = createTemporary(inFolder, &temporary);
        if (!copy.isOpen())
            return false;
        bool done = copyRange(source.fd(), 0, copy.get(), 0, source.size())
            && sys::fsync(copy.get()) == 0;
        if (done && temporary.isEmpty()) {
            done = linkUnnamed(copy.get(), inFolder, copyName);
        } else if (done) {
            done = sys::renameat(inFolder, temporary.constData(), inFolder, copyName.constData())
                == 0;
        }
        if (!temporary.isEmpty()) {
            if (!done)
                sys::unlinkat(inFolder, temporary.constData(), 0);
            pending::clear(temporary);
        }
        if (!done || !syncFolder(inFolder)) {
            const int error = errno;
            if (done)
                sys::unlinkat(inFolder, copyName.constData(), 0);
            copy = Descriptor();
            errno = error;
            return false;
        }
        folder = inFolder;
        name = copyName;
        shown = MessagePath(FileNameFromNative(folderPath(inFolder) + '/' + copyName));
        return true;
    }

    Descriptor stateFolder;
    Descriptor copy;
    int folder = -1;
    QByteArray name;
    QString shown;
};

} // namespace

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

SourceFile::SourceFile(const QString &path, const HalfWritten &halfWritten) : given(path)
{
    Resolved at = resolve(path);
    folder = std::move(at.folder);
    leaf = std::move(at.leaf);
    refuseOddFile(path, at.info);
    // Non-blocking, so that a FIFO put in its place meanwhile is refused, not
    // waited on; O_NOFOLLOW, so that a link put there is refused too.
    file = Descriptor(sys::openat(folder.get(), leaf.constData(),
                                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen() || sys::fstat(file.get(), &read) != 0)
        failOpen(path);
    refuseOddFile(path, read);
    if (onPseudoFileSystem(file.get()))
        throw FileError::open(path, u"Not a stored file (pseudo file system)"_s);
    // Advisory: it keeps out a second conversion and every program that
    // locks; a file system without locks is converted all the same.
    if (sys::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw FileError::open(path, u"The file is locked by another program"_s);
    recoverInterruptedWrite(halfWritten);
}

FileIdentity SourceFile::identity() const
{
    return identityOf(read);
}

bool SourceFile::unchanged() const
{
    struct stat now {
    }, named{};
    return sys::fstat(file.get(), &now) == 0 && identityOf(now) == identity()
        && sys::fstatat(folder.get(), leaf.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && identityOf(named) == identity();
}

int SourceFile::writable()
{
    if (writer.isOpen())
        return writer.get();
    if ((read.st_mode & 0222) == 0)
        throw FileError::create(given, EACCES);
    writer = Descriptor(sys::openat(folder.get(), leaf.constData(),
                                    O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!writer.isOpen() || sys::fstat(writer.get(), &info) != 0) {
        const int error = errno;
        // A link or another file put in its place is a change, not a refusal.
        if (!unchanged())
            throw FileError::changed(given);
        throw FileError::create(given, error);
    }
    if (info.st_dev != read.st_dev || info.st_ino != read.st_ino)
        throw FileError::changed(given);
    return writer.get();
}

// A kill during an in-place write leaves the copy of the old bytes: they go
// back before anything else happens to the file, unless the file was
// changed since, by someone else: then both stay for the user to choose.
void SourceFile::recoverInterruptedWrite(const HalfWritten &halfWritten)
{
    const QByteArray name = oldCopyName(file.get(), read);
    struct Place {
        int folder;
        QByteArray name;
    };
    const Descriptor state = openStateFolder(false);
    QList<Place> places{{folder.get(), TemporaryPrefix + name}};
    if (state.isOpen())
        places.append({state.get(), name});
    for (const Place &place : places) {
        const Descriptor copy(sys::openat(place.folder, place.name.constData(),
                                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!copy.isOpen() && errno == ENOENT)
            continue;
        // Only a copy that this user made and nobody else could have written
        // goes back; anything else in its place is refused, not trusted.
        struct stat info {};
        if (!copy.isOpen() || sys::fstat(copy.get(), &info) != 0 || !S_ISREG(info.st_mode)
            || info.st_uid != ::geteuid() || info.st_nlink != 1 || (info.st_mode & 077) != 0)
            throw FileError::open(
                given,
                u"An interrupted conversion left a copy of its old "
                u"bytes that cannot be used: \"%1\""_s.arg(FileNameFromNative(place.name)));
        if (!halfWritten)
            throw FileError::open(given,
                                  u"An interrupted conversion left it half written; "
                                  u"converting it puts its old bytes back first"_s);
        if (!halfWritten(file.get(), read.st_size, copy.get(), info.st_size))
            throw FileError::open(
                given,
                u"It was changed after a conversion was interrupted; the old bytes that "
                u"conversion kept are in \"%1\""_s.arg(
                    MessagePath(FileNameFromNative(folderPath(place.folder) + '/' + place.name))));
        const int out = writable();
        if (!copyRange(copy.get(), 0, out, 0, info.st_size)
            || sys::ftruncate(out, info.st_size) != 0 || sys::fsync(out) != 0)
            throw FileError::write(given, errno);
        sys::unlinkat(place.folder, place.name.constData(), 0);
        syncFolder(place.folder);
        if (sys::fstat(file.get(), &read) != 0)
            failOpen(given);
    }
}

NewContent::NewContent(SourceFile &from, bool onlyCompare) : source(from), dryRun(onlyCompare) {}

NewContent::~NewContent()
{
    if (!temporaryName.isEmpty()) {
        sys::unlinkat(source.folderFd(), temporaryName.constData(), 0);
        pending::clear(temporaryName);
    }
}

void NewContent::write(QByteArrayView bytes)
{
    if (!stillMatching(bytes))
        append(bytes, nullptr);
}

void NewContent::take(QByteArray &buffer)
{
    if (!stillMatching(buffer))
        append(buffer, &buffer);
}

// Whether the bytes equal the old ones at this place, as all before them
// did; they are counted as written then. At the first difference the
// temporary file is started.
bool NewContent::stillMatching(QByteArrayView bytes)
{
    if (!matching)
        return false;
    scratch.resize(bytes.size());
    const ssize_t got = bytes.isEmpty()
        ? 0
        : sys::pread(source.fd(), scratch.data(), size_t(scratch.size()), off_t(written));
    if (got == bytes.size() && QByteArrayView(scratch) == bytes) {
        written += bytes.size();
        return true;
    }
    matching = false;
    start();
    return false;
}

bool NewContent::differs()
{
    if (matching && written == source.size())
        return false;
    if (matching) {
        matching = false;
        start();
    }
    return true;
}

// From the first difference on: the equal beginning, then all that follows,
// goes to the temporary file.
void NewContent::start()
{
    if (dryRun)
        return;
    removeStaleTemporaries(source.folderFd());
    temporary = createTemporary(source.folderFd(), &temporaryName);
    if (!temporary.isOpen()) {
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            throw FileError::create(source.path(), errno);
        // The folder allows no new file: the content waits elsewhere, to be
        // written in place.
        inPlace = true;
        Descriptor folder = openStateFolder(true);
        if (!folder.isOpen())
            folder = Descriptor(sys::open(NativeFileName(QDir::tempPath()).constData(),
                                          O_PATH | O_DIRECTORY | O_CLOEXEC));
        QByteArray name;
        temporary = createTemporary(folder.get(), &name);
        if (!name.isEmpty()) { // unnamed in all but name: nothing to rename it to
            sys::unlinkat(folder.get(), name.constData(), 0);
            pending::clear(name);
        }
        if (!temporary.isOpen())
            throw FileError::create(source.path(), errno);
    }
    if (!copyRange(source.fd(), 0, temporary.get(), 0, written))
        throw FileError::write(source.path(), errno);
    // On small files the thread would cost more than it saves.
    if (source.size() >= LargeFile) {
        try {
            writer = std::make_unique<BackgroundWriter>(temporary.get());
        } catch (const std::system_error &) {
            // No thread to be had: written here instead.
        }
    }
}

// `whole`, when the bytes are a whole buffer, goes to the writer thread as
// it is, not copied.
void NewContent::append(QByteArrayView bytes, QByteArray *whole)
{
    const qsizetype size = bytes.size(); // `whole` may be swapped away below
    if (dryRun) {
        written += size;
        return;
    }
    if (writer) {
        QByteArray copy;
        QByteArray &block = whole ? *whole : (copy = bytes.toByteArray());
        if (const int error = writer->write(block, written))
            throw FileError::write(source.path(), error);
        written += size;
        return;
    }
    if (!writeAt(temporary.get(), bytes, written))
        throw FileError::write(source.path(), errno);
    written += bytes.size();
    // Writeback starts early, so that the final flush has little left to do.
    if (written - flushedTo >= WritebackStep) {
        sys::syncFileRange(temporary.get(), off_t(flushedTo), off_t(written - flushedTo),
                           SYNC_FILE_RANGE_WRITE);
        flushedTo = written;
    }
}

void NewContent::finishWrites()
{
    if (writer) {
        const int error = writer->finish();
        writer.reset();
        if (error != 0)
            throw FileError::write(source.path(), error);
    }
}

FileIdentity NewContent::replace()
{
    finishWrites();
    if (inPlace || source.info().st_nlink > 1)
        return rewriteInPlace();
    return rename();
}

FileIdentity NewContent::rename()
{
    const int fd = temporary.get();
    const int folder = source.folderFd();
    // Another owner, group, ACL or attribute that this process cannot give a
    // new file: the file itself is written, and so keeps them.
    if (!reproduceMetadata(source.fd(), source.info(), fd))
        return rewriteInPlace();
    if (sys::fsync(fd) != 0)
        throw FileError::write(source.path(), errno);
    if (!source.unchanged())
        throw FileError::changed(source.path());
    if (temporaryName.isEmpty() && !linkTemporary(fd, folder, &temporaryName))
        throw FileError::create(source.path(), errno);
    if (sys::renameat(folder, temporaryName.constData(), folder, source.name().constData()) != 0) {
        const int error = errno;
        sys::unlinkat(folder, temporaryName.constData(), 0);
        pending::clear(std::exchange(temporaryName, {}));
        // A sticky folder may forbid replacing the name, a mount point or
        // another file system refuses it: the file is written in place.
        if (error == EACCES || error == EPERM || error == EBUSY || error == EXDEV)
            return rewriteInPlace();
        throw FileError::create(source.path(), error);
    }
    pending::clear(std::exchange(temporaryName, {}));
    if (!syncFolder(folder))
        throw FileError::write(source.path(), errno);
    struct stat info {};
    sys::fstat(fd, &info);
    return identityOf(info);
}

// Every name of the file sees the new content, and the file keeps all it
// has; but nothing makes the write atomic, so a flushed copy of the old
// bytes stands by until the new ones are flushed.
FileIdentity NewContent::rewriteInPlace()
{
    const int out = source.writable();
    if (!source.unchanged())
        throw FileError::changed(source.path());
    OldCopy old(source);
    if (written > source.size() && sys::fallocate(out, 0, 0, off_t(written)) != 0
        && errno != EOPNOTSUPP) {
        const int error = errno;
        old.remove();
        throw FileError::write(source.path(), error);
    }
    if (!copyRange(temporary.get(), 0, out, 0, written) || sys::ftruncate(out, off_t(written)) != 0
        || sys::fsync(out) != 0) {
        const int error = errno;
        if (copyRange(old.fd(), 0, out, 0, source.size())
            && sys::ftruncate(out, off_t(source.size())) == 0 && sys::fsync(out) == 0) {
            old.remove();
            throw FileError::write(source.path(), error);
        }
        throw FileError::restoreFailed(source.path(), error, old.shownPath());
    }
    old.remove();
    struct stat info {};
    sys::fstat(out, &info);
    return identityOf(info);
}

void CopyFileContent(int from, qint64 size, const QString &copy)
{
    const Descriptor to(sys::open(NativeFileName(copy).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to.isOpen() || !copyRange(from, 0, to.get(), 0, size))
        throw FileError::create(copy, errno);
}

QString StateFolderPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + u"/.local/state"_s;
    return base + u"/template-converter"_s;
}
