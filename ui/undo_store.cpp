// The undo folder: its lock, its clean-up at start, and the undo itself.
#include "undo_store.h"

#include "qt_paths.h"
#include "state_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

// A lock on a folder, held while the descriptor is open. flock rather than
// QLockFile: the kernel drops it the moment its holder dies, with no guess
// from process numbers or ages. -1 when the lock was not taken.
int LockFolder(const QString &folder, int operation)
{
    const int fd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, operation) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Unlock(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

UndoStore::UndoStore()
{
    const QString base = ToText(StateFolderPath());
    if (!QDir().mkpath(base))
        return;
    // Old bytes of the user's templates wait here.
    QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Starts take turns, so that none removes a folder that another start
    // has made but not locked yet.
    const int turn = LockFolder(base, LOCK_EX);
    if (turn < 0)
        return;
    const QFileInfoList folders = QDir(base).entryInfoList({QStringLiteral("window-*")},
                                                           QDir::Dirs | QDir::NoDotAndDotDot
                                                               | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        const int left = LockFolder(folder.filePath(), LOCK_EX | LOCK_NB);
        if (left >= 0)
            QDir(folder.filePath()).removeRecursively(); // its window is gone
        Unlock(left);
    }
    folder_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/window-XXXXXX"));
    lock_ = folder_->isValid() ? LockFolder(folder_->path(), LOCK_EX | LOCK_NB) : -1;
    if (lock_ < 0)
        folder_.reset();
    Unlock(turn);
}

UndoStore::~UndoStore()
{
    folder_.reset(); // removes the folder
    Unlock(lock_);
}

void UndoStore::Clear()
{
    entries_.clear();
    if (!folder_)
        return;
    // Copies of conversions that failed after copying are removed too.
    const QDir folder(folder_->path());
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder.filePath(name));
}

QString UndoStore::NewCopyPath()
{
    return folder_ ? folder_->filePath(QString::number(++copies_)) : QString();
}

void UndoStore::Record(const QString &path, const QString &copyPath, const FileIdentity &result)
{
    if (!copyPath.isEmpty())
        entries_.push_back({path, copyPath, result});
}

UndoStore::Outcome UndoStore::Undo()
{
    Outcome outcome;
    std::vector<Entry> kept;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        try {
            RestoreTemplateFile(ToPath(entry->path), ToPath(entry->copyPath), entry->result);
            outcome.restored.append(entry->path);
        } catch (const FileError &error) {
            const bool removed = error.kind() == FileError::Kind::Open && error.error() == ENOENT;
            if (error.kind() != FileError::Kind::Changed && !removed) {
                outcome.failures.append(QString::fromStdU16String(error.message()));
                kept.push_back(std::move(*entry));
                continue;
            }
            outcome.changed.append(entry->path);
        }
        QFile::remove(entry->copyPath);
    }
    std::reverse(kept.begin(), kept.end());
    entries_ = std::move(kept);
    return outcome;
}
