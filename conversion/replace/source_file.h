#pragma once
// The template file as read: found once, opened, locked, and checked to be
// a stored regular file.

#include "file_identity.h"
#include "folder_walk.h"
#include "replace/descriptor.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Which file this is wherever its disk is attached, for the records of an
// in-place write: the file system's own identity (f_fsid, which ext4, btrfs
// and tmpfs take from their UUID; the device number where it is 0), the
// inode, the inode's generation and the birth time (each 0 where the file
// system keeps none), so that a reused inode is another key.
struct FileKey {
    std::uint64_t fileSystem = 0;
    std::uint64_t inode = 0;
    std::uint32_t generation = 0;
    std::int64_t birth = 0;
    bool operator==(const FileKey &) const = default;
    // Neither generation nor birth tells a reused inode from the one before.
    bool weak() const { return generation == 0 && birth == 0; }
    std::string text() const; // the fields in hex, joined by '-'
};

// The same file with the same size and modification time: all that a new
// or removed name of it (which moves its change time) leaves as it was.
bool SameFileAsWritten(const struct stat &a, const struct stat &b);

// Its folder is held open, so that every later step reaches the same folder
// whatever the path's length or renames meanwhile, and the file is read
// through a descriptor that holds an exclusive lock until the conversion
// ends.
class SourceFile
{
public:
    // Throws FileError::open for a file that cannot be read, is not a
    // regular file, lies on a pseudo file system or is locked by another
    // program.
    // With `walked`, reached as a walk found it; `path` then only names it.
    explicit SourceFile(const std::filesystem::path &path, const WalkedPath &walked = {});

    const std::filesystem::path &path() const { return given; }
    int fd() const { return file.get(); }
    int folderFd() const { return folder.get(); }
    const std::string &name() const { return leaf; }
    const struct stat &info() const { return read; }
    std::int64_t size() const { return read.st_size; }
    FileIdentity identity() const;

    const FileKey &key() const { return fileKey; }
    // Its attributes as chattr sets them; 0 where the file system has none.
    unsigned int attributes() const { return flags; }

    // Whether the path still names the file, as it was read.
    bool unchanged() const;
    // Throws FileError::create when the file may not be written: a mode
    // without write bits (for root too), the immutable or append-only
    // attribute, or no permission. Decided without opening it for writing,
    // which on an overlay would copy it up.
    void checkWritable() const;
    // Opens (once) and returns a descriptor that writes the file itself.
    // Throws as checkWritable, and FileError::changed when another file
    // took its place. On an overlay the file is copied up then: its new
    // change time is taken into what was read.
    int openForWriting();
    // Reads the file's state again, after this process wrote it.
    void refresh();
    // After this process gave the file a name or took one: takes its new
    // change time. Throws FileError::changed when more than that moved.
    void nameCountChanged();

    // A hash of the bytes (ContentHash), kept for later: as they are now, or
    // as the conversion read them.
    void remember();
    void remember(std::uint64_t hashOfBytesRead);
    bool remembered() const { return hashed; }
    std::uint64_t contentHash() const { return hash; }

private:
    void readKey();
    bool copiedUpAs(const struct stat &info) const;

    std::filesystem::path given;
    Descriptor folder; // O_PATH: good for the *at calls only
    std::string leaf;
    Descriptor file;
    Descriptor writer;
    Descriptor copiedUp; // the descriptor read before an overlay's copy-up, for its lock
    struct stat read {};
    unsigned int flags = 0;
    FileKey fileKey;
    bool hashed = false;
    std::uint64_t hash = 0;
};
