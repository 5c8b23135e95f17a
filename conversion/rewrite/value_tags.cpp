// Value tags: finding the prefix, reading field numbers, and the rewriting
// entry for whole texts, which runs through the streaming rewriter.
#include "value_tags.h"

#include "text_stream.h"

qint32 FindTextNoCase(QStringView sub, QStringView text, qint32 start)
{
    if (start < 1 || sub.isEmpty() || start > text.size() - sub.size() + 1)
        return 0;
    const qsizetype found = text.indexOf(sub, start - 1, Qt::CaseInsensitive);
    return found < 0 ? 0 : qint32(found + 1);
}

// By hand (FieldNumberReader): Qt's parsers know neither "$" nor a bare "x",
// nor hex taken as signed, nor reading a number a character at a time.
std::optional<qint32> ReadFieldNumber(QStringView text)
{
    FieldNumberReader reader;
    for (const QChar c : text) {
        if (!reader.add(c))
            return std::nullopt;
    }
    return reader.value();
}

QString RewriteValueTags(QStringView text, bool people)
{
    return RewriteValueTagsInPieces(text, people, text.size());
}
