#include "template_conversion.h"

#include "file_access.h"
#include "template_text.h"
#include "value_tags.h"

#include <QSysInfo>
#include <QtEndian>

// Each step replaces the text, so that no more than two forms of it are held
// at once.
void ConvertTemplateFile(const QString &path, bool people)
{
    QString text = DecodeTemplateBytes(ReadWholeFile(path), MessagePath(path));
    text = JoinLinesWithCrLf(std::move(text));
    text = RewriteValueTags(text, people);
    // Joined once more, should the rewriting ever leave a break half-made;
    // text that is still joined passes through after one quick scan.
    text = JoinLinesWithCrLf(std::move(text));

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
