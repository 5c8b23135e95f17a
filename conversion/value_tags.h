#pragma once
// Value tags: the prefix that opens one, the field number inside, the rewriting.

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Opens a value tag; matched without regard to letter case.
inline constexpr QStringView ValueTagPrefix = u"{%value=";
// Stored on its own because the rewriting steps over and back over the prefix by it.
inline constexpr qsizetype ValueTagPrefixLength = 8;
static_assert(ValueTagPrefixLength == ValueTagPrefix.size());

// 1-based position of the first match of sub in text at or after start,
// ignoring letter case; 0 when there is none or the arguments allow none.
qint32 FindTextNoCase(QStringView sub, QStringView text, qint32 start);

namespace value_tags_detail {
// Digit values of the ASCII characters, -1 for all others.
inline constexpr std::array<qint8, 128> DigitValues = [] {
    std::array<qint8, 128> values{};
    for (int c = 0; c < 128; ++c) {
        values[std::size_t(c)] = c >= '0' && c <= '9' ? qint8(c - '0')
            : c >= 'a' && c <= 'f'                    ? qint8(c - 'a' + 10)
            : c >= 'A' && c <= 'F'                    ? qint8(c - 'A' + 10)
                                                      : qint8(-1);
    }
    return values;
}();

inline int digitValue(QChar c)
{
    return c.unicode() < 128 ? DigitValues[c.unicode()] : -1;
}

inline bool isHexPrefix(QChar c)
{
    return c == u'$' || c == u'x' || c == u'X';
}
} // namespace value_tags_detail

// Whether a character can stand in a field number: a digit, a hexadecimal
// digit, a sign or a hexadecimal prefix.
inline bool IsNumberCharacter(QChar c)
{
    using namespace value_tags_detail;
    return digitValue(c) >= 0 || isHexPrefix(c) || c == u'+' || c == u'-';
}

// Reads a field number one character at a time, so that a number split
// across pieces of a stream is read once, and tells as soon as the text can
// no longer be one: only leading zeros keep it open for long. Inline, as the
// rewriting calls it for every character of every number.
class FieldNumberReader
{
public:
    // Takes the next character; false once no continuation makes a number.
    bool add(QChar c)
    {
        using namespace value_tags_detail;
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

    // The number that the characters so far make, if they make one.
    std::optional<qint32> value() const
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
        case Stage::Hex: // all 32 bits count: "$FFFFFFFF" is -1
            return qint32(negative ? 0u - quint32(magnitude) : quint32(magnitude));
        }
        return std::nullopt;
    }

private:
    enum class Stage : quint8 { Start, Signed, Zero, HexPrefix, Decimal, Hex };
    Stage stage = Stage::Start;
    bool negative = false;
    quint8 significantHexDigits = 0;
    quint64 magnitude = 0;
};

// The field number in a tag: an optional "+" or "-", then decimal digits or
// a hexadecimal prefix ("$", "x", "X", "0x", "0X") and up to eight
// significant hexadecimal digits taken as a signed 32-bit value.
// Nothing when the text is not such a number.
std::optional<qint32> ReadFieldNumber(QStringView text);

// Names the field of every value tag that gives it by a number of 0 or more,
// drops a tag whose field has an empty name, and leaves all else as it was.
QString RewriteValueTags(QStringView text, bool people);
