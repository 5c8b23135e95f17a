#include "template_conversion.h"

#include "file_access.h"
#include "template_text.h"
#include "value_tags.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

// Each step replaces the text, so that no more than two forms of it are held
// at once.
void ConvertTemplateFile(const QString &path, bool people)
{
    // Named in a message as the other file errors name it: full and cleaned.
    const QString shownPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString text = DecodeTemplateBytes(ReadWholeFile(path), shownPath);
    text = JoinLinesWithCrLf(std::move(text));
    text = RewriteValueTags(text, people);
    // No second joining: in joined text a CR is always followed by LF, so
    // a removed tag, '{' through '}', and a replaced number, which holds no
    // break, leave every break whole. A whole pass, so checked in debug only.
    Q_ASSERT(JoinLinesWithCrLf(text) == text);

    // The text's own buffer is what gets written; only a big-endian host
    // has to swap it first.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        qToLittleEndian<char16_t>(text.utf16(), text.size(), text.data());
    const QByteArrayView parts[] = {
        "\xFF\xFE",
        QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
    };
    ReplaceFileContent(path, parts);
}
