#pragma once
// The copy of a file's old bytes that guards an in-place write, and the
// record of facts beside it: written and flushed before the first byte of
// the file is, removed once the new bytes are flushed. A kill or a power
// cut leaves both for the next conversion (recovery), which decides from
// the facts alone.

#include "replace/descriptor.h"
#include "replace/source_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What an in-place write records before it begins.
struct WriteRecord {
    FileKey file;
    bool people = false; // which records the new content converts
    // Where set, the new content is this file's bytes, not a conversion:
    // an undo's, putting back a kept original.
    std::filesystem::path original;
    std::int64_t oldSize = 0;
    std::uint64_t oldHash = 0;
    std::int64_t newSize = 0;
    std::uint64_t newHash = 0;
    // Where the copy of the old bytes is: empty for beside the record.
    std::filesystem::path copyFolder;
    std::string copyName;

    std::string text() const;
    static std::optional<WriteRecord> parse(std::string_view text);
};

// The names, after the file's key, so that they are found again for this
// file alone, from any of its names and wherever its disk is attached:
// beside the file with TemporaryPrefix before them, in the state folder
// without.
std::string OldCopyName(const SourceFile &source, bool beside);
std::string RecordName(const SourceFile &source); // beside the file only
std::string JournalName(const SourceFile &source); // in the state folder only

// A name in an open folder as a message shows it.
std::filesystem::path ShownPath(int folder, const std::string &name);

class OldCopy
{
public:
    // Writes the old bytes, complete and flushed, beside the file where its
    // folder allows (and can remove them again: not append-only), else in the
    // user's state folder; then the record beside the copy and, where the
    // state folder can be written, in it. Throws FileError::write, and
    // FileError::create where no folder that survives a restart can take them.
    static OldCopy make(const SourceFile &source, bool people, std::int64_t newSize,
                        std::uint64_t newHash, const std::filesystem::path &original = {});

    int fd() const { return copy.get(); }
    const std::filesystem::path &shownPath() const { return shown; }
    // Once the new content is flushed: the copy, then its records. False
    // when the copy could not be removed: it stays without a record, and so
    // is never put back.
    bool remove();

private:
    OldCopy() = default;
    bool makeIn(const SourceFile &source, int inFolder, const std::string &copyName);

    Descriptor stateFolder;
    Descriptor copy;
    int folder = -1;
    std::string name;
    std::string record; // beside the copy, in `folder`; empty when the journal is beside it
    bool journal = false;
    std::string journalName;
    std::filesystem::path shown;
};

// Writes `text` as a new, flushed file `name` in the folder; false with errno set.
bool WriteRecordFile(int folder, const std::string &name, const std::string &text);
