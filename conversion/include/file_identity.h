#pragma once
// Which file, and in which state: what an undo checks before it writes.

#include <cstdint>

// What tells one state of a file from another: which file it is, and its
// size and times. A file written since, by anyone, no longer matches.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0; // nanoseconds since the epoch
    std::int64_t changed = 0; // the inode's change time, likewise
    bool operator==(const FileIdentity &) const = default;
};
