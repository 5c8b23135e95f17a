#include "template_conversion.h"

#include "file_access.h"
#include "template_text.h"
#include "value_tags.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <vector>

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
    // Handed over in parts of 1 MiB, each written by a call of its own: one
    // write of a whole large text now and then stalls in the kernel, here up
    // to three times as long as the same bytes written piecewise.
    const QByteArrayView bytes(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    constexpr qsizetype PartSize = 1 << 20;
    std::vector<QByteArrayView> parts{"\xFF\xFE"};
    for (qsizetype at = 0; at < bytes.size(); at += PartSize)
        parts.push_back(bytes.sliced(at, std::min(PartSize, bytes.size() - at)));
    ReplaceFileContent(path, parts);
}
