// Walking folders for templates on the names' own bytes.
#include "template_files.h"

#include "file_error.h"
#include "native_names.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::u16string shownPath(const fs::path &path)
{
    return PathText(MessagePath(path));
}

} // namespace

// By hand: the standard library has no case-insensitive compare, and only
// ASCII letters fold into ".ptm".
bool IsTemplateName(const fs::path &path)
{
    const fs::path::string_type name = path.filename().native();
    constexpr std::string_view suffix = ".ptm";
    if (name.size() < suffix.size())
        return false;
    return std::equal(
        name.end() - std::ptrdiff_t(suffix.size()), name.end(), suffix.begin(),
        [](auto a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

namespace {

bool isFolder(const fs::path &path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Files of every type but folders and links are handed on, so that the
// conversion names what is wrong with them.
void walk(const fs::path &folder, std::vector<TemplatePath> &found)
{
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    if (error) {
        found.push_back(
            {folder,
             u"Cannot open folder \"" + shownPath(folder) + u"\". " + ErrorText(error.value())});
        return;
    }
    std::vector<fs::path> subfolders;
    for (; entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path &path = entry->path();
        std::error_code typeError;
        const fs::file_type type = entry->symlink_status(typeError).type();
        if (type == fs::file_type::directory) {
            subfolders.push_back(path);
        } else if (!IsTemplateName(path)) {
            continue;
        } else if (type == fs::file_type::symlink) {
            // Its owner may have planted it to reach a file outside the tree.
            found.push_back({path,
                             u"Skipped \"" + shownPath(path)
                                 + u"\": a symbolic link in a folder is not followed.",
                             true});
        } else {
            found.push_back({path, {}});
        }
    }
    if (error) {
        found.push_back(
            {folder,
             u"Cannot read folder \"" + shownPath(folder) + u"\". " + ErrorText(error.value())});
    }
    for (const fs::path &subfolder : subfolders)
        walk(subfolder, found);
}

} // namespace

std::vector<TemplatePath> FindTemplates(const std::vector<fs::path> &paths, bool recursive)
{
    std::vector<TemplatePath> found;
    for (const fs::path &path : paths) {
        if (!isFolder(path)) {
            found.push_back({path, {}}); // the conversion reports a missing or unreadable file
        } else if (!recursive) {
            found.push_back(
                {path, u"Cannot convert folder \"" + shownPath(path) + u"\" without --recursive."});
        } else {
            const auto first = static_cast<std::ptrdiff_t>(found.size());
            walk(path, found);
            std::sort(found.begin() + first, found.end(),
                      [](const TemplatePath &a, const TemplatePath &b) {
                          return a.path.native() < b.path.native(); // by bytes, not by element
                      });
        }
    }
    return found;
}

bool IsDroppable(const fs::path &path)
{
    std::error_code error;
    return fs::is_directory(path, error)
        || (IsTemplateName(path) && fs::is_regular_file(path, error));
}

DroppedTemplates FindDroppedTemplates(const std::vector<fs::path> &paths)
{
    DroppedTemplates dropped;
    for (TemplatePath &file : FindTemplates(paths, true)) {
        if (file.failure.empty())
            dropped.files.push_back(std::move(file.path));
        else if (!file.skipped)
            dropped.failures += (dropped.failures.empty() ? u"" : u"\n") + file.failure;
    }
    return dropped;
}
