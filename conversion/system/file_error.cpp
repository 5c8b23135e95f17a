// The failure of one template file's conversion: its messages in one place.
#include "file_error.h"

#include "native_names.h"

#include <QDir>

#include <cstdlib>
#include <memory>

#include <system_error>

#include <unistd.h>

using namespace Qt::StringLiterals;

FileError::FileError(Kind kind, const QString &path, const QString &message, int error,
                     qint64 offset, const QString &copyPath)
    : std::runtime_error(message.toStdString()),
      what_(kind),
      path_(path),
      message_(message),
      error_(error),
      offset_(offset),
      copyPath_(copyPath)
{}

FileError FileError::open(const QString &path, int error)
{
    const QString shown = MessagePath(path);
    return {Kind::Open, shown, u"Cannot open file \"%1\". %2"_s.arg(shown, ErrorText(error)),
            error};
}

FileError FileError::open(const QString &path, const QString &reason)
{
    const QString shown = MessagePath(path);
    return {Kind::Open, shown, u"Cannot open file \"%1\". %2"_s.arg(shown, reason)};
}

FileError FileError::create(const QString &path, int error)
{
    const QString shown = MessagePath(path);
    return {Kind::Create, shown, u"Cannot create file \"%1\". %2"_s.arg(shown, ErrorText(error)),
            error};
}

FileError FileError::write(const QString &path, int error)
{
    return {Kind::Write, MessagePath(path), u"Stream write error"_s, error};
}

FileError FileError::restoreFailed(const QString &path, int error, const QString &copyPath)
{
    const QString shown = MessagePath(path);
    return {Kind::RestoreFailed,
            shown,
            u"Stream write error. File \"%1\" could not be put back as it was; its old content "
            u"is kept in \"%2\"."_s.arg(shown, copyPath),
            error,
            -1,
            copyPath};
}

FileError FileError::invalidText(const QString &path, qint64 offset)
{
    const QString shown = MessagePath(path);
    return {Kind::InvalidText, shown,
            u"Invalid UTF-8 text in file \"%1\" at byte %2."_s.arg(shown).arg(offset), 0, offset};
}

FileError FileError::changed(const QString &path)
{
    const QString shown = MessagePath(path);
    return {Kind::Changed, shown,
            u"File \"%1\" was changed by another program while it was converted; it was left as "
            u"it is."_s.arg(shown)};
}

FileError FileError::memory(const QString &path)
{
    const QString shown = MessagePath(path);
    return {Kind::Memory, shown, u"Not enough memory to convert file \"%1\"."_s.arg(shown)};
}

// Not QFileInfo: it makes a relative path absolute through the locale's
// text, which loses the bytes of a name that is not UTF-8.
QString MessagePath(const QString &path)
{
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    // On the stack first: this message is also made when memory runs out.
    char here[4096];
    if (::getcwd(here, sizeof here))
        return QDir::cleanPath(FileNameFromNative(here) + u'/' + path);
    const std::unique_ptr<char, decltype(&std::free)> folder(::getcwd(nullptr, 0), &std::free);
    return QDir::cleanPath(FileNameFromNative(folder ? folder.get() : "") + u'/' + path);
}

QString ErrorText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}
