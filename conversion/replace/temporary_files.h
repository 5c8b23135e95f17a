#pragma once
// Temporary files beside a template: unnamed where the file system allows,
// else named ".tplconv-" and six letters or digits, removed by the signals
// that end the process; and the sweep of those that killed conversions left.

#include "replace/descriptor.h"

#include <string>
#include <string_view>
#include <utility>

inline constexpr std::string_view TemporaryPrefix = ".tplconv-";

// A temporary file in a folder that the caller keeps open, locked against
// the sweep. A named one loses its name when it goes.
class TemporaryFile
{
public:
    TemporaryFile() = default;
    TemporaryFile(TemporaryFile &&other) noexcept;
    TemporaryFile &operator=(TemporaryFile &&other) noexcept;
    ~TemporaryFile();

    // An unnamed file where the file system has them, else a named one; not
    // open, with errno set, when neither can be made.
    static TemporaryFile create(int folder);

    int fd() const { return file.get(); }
    bool isOpen() const { return file.isOpen(); }
    int folderFd() const { return folder; }
    // Empty for an unnamed file.
    const std::string &name() const { return named; }

    // Gives an unnamed file a temporary name, for a rename; false with errno set.
    bool giveName();
    // Gives an unnamed file a lasting name; false with errno set.
    bool linkAs(const std::string &name) const;
    // Renames a named file; false with errno set, the temporary name kept.
    bool renameTo(const std::string &name);
    // The name was renamed over another file by the caller: it is no longer ours.
    void nameTaken();
    // Unlinks the name now; the open file stays, unnamed.
    void removeName();
    // The open file, for good, once its name is no longer temporary.
    Descriptor takeFile() { return std::move(file); }

private:
    Descriptor file;
    int folder = -1;
    std::string named;
};

// Six random letters or digits, for a name no one has taken.
std::string RandomLetters();

// Removes the temporary files that killed conversions left in a folder, once
// per folder and process: those no process holds locked and that were last
// written over a minute ago (a live one is locked by the process writing it
// from the instant it is made).
void RemoveStaleTemporaries(int folder);
