#pragma once
// The streaming rewriter run over a text in memory.

#include <cstddef>
#include <string>
#include <string_view>

// Rewrites the text's value tags as RewriteValueTags does, feeding the
// rewriter pieces of `pieceChars` code units, so that tests can cross every
// boundary.
std::u16string RewriteValueTagsInPieces(std::u16string_view text, bool people,
                                        std::ptrdiff_t pieceChars);
