#pragma once
// The template files that paths name, folders walked: for ptm-convert's
// arguments and for folders dropped onto a window alike.

#include "folder_walk.h"

#include <filesystem>
#include <string>
#include <vector>

struct TemplatePath {
    std::filesystem::path path; // as given, or joined below a given folder
    // How the conversion reaches a file found in a folder: through the
    // folders the walk opened, never through a link put in a name's place
    // since. Empty for a path given.
    WalkedPath walked = {};
    // Why the path is not to be converted; empty when it is. Set for a
    // skipped path too, so that a caller that looks only here never takes it.
    std::u16string failure = {};
    // Left out on purpose rather than failed: `failure` is a note, not an error.
    enum class Skip { No, Link, SameFile, SameFolder };
    Skip skipped = Skip::No;
    std::filesystem::path sameAs = {}; // SameFile, SameFolder: where it was met first
};

// Whether a name ends in ".ptm", in any letter case.
bool IsTemplateName(const std::filesystem::path &path);

// Each path in the order given; with `recursive`, a folder stands for the
// *.ptm files below it (any letter case), sorted by their bytes. Each
// folder is opened through the one above it, at any depth. Symbolic links
// met in the walk are not followed, so that a walk never leaves its tree:
// one named *.ptm comes back skipped, links to folders go unmentioned. A
// path given is followed, link or not. A file or a folder met again (hard
// links, bind mounts) comes back skipped, so that each is converted once. A
// folder or an entry that cannot be read, or a folder given without
// `recursive`, comes back with its failure.
std::vector<TemplatePath> FindTemplates(const std::vector<std::filesystem::path> &paths,
                                        bool recursive);

// Whether a window takes a path dropped onto it: a folder, or a regular file
// with the template extension.
bool IsDroppable(const std::filesystem::path &path);

// What dropping these paths adds: the templates they hold, as
// FindTemplates(paths, true) finds them, and the failures to show, a line
// each. What a walk skips is left out without a word, as by -r.
struct DroppedTemplates {
    std::vector<std::filesystem::path> files;
    std::u16string failures;
};
DroppedTemplates FindDroppedTemplates(const std::vector<std::filesystem::path> &paths);
