// On POSIX calls rather than QFile or QSaveFile: reading must refuse a FIFO
// without blocking on it, and the replacement must check every write and
// flush and keep the owner and the set-id bits, which QSaveFile does not.
#include "file_access.h"

#include "file_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return fd; }
    bool close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0;
    }

private:
    int fd;
};

// The new content's file until it is renamed over the old one; removed
// whenever the replacement ends before that.
struct TemporaryFile {
    QByteArray name;
    Descriptor file;
    bool renamed = false;
    ~TemporaryFile()
    {
        if (!renamed)
            ::unlink(name.constData());
    }
};

QString errorText(int error)
{
    return ErrorText(error);
}

[[noreturn]] void failOpen(const QString &path, const QString &reason)
{
    throw FileError::open(path, reason);
}

[[noreturn]] void failCreate(const QString &path, int error)
{
    throw FileError::create(path, error);
}

[[noreturn]] void failWrite()
{
    throw FileError::write(QString(), 0);
}

// Reads from the current position to the end; false on a read error.
bool readRest(int fd, qsizetype sizeHint, QByteArray &bytes)
{
    bytes.resize(sizeHint + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        filled += got;
    }
    bytes.truncate(filled);
    return true;
}

// Writes every byte of the parts from the current position, retrying short
// writes; false when the system takes no more. At most 1 MiB a call: one
// write of a whole large text now and then stalls in the kernel, up to three
// times as long as the same bytes written piecewise.
bool writeParts(int fd, std::span<const QByteArrayView> parts)
{
    for (QByteArrayView part : parts) {
        while (!part.isEmpty()) {
            constexpr qsizetype MaxWrite = 1 << 20;
            const ssize_t written =
                ::write(fd, part.data(), size_t(std::min(part.size(), MaxWrite)));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            part = part.sliced(written);
        }
    }
    return true;
}

qsizetype totalSize(std::span<const QByteArrayView> parts)
{
    qsizetype total = 0;
    for (const QByteArrayView part : parts)
        total += part.size();
    return total;
}

bool rewriteFrom(int fd, std::span<const QByteArrayView> parts)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 && writeParts(fd, parts)
        && ::ftruncate(fd, off_t(totalSize(parts))) == 0 && ::fsync(fd) == 0;
}

// Every name of the file sees the new content, but nothing makes the write
// atomic: when it stops short, the old bytes are written back.
void rewriteInPlace(const QString &path, int fd, std::span<const QByteArrayView> parts)
{
    QByteArray old;
    if (::lseek(fd, 0, SEEK_SET) != 0 || !readRest(fd, 0, old))
        failOpen(path, errorText(errno));
    if (!rewriteFrom(fd, parts)) {
        const QByteArrayView oldParts[] = {old};
        rewriteFrom(fd, oldParts);
        failWrite();
    }
}

// The process may not be able to give the file to another owner or group;
// it keeps what it may. chown clears the set-id bits, so the mode comes last.
bool takeOwnerAndMode(int fd, const struct stat &info)
{
    (void)(::fchown(fd, info.st_uid, info.st_gid) == 0 || ::fchown(fd, uid_t(-1), info.st_gid) == 0);
    return ::fchmod(fd, info.st_mode & 07777) == 0;
}

// Makes the rename itself durable. A file system that cannot flush a folder
// says EINVAL, which is no failure of this write.
bool syncFolder(const QByteArray &folder)
{
    const Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() < 0 || ::fsync(dir.get()) == 0 || errno == EINVAL;
}

} // namespace

QByteArray ReadWholeFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Refused before it is opened: opening a device can rewind a tape or
    // start a watchdog. Checked again on the open file, which cannot change.
    struct stat info {};
    const auto refuseOddFile = [&] {
        if (S_ISDIR(info.st_mode))
            failOpen(path, errorText(EISDIR));
        if (!S_ISREG(info.st_mode))
            failOpen(path, QStringLiteral("Not a regular file"));
    };
    if (::stat(name.constData(), &info) != 0)
        failOpen(path, errorText(errno));
    refuseOddFile();
    // Non-blocking, so that a FIFO put in its place meanwhile is refused, not waited on.
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        failOpen(path, errorText(errno));
    refuseOddFile();

    QByteArray bytes;
    if (!readRest(file.get(), qsizetype(info.st_size), bytes))
        failOpen(path, errorText(errno));
    return bytes;
}

void ReplaceFileContent(const QString &path, std::span<const QByteArrayView> parts)
{
    // The file a symbolic link leads to is the one replaced; the link stays.
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    if (!resolved)
        failCreate(path, errno);
    const QByteArray target = resolved.get();

    // O_NOFOLLOW: a link put in the target's place since it was resolved is refused.
    const Descriptor file(
        ::open(target.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0)
        failCreate(path, errno);
    // A file that no one may write is read-only for root as well.
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0)
        failCreate(path, EACCES);
    if (info.st_nlink > 1)
        return rewriteInPlace(path, file.get(), parts);

    const QByteArray folder = target.left(std::max<qsizetype>(target.lastIndexOf('/'), 1));
    QByteArray name = folder + "/.tplconv-XXXXXX"; // one fixed pattern, easy to recognise
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        return rewriteInPlace(path, file.get(), parts);
    if (fd < 0)
        failCreate(path, errno);

    TemporaryFile temporary{name, Descriptor(fd)};
    if (!writeParts(fd, parts) || !takeOwnerAndMode(fd, info) || ::fsync(fd) != 0
        || !temporary.file.close())
        failWrite();
    if (::rename(temporary.name.constData(), target.constData()) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) // a sticky folder may forbid replacing the name
            return rewriteInPlace(path, file.get(), parts);
        failCreate(path, error);
    }
    temporary.renamed = true;
    if (!syncFolder(folder))
        failWrite();
}
