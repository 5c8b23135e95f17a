#pragma once
// The new content put in the old one's place: by exchanging names and then
// checking what was exchanged, or written over the old bytes where a rename
// would lose something.

#include "file_identity.h"
#include "replace/new_content.h"
#include "replace/source_file.h"
#include "template_conversion.h"

#include <filesystem>
#include <functional>
#include <vector>

// Up to this size the file taken out of the path by the exchange must hold
// the very bytes that were read; above it, the same inode, size and
// modification time.
inline constexpr std::int64_t CheckedBytesLimit = std::int64_t(4) << 20;

struct Replaced {
    FileIdentity result; // the file as left
    std::vector<std::filesystem::path> copiesLeft; // see ConversionSummary
};

// The path holds the old or the whole new content at every moment (in
// place: or a torn file beside a flushed copy of the old bytes and its
// record). `original`, where set, says that the new content is that file's
// bytes (an undo's), for recovery to rebuild it. `keep`, where set, is told
// of the old file as ConversionOptions::beforeReplace is. Throws FileError.
Replaced ReplaceFile(SourceFile &source, WrittenContent &content, bool people,
                     const std::filesystem::path &original = {},
                     const std::function<void(const OldContent &)> &keep = {});
