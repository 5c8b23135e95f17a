#pragma once

// Slow, literal models of the rewriting rules, for checking the fast code
// against: every step is done exactly as the rules state it, on one string.

#include "field_names.h"
#include "value_tags.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QtEndian>

#include <optional>

// The number forms by a regular expression and the range by 64-bit arithmetic.
inline std::optional<qint32> ModelReadFieldNumber(const QString &text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("([+-]?)(?:([0-9]+)|(?:\\$|x|X|0x|0X)([0-9A-Fa-f]+))")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == u"-";
    const auto withoutLeadingZeros = [](QString digits) {
        while (digits.size() > 1 && digits.front() == u'0')
            digits.remove(0, 1);
        return digits;
    };
    if (match.hasCaptured(2)) {
        const QString digits = withoutLeadingZeros(match.captured(2));
        if (digits.size() > 10)
            return std::nullopt;
        const qint64 value = (negative ? -1 : 1) * digits.toLongLong();
        if (value < -2147483648LL || value > 2147483647LL)
            return std::nullopt;
        return qint32(value);
    }
    const QString digits = withoutLeadingZeros(match.captured(3));
    if (digits.size() > 8)
        return std::nullopt;
    quint32 bits = digits.toUInt(nullptr, 16);
    if (negative)
        bits = 0u - bits;
    return qint32(bits);
}

// Deletes and inserts inside the one string, with searches that run to the
// end of the text: quadratic, and a direct reading of the steps.
inline QString ModelRewriteValueTags(QString text, bool people)
{
    const qint32 L = qint32(ValueTagPrefixLength);
    qint32 pos = FindTextNoCase(ValueTagPrefix, text, 1);
    while (pos > 0) {
        const qint32 start = pos + L;
        const qint32 blank = FindTextNoCase(u" ", text, start);
        qint32 close = FindTextNoCase(u"}", text, start);
        const qint32 end = (1 <= blank && blank <= close) ? blank : close;
        const QString numberText = end > start ? text.mid(start - 1, end - start) : QString();
        qint32 resume = start;
        const std::optional<qint32> number = ModelReadFieldNumber(numberText);
        if (number && *number >= 0) {
            text.remove(start - 1, end - start);
            const QString name = FieldNameByNumber(*number, people);
            if (!name.isEmpty()) {
                text.insert(start - 1, name);
            } else {
                close = FindTextNoCase(u"}", text, start);
                text.remove(start - L - 1, close - (start - L) + 1);
                resume = start - L;
            }
        }
        pos = FindTextNoCase(ValueTagPrefix, text, resume);
    }
    return text;
}

// The bytes of a converted file that holds the text: the mark FF FE, then
// the text's code units, little-endian.
inline QByteArray ConvertedBytes(QStringView text)
{
    QByteArray bytes(2 + text.size() * 2, Qt::Uninitialized);
    bytes[0] = '\xFF';
    bytes[1] = '\xFE';
    if (!text.isEmpty()) // an empty view may have no data at all
        qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data() + 2);
    return bytes;
}
