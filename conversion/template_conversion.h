#pragma once
// The conversion's one entry: a template file converted in place, or checked.

#include "file_error.h"

#include <QString>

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

struct ConversionOptions {
    bool people = false;
    // Reads and converts but writes nothing: the summary says what a
    // conversion would do.
    bool checkOnly = false;
    // When set and the file changes, a copy of its old bytes is made here
    // (a new file) before it is replaced, for an undo.
    QString keepOldContentAs = {};
};

// What a conversion did, or with checkOnly would do.
struct ConversionSummary {
    // What the file was read as: "UTF-16LE", "UTF-16BE", "UTF-8" or the ANSI
    // code page, such as "windows-1252".
    QString encoding;
    qint64 tagsNamed = 0;
    qint64 tagsRemoved = 0;
    qint64 lineBreaksChanged = 0;
    qint64 bytesWritten = 0; // the converted content's size
    // False when the file already held exactly the converted content: it was
    // left untouched (its times too).
    bool changed = false;
    // The file as the conversion left it, for a later undo's check.
    FileIdentity result;
};

// Converts one template file in place: reads it in whatever encoding it has,
// rewrites its value tags (movie or people fields), and saves it as UTF-16
// little-endian with a byte-order mark and CR LF line breaks.
// The path holds either its old or its whole new content afterwards.
// Throws FileError.
ConversionSummary ConvertTemplateFile(const QString &path, bool people);
ConversionSummary ConvertTemplateFile(const QString &path, const ConversionOptions &options);

// Puts the bytes of the file `oldContent` back at `path`, as safely as a
// conversion writes, provided the path still holds the file `expected`
// describes; else throws FileError::changed and touches nothing.
void RestoreTemplateFile(const QString &path, const QString &oldContent,
                         const FileIdentity &expected);

// The user's folder for this program's state, where copies of old bytes wait
// (an in-place write's, an undo's): $XDG_STATE_HOME, by default
// ~/.local/state, with template-converter/ added. Not made here; whoever
// makes it makes it private (0700).
QString StateFolderPath();
