// Walking folders for templates on the names' own bytes.
#include "template_paths.h"

#include "file_error.h"
#include "native_names.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QString shownPath(const QByteArray &path)
{
    return MessagePath(FileNameFromNative(path));
}

// The size check keeps the pointer to the last four bytes inside the name; a file called just
// ".ptm" passes.
bool isTemplateName(QByteArrayView name)
{
    return name.size() >= 4 && qstrnicmp(name.data() + name.size() - 4, ".ptm", 4) == 0;
}

// False also when the path cannot be examined, so a missing file stays in the list for the
// conversion.
bool isFolder(const QByteArray &path, bool followLink)
{
    struct stat info {};
    const int result
        = followLink ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    return result == 0 && S_ISDIR(info.st_mode);
}

QByteArray joined(const QByteArray &folder, QByteArrayView name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    return path.append(name);
}

// Neither a folder nor a link to one: files of every other type are handed
// on, so that the conversion names what is wrong with them.
void walk(const QByteArray &folder, QList<TemplatePath> &found)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        found.append(
            {folder, u"Cannot open folder \"%1\". %2"_s.arg(shownPath(folder), ErrorText(errno))});
        return;
    }
    // Walked only after closedir, so that one folder is open at a time however deep the tree goes.
    QList<QByteArray> subfolders;
    // readdir returns null both at the end and on an error; only errno, zeroed before each call,
    // tells them apart.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = joined(folder, name);
        // A link has its own type here, so one to a folder is not walked; DT_UNKNOWN needs the
        // lstat.
        bool folderHere = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN)
            folderHere = isFolder(path, false);
        if (folderHere)
            subfolders.append(path);
        else if (isTemplateName(name) && !isFolder(path, true))
            found.append({path, {}});
        // isFolder may have left an error behind, as for a dangling link, which would pass for a
        // failed read.
        errno = 0;
    }
    // Saved first, because closedir may change errno.
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        found.append(
            {folder,
             u"Cannot read folder \"%1\". %2"_s.arg(shownPath(folder), ErrorText(readError))});
    for (const QByteArray &subfolder : subfolders)
        walk(subfolder, found);
}

} // namespace

QList<TemplatePath> FindTemplates(const QList<QByteArray> &paths, bool recursive)
{
    QList<TemplatePath> found;
    for (const QByteArray &path : paths) {
        if (!isFolder(path, true)) {
            found.append({path, {}}); // the conversion reports a missing or unreadable file
        } else if (!recursive) {
            found.append(
                {path,
                 u"Cannot convert folder \"%1\" without --recursive."_s.arg(shownPath(path))});
        } else {
            const qsizetype first = found.size();
            walk(path, found);
            // Sorts only what this folder added, failures included, so earlier paths keep their
            // places. By bytes, "a-b/x.ptm" comes before "a/x.ptm", since '-' is 0x2D and '/' is
            // 0x2F.
            std::sort(found.begin() + first, found.end(),
                      [](const TemplatePath &a, const TemplatePath &b) { return a.path < b.path; });
        }
    }
    return found;
}
