#include "template_conversion.h"

#include "file_access.h"
#include "template_text.h"
#include "value_tags.h"

#include <QFile>
#include <QSysInfo>
#include <QtEndian>

#include <sys/stat.h>

namespace {

QString encodingOf(QByteArrayView bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringLiteral("UTF-16LE");
    if (bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("UTF-16BE");
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QStringLiteral("UTF-8");
    return QString::fromLatin1(AnsiCodePage());
}

FileIdentity identityOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_size,
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

} // namespace

ConversionSummary ConvertTemplateFile(const QString &path, bool people)
{
    return ConvertTemplateFile(path, ConversionOptions{.people = people});
}

// Each step replaces the text, so that no more than two forms of it are held
// at once.
ConversionSummary ConvertTemplateFile(const QString &path, const ConversionOptions &options)
{
    const QByteArray old = ReadWholeFile(path);
    ConversionSummary summary;
    summary.encoding = encodingOf(old);
    QString text = DecodeTemplateBytes(old, MessagePath(path));
    text = JoinLinesWithCrLf(std::move(text));
    text = RewriteValueTags(text, options.people);

    // The text's own buffer is what gets written; only a big-endian host
    // has to swap it first.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        qToLittleEndian<char16_t>(text.utf16(), text.size(), text.data());
    const QByteArrayView parts[] = {
        "\xFF\xFE",
        QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
    };
    summary.bytesWritten = 2 + text.size() * 2;
    summary.changed = old != QByteArray(parts[0].toByteArray() + parts[1].toByteArray());
    if (options.checkOnly || !summary.changed) {
        summary.result = identityOf(path);
        return summary;
    }
    if (!options.keepOldContentAs.isEmpty()) {
        QFile copy(options.keepOldContentAs);
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) || copy.write(old) != old.size())
            throw FileError::create(options.keepOldContentAs, copy.error());
    }
    ReplaceFileContent(path, parts);
    summary.result = identityOf(path);
    return summary;
}

void RestoreTemplateFile(const QString &path, const QString &oldContent,
                         const FileIdentity &expected)
{
    if (identityOf(path) != expected)
        throw FileError::changed(path);
    const QByteArray old = ReadWholeFile(oldContent);
    const QByteArrayView parts[] = {old};
    ReplaceFileContent(path, parts);
}
