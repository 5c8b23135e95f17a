// Value tags: finding the prefix, reading field numbers, and the rewriting
// entry for whole texts, which runs through the streaming rewriter.
#include "value_tags.h"

#include "text_stream.h"

#include <array>

namespace {

// Digit values of the ASCII characters, -1 for all others.
constexpr std::array<qint8, 128> DigitValues = [] {
    std::array<qint8, 128> values{};
    for (int c = 0; c < 128; ++c) {
        values[std::size_t(c)] = c >= '0' && c <= '9' ? qint8(c - '0')
            : c >= 'a' && c <= 'f'                    ? qint8(c - 'a' + 10)
            : c >= 'A' && c <= 'F'                    ? qint8(c - 'A' + 10)
                                                      : qint8(-1);
    }
    return values;
}();

int digitValue(QChar c)
{
    return c.unicode() < 128 ? DigitValues[c.unicode()] : -1;
}

bool isHexPrefix(QChar c)
{
    return c == u'$' || c == u'x' || c == u'X';
}

} // namespace

bool IsNumberCharacter(QChar c)
{
    return digitValue(c) >= 0 || isHexPrefix(c) || c == u'+' || c == u'-';
}

qint32 FindTextNoCase(QStringView sub, QStringView text, qint32 start)
{
    if (start < 1 || sub.isEmpty() || start > text.size() - sub.size() + 1)
        return 0;
    const qsizetype found = text.indexOf(sub, start - 1, Qt::CaseInsensitive);
    return found < 0 ? 0 : qint32(found + 1);
}

// By hand: Qt's parsers know neither "$" nor a bare "x", nor hex taken as
// signed, nor reading a number a character at a time.
bool FieldNumberReader::add(QChar c)
{
    const int digit = digitValue(c);
    switch (stage) {
    case Stage::Start:
        if (c == u'+' || c == u'-') {
            negative = c == u'-';
            stage = Stage::Signed;
            return true;
        }
        [[fallthrough]];
    case Stage::Signed:
        if (isHexPrefix(c)) {
            stage = Stage::HexPrefix;
            return true;
        }
        if (digit < 0 || digit > 9)
            return false;
        stage = digit == 0 ? Stage::Zero : Stage::Decimal;
        magnitude = quint64(digit);
        return true;
    case Stage::Zero:
        if (c == u'x' || c == u'X') {
            stage = Stage::HexPrefix;
            return true;
        }
        stage = Stage::Decimal;
        [[fallthrough]];
    case Stage::Decimal:
        if (digit < 0 || digit > 9)
            return false;
        magnitude = magnitude * 10 + quint64(digit);
        return magnitude <= 2147483648u;
    case Stage::HexPrefix:
        stage = Stage::Hex;
        [[fallthrough]];
    case Stage::Hex:
        if (digit < 0)
            return false;
        if ((magnitude != 0 || digit != 0) && ++significantHexDigits > 8)
            return false;
        magnitude = magnitude * 16 + quint64(digit);
        return true;
    }
    return false;
}

std::optional<qint32> FieldNumberReader::value() const
{
    switch (stage) {
    case Stage::Start:
    case Stage::Signed:
    case Stage::HexPrefix:
        return std::nullopt;
    case Stage::Zero:
    case Stage::Decimal:
        if (magnitude > (negative ? 2147483648u : 2147483647u))
            return std::nullopt;
        return qint32(negative ? -qint64(magnitude) : qint64(magnitude));
    case Stage::Hex: {
        const quint32 bits = negative ? 0u - quint32(magnitude) : quint32(magnitude);
        return qint32(bits); // all 32 bits count: "$FFFFFFFF" is -1
    }
    }
    return std::nullopt;
}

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
