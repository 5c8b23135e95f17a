// Walking folders for templates on the names' own bytes.
#include "template_files.h"

#include "file_error.h"
#include "native_names.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::u16string Quoted(const fs::path &path)
{
    return u"\"" + PathText(MessagePath(path)) + u"\"";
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

// What the paths given hold, with the identity of each file found, so that
// one met again is taken once; and the folders entered, so that a bind
// mount or a loop is entered once.
class Walk
{
public:
    void named(const fs::path &path) { add({path, {}}, IdentityAt(path)); }

    void fail(const fs::path &path, std::u16string message) { add({path, {}, std::move(message)}); }

    // All below `top`, sorted by the bytes of their names.
    void walkFrom(const std::shared_ptr<const WalkFolder> &top, const fs::path &shown)
    {
        const std::size_t first = found.size();
        folder(top, *top, shown, {});
        sortFrom(first);
    }

    // Skips each file met before, by another name or through another mount.
    std::vector<TemplatePath> take()
    {
        std::map<WalkIdentity, fs::path> files;
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (!identities[i].known() || !found[i].failure.empty())
                continue;
            const auto [first, isNew] = files.emplace(identities[i], found[i].path);
            if (!isNew)
                skip(found[i], TemplatePath::Skip::SameFile, first->second);
        }
        return std::move(found);
    }

private:
    // `shown` names the folder for the lines; `below` is its way from `top`.
    void folder(const std::shared_ptr<const WalkFolder> &top, const WalkFolder &folder,
                const fs::path &shown, const fs::path &below)
    {
        if (!enter(folder, shown))
            return;
        std::vector<WalkFolder::Entry> entries;
        int error = 0;
        if (!folder.list(entries, error))
            fail(shown, u"Cannot read folder " + Quoted(shown) + u". " + ErrorText(error));
        std::vector<fs::path> subfolders;
        for (const WalkFolder::Entry &entry : entries) {
            const fs::path path = shown / entry.name;
            if (entry.error != 0) {
                fail(path, u"Cannot read " + Quoted(path) + u". " + ErrorText(entry.error));
            } else if (entry.kind == WalkFolder::Kind::Folder) {
                subfolders.push_back(entry.name);
            } else if (!IsTemplateName(entry.name)) {
                continue;
            } else if (entry.kind == WalkFolder::Kind::Link) {
                // Its owner may have planted it to reach a file outside the tree.
                add({path,
                     {},
                     u"Skipped " + Quoted(path) + u": a symbolic link in a folder is not followed.",
                     TemplatePath::Skip::Link});
            } else {
                // Files of every other kind are handed on, so that the
                // conversion names what is wrong with them.
                add({path, {top, below / entry.name}}, folder.identityOf(entry.name));
            }
        }
        for (const fs::path &name : subfolders) {
            const fs::path path = shown / name;
            if (const auto subfolder = folder.openBelow(name, error))
                this->folder(top, *subfolder, path, below / name);
            else if (error != 0) // else a link took its place: passed over as links are
                fail(path, u"Cannot open folder " + Quoted(path) + u". " + ErrorText(error));
        }
    }

    bool enter(const WalkFolder &folder, const fs::path &shown)
    {
        if (!folder.identity().known())
            return true;
        const auto [first, isNew] = folders.emplace(folder.identity(), shown);
        if (!isNew) {
            add({shown, {}});
            skip(found.back(), TemplatePath::Skip::SameFolder, first->second);
        }
        return isNew;
    }

    void add(TemplatePath path, WalkIdentity identity = {})
    {
        found.push_back(std::move(path));
        identities.push_back(identity);
    }

    void sortFrom(std::size_t first)
    {
        std::vector<std::size_t> order(found.size() - first);
        std::iota(order.begin(), order.end(), first);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return found[a].path.native() < found[b].path.native(); // by bytes, not by element
        });
        std::vector<TemplatePath> paths;
        std::vector<WalkIdentity> ids;
        for (const std::size_t i : order) {
            paths.push_back(std::move(found[i]));
            ids.push_back(identities[i]);
        }
        found.resize(first);
        identities.resize(first);
        for (std::size_t i = 0; i < paths.size(); ++i)
            add(std::move(paths[i]), ids[i]);
    }

    static void skip(TemplatePath &path, TemplatePath::Skip why, const fs::path &first)
    {
        path.skipped = why;
        path.sameAs = first;
        path.walked = {};
        path.failure = u"Skipped " + Quoted(path.path)
            + (why == TemplatePath::Skip::SameFile ? u": the same file as "
                                                   : u": the same folder as ")
            + Quoted(first) + u".";
    }

    std::vector<TemplatePath> found;
    std::vector<WalkIdentity> identities; // one for each of `found`
    std::map<WalkIdentity, fs::path> folders;
};

} // namespace

std::vector<TemplatePath> FindTemplates(const std::vector<fs::path> &paths, bool recursive)
{
    Walk walk;
    for (const fs::path &path : paths) {
        int error = 0;
        const std::shared_ptr<const WalkFolder> folder = WalkFolder::open(path, error);
        std::error_code statusError;
        if (!folder && (error == 0 || !fs::is_directory(path, statusError)))
            walk.named(path); // the conversion reports a missing or unreadable file
        else if (!recursive)
            walk.fail(path, u"Cannot convert folder " + Quoted(path) + u" without --recursive.");
        else if (!folder)
            walk.fail(path, u"Cannot open folder " + Quoted(path) + u". " + ErrorText(error));
        else
            walk.walkFrom(folder, path);
    }
    return walk.take();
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
        else if (file.skipped == TemplatePath::Skip::No)
            dropped.failures += (dropped.failures.empty() ? u"" : u"\n") + file.failure;
    }
    return dropped;
}
