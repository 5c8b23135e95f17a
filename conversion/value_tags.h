#pragma once
// Value tags: the prefix that opens one, the field number inside, the rewriting.

#include <QString>
#include <QStringView>

#include <optional>

// Opens a value tag; matched without regard to letter case.
inline constexpr QStringView ValueTagPrefix = u"{%value=";
// Stored on its own because the rewriting steps over and back over the prefix by it.
inline constexpr qsizetype ValueTagPrefixLength = 8;
static_assert(ValueTagPrefixLength == ValueTagPrefix.size());

// 1-based position of the first match of sub in text at or after start,
// ignoring letter case; 0 when there is none or the arguments allow none.
qint32 FindTextNoCase(QStringView sub, QStringView text, qint32 start);

// Reads a field number one character at a time, so that a number split
// across pieces of a stream is read once, and tells as soon as the text can
// no longer be one: only leading zeros keep it open for long.
class FieldNumberReader
{
public:
    // Takes the next character; false once no continuation makes a number.
    bool add(QChar c);
    // The number that the characters so far make, if they make one.
    std::optional<qint32> value() const;

private:
    enum class Stage : quint8 { Start, Signed, Zero, HexPrefix, Decimal, Hex };
    Stage stage = Stage::Start;
    bool negative = false;
    quint8 significantHexDigits = 0;
    quint64 magnitude = 0;
};

// Whether a character can stand in a field number: a digit, a hexadecimal
// digit, a sign or a hexadecimal prefix.
bool IsNumberCharacter(QChar c);

// The field number in a tag: an optional "+" or "-", then decimal digits or
// a hexadecimal prefix ("$", "x", "X", "0x", "0X") and up to eight
// significant hexadecimal digits taken as a signed 32-bit value.
// Nothing when the text is not such a number.
std::optional<qint32> ReadFieldNumber(QStringView text);

// Names the field of every value tag that gives it by a number of 0 or more,
// drops a tag whose field has an empty name, and leaves all else as it was.
QString RewriteValueTags(QStringView text, bool people);
