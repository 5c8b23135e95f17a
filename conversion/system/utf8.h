#pragma once
// The one reading of a UTF-8 sequence, for file names and for template text:
// no overlong forms, no surrogates, nothing past U+10FFFF.

#include <cstddef>

struct Utf8Sequence {
    enum class Status { Valid, Invalid, Truncated };
    Status status;
    std::size_t length; // bytes, for a valid sequence
    char32_t code; // the code point, for a valid sequence
};

// The sequence at the start of `bytes`, which holds `available` bytes (at
// least one). Invalid: the first byte starts no well-formed sequence or a
// later byte breaks it (the invalid part begins at the first byte, as
// Unicode's table 3-7 has it). Truncated: a well-formed start that the
// bytes end before its last byte.
inline Utf8Sequence ReadUtf8Sequence(const unsigned char *bytes, std::size_t available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return {Utf8Sequence::Status::Valid, 1, lead};
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {Utf8Sequence::Status::Invalid, 0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k == available)
            return {Utf8Sequence::Status::Truncated, 0, 0};
        const unsigned char next = bytes[k];
        if (next < low || next > high)
            return {Utf8Sequence::Status::Invalid, 0, 0};
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (next & 0x3Fu);
    }
    return {Utf8Sequence::Status::Valid, length, code};
}
