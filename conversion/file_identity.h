#pragma once
// Which file, and in which state: what an undo checks before it writes.

#include <QtGlobal>

#include <sys/types.h>

// What tells one state of a file from another: which file it is, and its
// size and times. A file written since, by anyone, no longer matches.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds since the epoch
    qint64 changed = 0; // the inode's change time, likewise
    bool operator==(const FileIdentity &) const = default;
};
