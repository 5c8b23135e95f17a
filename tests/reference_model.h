#pragma once
// Slow, literal models of the conversion's rules, the tests' judge.

// Slow, literal models of the rewriting rules, for checking the fast code
// against: every step is done exactly as the rules state it, on one string.

#include "field_names.h"
#include "value_tags.h"

#include "test_support.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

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

// Lines split at CR LF, CR or LF, each then ended by CR LF: the steps as
// stated. (Not on a regular expression: those misread lone surrogates.)
inline QString ModelJoinLines(QString text)
{
    QStringList lines = text.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\r', u'\n').split(u'\n');
    if (lines.back().isEmpty())
        lines.removeLast(); // a break at the end starts no further line
    QString joined;
    for (const QString &line : std::as_const(lines))
        joined += line + u"\r\n"_qs;
    return joined;
}

struct ModelDecoded {
    QString text;
    qint64 invalidAt = -1; // the offset of the first invalid UTF-8 byte, if any
};

// A file's text as ICU converts the whole of it at once: by the mark, UTF-16
// unit by unit, UTF-8 stopping at the first ill-formed sequence, else the
// code page with an unassigned byte kept as the character of its number and
// the control codes that ICU's table for 932 moves put back.
inline ModelDecoded ModelDecodeTemplateBytes(QByteArrayView bytes, const QByteArray &codePage)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QString text;
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            const auto hi = uchar(bytes[bytes[0] == '\xFF' ? i + 1 : i]);
            const auto lo = uchar(bytes[bytes[0] == '\xFF' ? i : i + 1]);
            text += QChar(char16_t(hi << 8 | lo));
        }
        return {text};
    }
    const bool utf8 = bytes.startsWith("\xEF\xBB\xBF");
    const QByteArrayView body = utf8 ? bytes.sliced(3) : bytes;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(utf8 ? "UTF-8" : codePage.constData(), &status);
    const auto keepUnassigned = [](const void *, UConverterToUnicodeArgs *args, const char *in,
                                   int32_t length, UConverterCallbackReason reason,
                                   UErrorCode *error) {
        if (reason > UCNV_IRREGULAR)
            return;
        *error = U_ZERO_ERROR;
        for (int32_t i = 0; i < length && U_SUCCESS(*error); ++i) {
            const UChar same = uchar(in[i]);
            ucnv_cbToUWriteUChars(args, &same, 1, 0, error);
        }
    };
    ucnv_setToUCallBack(converter,
                        utf8 ? UCNV_TO_U_CALLBACK_STOP
                             : static_cast<UConverterToUCallback>(keepUnassigned),
                        nullptr, nullptr, nullptr, &status);
    QString text(body.size(), Qt::Uninitialized);
    const char *source = body.data();
    UChar *target = reinterpret_cast<UChar *>(text.data());
    ucnv_toUnicode(converter, &target, target + text.size(), &source, source + body.size(),
                   nullptr, true, &status);
    text.truncate(target - reinterpret_cast<UChar *>(text.data()));
    ModelDecoded decoded{text};
    if (U_FAILURE(status)) {
        char invalid[32];
        int8_t invalidLength = sizeof invalid;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(converter, invalid, &invalidLength, &ignored);
        decoded.invalidAt = (bytes.size() - body.size()) + (source - body.data()) - invalidLength;
    }
    ucnv_close(converter);
    if (!utf8 && codePage == "windows-932") {
        for (QChar &c : decoded.text)
            c = c == u'\x1C' ? u'\x1A' : c == u'\x7F' ? u'\x1C' : c == u'\x1A' ? u'\x7F' : c;
    }
    return decoded;
}
