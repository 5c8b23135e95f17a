#pragma once
// The conversion's one entry: a template file converted in place, or checked.

#include "file_error.h"
#include "file_identity.h"
#include "folder_walk.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The old bytes of a file about to be replaced, for an undo to keep.
struct OldContent {
    int fd = -1; // readable from its start, as sys::pread reads
    std::int64_t size = 0;
    // The new content that takes their place: its size and XXH64, where the
    // conversion knows them (-1: it does not).
    std::int64_t newSize = -1;
    std::uint64_t newHash = 0;
    // The old bytes' XXH64, where the conversion read them whole.
    std::optional<std::uint64_t> hash = {};
    // Set when the old file leaves the path by a rename and is never written
    // again: it is named `name` in `folder` (a descriptor for the *at calls),
    // so that it may be kept by a hard link (checked to be `fd`'s file)
    // instead of a copy. Where the replacement then has to write the file in
    // place after all, the callback is told again, with `folder` -1, before
    // the first byte: a link kept by then would see the new bytes.
    int folder = -1;
    std::string name = {};
};

// A tag that a conversion renames or removes.
struct TagChange {
    // The line of the tag's '{', from 1; a CR, an LF and a CR LF each end a line.
    std::int64_t line = 0;
    // The tag as it is: up to the end of its number, and the closing mark
    // when it follows at once; a removed tag up to the closing mark that
    // ends it, line breaks included (as CR LF). Long texts are cut short,
    // ending in "…".
    std::u16string before;
    std::u16string after; // empty for a removed tag
};

// Told, as a file is read, how many of its `size` bytes are read so far.
using ReadProgress = std::function<void(std::int64_t read, std::int64_t size)>;

struct ConversionOptions {
    bool people = false;
    // Reads and converts but writes nothing: the summary says what a
    // conversion would do.
    bool checkOnly = false;
    // With checkOnly: the summary lists the first this many tags the
    // conversion would change, in the order of the file.
    std::size_t listChanges = 0;
    // Called on the conversion's thread once every 256 KiB read at most,
    // so that a window can show how far a large file has come.
    ReadProgress progress = {};
    // When set and the file changes, a copy of its old bytes is made here
    // (a new file) before it is replaced, for an undo.
    std::filesystem::path keepOldContentAs = {};
    // When set and the file changes: told once the new content is complete,
    // before it takes the old one's place (see OldContent). What it throws
    // stops the replacement and is what the conversion throws.
    std::function<void(const OldContent &)> beforeReplace = {};
    // A file that a walk found (FindTemplates): reached from the folder the
    // walk began in, never through a symbolic link that took a name's place
    // since. The path then only names it.
    WalkedPath walked = {};
};

// What a conversion did, or with checkOnly would do.
struct ConversionSummary {
    // What the file was read as: "UTF-16LE", "UTF-16BE", "UTF-8", "UTF-8 (no
    // byte-order mark)" (valid UTF-8 beyond ASCII without a mark) or the ANSI
    // code page, such as "windows-1252".
    std::string encoding;
    std::int64_t tagsNamed = 0;
    std::int64_t tagsRemoved = 0;
    std::int64_t lineBreaksChanged = 0;
    std::int64_t bytesWritten = 0; // the converted content's size
    // With checkOnly and listChanges; tags whose text stays as it is (a
    // number beyond the table in its decimal form) are not listed.
    std::vector<TagChange> changes;
    bool moreChanges = false; // there were more than listChanges
    // False when the file already held exactly the converted content: it was
    // left untouched (its times too).
    bool changed = false;
    // The file as the conversion left it, for a later undo's check.
    FileIdentity result;
    // Copies of old bytes that a finished in-place write of this file left
    // and that could not be removed (a folder with the append-only attribute,
    // say): never put back, and the user's to delete.
    std::vector<std::filesystem::path> copiesLeft;
    // What an interrupted conversion seemed to leave (a record, a copy of
    // old bytes) that neither the file's owner, this user nor root made:
    // never used and never removed, so that no one else's file decides what
    // this one becomes.
    std::vector<std::filesystem::path> ignored;
};

// Converts one template file in place: reads it in whatever encoding it has,
// rewrites its value tags (movie or people fields), and saves it as UTF-16
// little-endian with a byte-order mark and CR LF line breaks.
// The path holds either its old or its whole new content afterwards.
// A file that cannot be read, written or decoded throws FileError; a code
// page that the system cannot decode at all throws std::runtime_error.
ConversionSummary ConvertTemplateFile(const std::filesystem::path &path, bool people);
ConversionSummary ConvertTemplateFile(const std::filesystem::path &path,
                                      const ConversionOptions &options);

// Puts the bytes of the file `oldContent` back at `path`, as safely as a
// conversion writes, provided the path still holds the file `expected`
// describes; else throws FileError::changed and touches nothing.
void RestoreTemplateFile(const std::filesystem::path &path, const std::filesystem::path &oldContent,
                         const FileIdentity &expected);
