#pragma once
// The template files that paths name, folders walked: for ptm-convert's
// arguments and for folders dropped onto a window alike.

#include <filesystem>
#include <string>
#include <vector>

struct TemplatePath {
    std::filesystem::path path; // as given, or joined below a given folder
    std::u16string failure; // why the path cannot be converted; empty when it can
};

// Whether a name ends in ".ptm", in any letter case.
bool IsTemplateName(const std::filesystem::path &path);

// Each path in the order given; with `recursive`, a folder stands for the
// *.ptm files below it (any letter case), sorted by their bytes. Symbolic
// links to folders met in the walk are not followed. A folder that cannot be
// read, or one given without `recursive`, comes back with its failure.
std::vector<TemplatePath> FindTemplates(const std::vector<std::filesystem::path> &paths,
                                        bool recursive);
