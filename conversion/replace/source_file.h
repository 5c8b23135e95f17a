#pragma once
// Reading a template file and replacing it safely: the file replaced is the
// file read, the path holds the old or the whole new content at every
// moment, and the file keeps its owner, group, mode, ACL and attributes.

#include "background_writer.h"
#include "conversion_engine.h"
#include "file_identity.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <utility>

// Closes the descriptor on every way out.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    ~Descriptor();

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd = -1;
};

// The file a path names, resolved once: its folder is held open, so that
// every later step reaches the same folder whatever the path's length or
// renames meanwhile, and the file is read through a descriptor that holds an
// exclusive lock until the conversion ends.
class SourceFile
{
public:
    // Whether a file, as an interrupted in-place write left it, is the old
    // bytes in `copy` part overwritten by their conversion and nothing else.
    using HalfWritten = std::function<bool(int file, qint64 fileSize, int copy, qint64 copySize)>;

    // Throws FileError::open for a file that cannot be read, is not a
    // regular file, lies on a pseudo file system or is locked by another
    // program. First puts back the old bytes that an interrupted in-place
    // write left in a copy, if `halfWritten` finds the file as that write
    // left it; a file changed since is refused, and so is every such file
    // without `halfWritten`.
    explicit SourceFile(const QString &path, const HalfWritten &halfWritten = {});

    const QString &path() const { return given; }
    int fd() const { return file.get(); }
    int folderFd() const { return folder.get(); }
    const QByteArray &name() const { return leaf; }
    const struct stat &info() const { return read; }
    qint64 size() const { return read.st_size; }
    FileIdentity identity() const;

    // Whether the path still names the file, as it was read.
    bool unchanged() const;
    // A descriptor that writes the file itself. Throws FileError::create when
    // the file may not be written; a mode without write bits counts, for root too.
    int writable();

private:
    void recoverInterruptedWrite(const HalfWritten &halfWritten);

    QString given;
    Descriptor folder; // O_PATH: good for the *at calls only
    QByteArray leaf;
    Descriptor file;
    Descriptor writer;
    struct stat read {};
};

// The new content as the engine makes it. While it equals the old bytes
// nothing is written; from the first difference on it goes to an unnamed
// temporary file, beside the old one where the folder allows.
class NewContent : public OutputSink
{
public:
    // With dryRun, nothing is ever written: only differs() is of use.
    NewContent(SourceFile &source, bool dryRun);
    ~NewContent() override;

    void write(QByteArrayView bytes) override;
    void take(QByteArray &buffer) override;
    // After the last write: whether the new content differs from the old.
    bool differs();
    // Puts the new content in the old one's place; returns the file as left.
    // Throws FileError.
    FileIdentity replace();

private:
    void start();
    bool stillMatching(QByteArrayView bytes);
    void append(QByteArrayView bytes, QByteArray *whole);
    void finishWrites();
    FileIdentity rename();
    FileIdentity rewriteInPlace();

    SourceFile &source;
    bool dryRun;
    bool matching = true; // every byte so far equals the old file's
    qint64 written = 0;
    qint64 flushedTo = 0; // where writeback was last started
    QByteArray scratch;
    Descriptor temporary;
    QByteArray temporaryName; // where the file system lacks unnamed files
    bool inPlace = false;
    std::unique_ptr<BackgroundWriter> writer; // for large files; before `temporary` goes
};

// Copies a file's bytes into a new file at `copy`. Throws FileError::create.
void CopyFileContent(int from, qint64 size, const QString &copy);
