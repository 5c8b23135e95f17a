#pragma once
// File names as the system has them and as UTF-16 text, without loss. On
// POSIX a name is bytes: those that are not UTF-8 stand as the lone
// surrogates U+DC80 to U+DCFF, so that two names that differ only there stay
// two names. On Windows a name is UTF-16 already.

#include <filesystem>
#include <string>
#include <string_view>

std::u16string FileNameFromNative(std::string_view name);
// Also the UTF-8 form of any text (a message, for a terminal or a log): the
// escapes go back to their bytes.
std::string NativeFileName(std::u16string_view name);

// A path's text and the path of a text, by the mapping above.
std::u16string PathText(const std::filesystem::path &path);
std::filesystem::path PathFromText(std::u16string_view text);

// A path made absolute for a list, the undo history or a message, by both
// programs and both windows. On Windows as the system resolves it, so that
// \\server\share\... and \\?\... keep their form (the standard's
// absolute() rebuilds them on the current drive); elsewhere from the current
// folder, "." left out and ".." kept, since a link to a folder would make
// it another place.
std::filesystem::path AbsolutePath(const std::filesystem::path &path);
