#pragma once
// Value tags: the prefix that opens one, the field number inside, the rewriting.

#include "value_tag_prefix.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// 1-based position of the first match of sub in text at or after start,
// ignoring letter case (simple Unicode case folding, so non-ASCII letters
// too); 0 when there is none or the arguments allow none.
std::int32_t FindTextNoCase(std::u16string_view sub, std::u16string_view text, std::int32_t start);

// The field number in a tag: an optional "+" or "-", then decimal digits or
// a hexadecimal prefix ("$", "x", "X", "0x", "0X") and up to eight
// significant hexadecimal digits taken as a signed 32-bit value.
// Nothing when the text is not such a number.
std::optional<std::int32_t> ReadFieldNumber(std::u16string_view text);

// Names the field of every value tag that gives it by a number of 0 or more,
// drops a tag whose field has an empty name, and leaves all else as it was.
std::u16string RewriteValueTags(std::u16string_view text, bool people);
