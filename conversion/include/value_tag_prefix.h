#pragma once
// The prefix that opens a value tag, on its own: the streaming rewriter
// needs it without the whole-text calls that are built on that rewriter.

#include <cstddef>
#include <string_view>

// Opens a value tag; matched without regard to letter case.
inline constexpr std::u16string_view ValueTagPrefix = u"{%value=";
// Stored on its own because the rewriting steps over and back over the prefix by it.
inline constexpr std::ptrdiff_t ValueTagPrefixLength = 8;
static_assert(std::size_t(ValueTagPrefixLength) == ValueTagPrefix.size());
