#pragma once
// The file a path names, found once: its folder held open and its name there.

#include "folder_walk.h"
#include "replace/descriptor.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

struct ResolvedPath {
    Descriptor folder; // O_PATH: good for the *at calls only
    std::string leaf;
    struct stat info {}; // of the name itself, not followed
};

// Follows links by hand, relative to folder descriptors, so that no path
// is ever longer than one name: paths beyond PATH_MAX work too. A name
// followed by a slash, here or in a link's target, names a folder only, as
// the system has it. Throws FileError::open.
ResolvedPath Resolve(const std::filesystem::path &path);

// The file a walk found, from the folder it began in, down names none of
// which may be a link: a name swapped for one since is refused, not
// followed. `path` names it in messages. Throws FileError::open.
ResolvedPath ResolveBelow(const WalkedPath &walked, const std::filesystem::path &path);
