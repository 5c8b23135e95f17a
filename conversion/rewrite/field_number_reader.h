#pragma once
// Reading a field number one character at a time.

#include <array>
#include <cstdint>
#include <optional>

namespace value_tags_detail {
// Digit values of the ASCII characters, -1 for all others.
inline constexpr std::array<std::int8_t, 128> DigitValues = [] {
    std::array<std::int8_t, 128> values{};
    for (int c = 0; c < 128; ++c) {
        values[std::size_t(c)] = c >= '0' && c <= '9' ? std::int8_t(c - '0')
            : c >= 'a' && c <= 'f'                    ? std::int8_t(c - 'a' + 10)
            : c >= 'A' && c <= 'F'                    ? std::int8_t(c - 'A' + 10)
                                                      : std::int8_t(-1);
    }
    return values;
}();

inline int digitValue(char16_t c)
{
    return c < 128 ? DigitValues[c] : -1;
}

inline bool isHexPrefix(char16_t c)
{
    return c == u'$' || c == u'x' || c == u'X';
}
} // namespace value_tags_detail

// Whether a character can stand in a field number: a digit, a hexadecimal
// digit, a sign or a hexadecimal prefix.
inline bool IsNumberCharacter(char16_t c)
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
    bool add(char16_t c)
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
            magnitude = std::uint64_t(digit);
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
            magnitude = magnitude * 10 + std::uint64_t(digit);
            return magnitude <= 2147483648u;
        case Stage::HexPrefix:
            stage = Stage::Hex;
            [[fallthrough]];
        case Stage::Hex:
            if (digit < 0)
                return false;
            if ((magnitude != 0 || digit != 0) && ++significantHexDigits > 8)
                return false;
            magnitude = magnitude * 16 + std::uint64_t(digit);
            return true;
        }
        return false;
    }

    // The number that the characters so far make, if they make one.
    std::optional<std::int32_t> value() const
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
            return std::int32_t(negative ? -std::int64_t(magnitude) : std::int64_t(magnitude));
        case Stage::Hex: // all 32 bits count: "$FFFFFFFF" is -1
            return std::int32_t(negative ? 0u - std::uint32_t(magnitude)
                                         : std::uint32_t(magnitude));
        }
        return std::nullopt;
    }

private:
    enum class Stage : std::uint8_t { Start, Signed, Zero, HexPrefix, Decimal, Hex };
    Stage stage = Stage::Start;
    bool negative = false;
    std::uint8_t significantHexDigits = 0;
    std::uint64_t magnitude = 0;
};
