#pragma once
// An undo's write: an original that the history kept put back in place of
// the converted file, as safely as a conversion writes.

#include "file_error.h"
#include "file_identity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

struct KeptOriginal {
    int fd = -1;
    std::int64_t size = 0;
    std::uint64_t hash = 0; // as recorded when it was kept
    std::filesystem::path shown; // where it is, for messages
};

// What the conversion left: its identity where recorded, and the new
// content's size (-1: not known) and hash, which still tell it once the
// identity no longer does (another device number, or an undo of a later
// step that rewrote the file with these very bytes).
struct ConvertedFile {
    std::optional<FileIdentity> identity;
    std::int64_t size = -1;
    std::uint64_t hash = 0;
};

enum class PutBack {
    Done,
    AlreadyThere, // the file holds the original's bytes (killed before the replacement)
};

// Whether the file at `path` (`found`, of `size` bytes) holds the
// original's bytes already (killed before the replacement); false when it
// holds what the conversion left. Any other file throws FileError::changed.
// `hash` gives the file's hash, throwing where it cannot; it is asked only
// when the identity does not tell.
inline bool HoldsOriginal(const std::filesystem::path &path, const FileIdentity &found,
                          std::int64_t size, const std::function<std::uint64_t()> &hash,
                          const KeptOriginal &original, const ConvertedFile &converted)
{
    if (converted.identity && found == *converted.identity)
        return false;
    const std::uint64_t now = hash();
    if (size == original.size && now == original.hash)
        return true;
    if (size != converted.size || now != converted.hash)
        throw FileError::changed(path);
    return false;
}

// A kept original whose size or bytes are not as recorded.
inline FileError NotAsKept(const std::filesystem::path &shown)
{
    return FileError::open(shown,
                           u"It is not the original that was kept (its size or content "
                           u"differs), so it is not put back.");
}

// Throws FileError::changed for a file that is neither the converted one
// nor the original, FileError::open naming the kept original where its size
// or bytes are not what was recorded (then nothing is written), and what a
// conversion throws.
PutBack PutBackOriginal(const std::filesystem::path &path, const KeptOriginal &original,
                        const ConvertedFile &converted);

// Whether the file still holds what the conversion left (the same identity,
// else the same size and hash); false when it cannot be read. Tells a
// replacement refused because its own check failed from a file changed since.
bool StillConverted(const std::filesystem::path &path, const ConvertedFile &converted);
