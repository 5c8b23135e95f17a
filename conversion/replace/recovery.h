#pragma once
// What a kill or a power cut during an in-place write left: a copy of the
// old bytes with a record of facts beside it (and in the state folder's
// journal, so that any name of the file finds it), both named by the file's
// key. Found, classified, then put back: a check does the first two. The record
// decides: the file's bytes hash as the new content's = finished, as the old
// = untouched; either way the copy goes. Anything else is torn: the old bytes
// go back, provided every byte is the old or the new one at its place (what
// the write could have left); a file changed since is refused and both stay.

#include "replace/source_file.h"

#include <filesystem>
#include <vector>

// What a look at the leftovers of an interrupted write found to say.
struct Recovered {
    // Copies that could not be removed: never put back (ConversionSummary).
    std::vector<std::filesystem::path> copiesLeft;
    // Records and copies that no one this file trusts made (ConversionSummary).
    std::vector<std::filesystem::path> ignored;
};

// Puts back the old bytes that an interrupted in-place write of this file
// left, or removes the copy of a write that finished. Throws
// FileError::open for a file changed since, a copy or record that cannot
// be used, or a torn file whose copy cannot be reached, and
// FileError::write when the old bytes cannot be written back.
Recovered PutBackInterruptedWrite(SourceFile &source);

// For a check, which changes nothing: throws FileError::open where
// PutBackInterruptedWrite would, and where it would put old bytes back.
Recovered RefuseInterruptedWrite(SourceFile &source);
