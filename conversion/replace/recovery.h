#pragma once
// What a kill or a power cut during an in-place write left: a copy of the
// old bytes with a record of facts beside it (and in the state folder, by
// device and inode, so that any name of the file finds it). The record
// decides: the file's bytes hash as the new content's = finished, as the old
// = untouched; either way the copy goes. Anything else is torn: the old bytes
// go back, provided every byte is the old or the new one at its place (what
// the write could have left); a file changed since is refused and both stay.

#include "replace/source_file.h"

#include <filesystem>
#include <vector>

// Puts back the old bytes that an interrupted in-place write of this file
// left, or removes the copy of a write that finished. Returns the copies
// that could not be removed (never put back). Throws FileError::open for a
// file changed since, a copy or record that cannot be trusted, or a torn file
// whose copy cannot be reached, and FileError::write when the old bytes
// cannot be written back.
std::vector<std::filesystem::path> PutBackInterruptedWrite(SourceFile &source);

// For a check, which changes nothing: throws FileError::open when an
// interrupted in-place write left this file torn.
void RefuseInterruptedWrite(SourceFile &source);
