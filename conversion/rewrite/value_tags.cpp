// Value tags: finding the prefix, reading field numbers, and the rewriting
// entry for whole texts, which runs through the streaming rewriter.
#include "value_tags.h"

#include "rewrite/case_folding.h"
#include "rewrite/field_number_reader.h"
#include "rewrite/rewrite_in_pieces.h"

namespace {

bool isHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The unit at `k` of the text folded as a whole: a surrogate pair folds as
// its code point, its high half kept and its low half the folded one's; a
// lone surrogate stays as it is.
char16_t foldedUnit(std::u16string_view text, std::size_t k)
{
    const char16_t u = text[k];
    if (u < 0x80)
        return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
    if (isLowSurrogate(u) && k > 0 && isHighSurrogate(text[k - 1])) {
        const char32_t code = 0x10000 + ((char32_t(text[k - 1]) - 0xD800) << 10) + (u - 0xDC00u);
        return char16_t(0xDC00 + ((FoldCase(code) - 0x10000) & 0x3FF));
    }
    if (isHighSurrogate(u) || isLowSurrogate(u))
        return u;
    return char16_t(FoldCase(u)); // simple folding keeps the BMP in the BMP
}

} // namespace

// By hand: the standard library has no case-insensitive search, and ICU's
// (usearch) compares by collation, not by folding.
std::int32_t FindTextNoCase(std::u16string_view sub, std::u16string_view text, std::int32_t start)
{
    if (start < 1 || sub.empty()
        || std::int64_t(start) > std::int64_t(text.size()) - std::int64_t(sub.size()) + 1)
        return 0;
    std::u16string folded(sub.size(), u'\0');
    for (std::size_t k = 0; k < sub.size(); ++k)
        folded[k] = foldedUnit(sub, k);
    // Each candidate is folded on its own, as a text of its own: a low
    // surrogate at its start is not paired with the unit before it.
    for (std::size_t at = std::size_t(start - 1); at + sub.size() <= text.size(); ++at) {
        const std::u16string_view candidate = text.substr(at, sub.size());
        std::size_t k = 0;
        while (k < folded.size() && foldedUnit(candidate, k) == folded[k])
            ++k;
        if (k == folded.size())
            return std::int32_t(at + 1);
    }
    return 0;
}

// By hand (FieldNumberReader): the standard parsers know neither "$" nor a
// bare "x", nor hex taken as signed, nor reading a number a character at a time.
std::optional<std::int32_t> ReadFieldNumber(std::u16string_view text)
{
    FieldNumberReader reader;
    for (const char16_t c : text) {
        if (!reader.add(c))
            return std::nullopt;
    }
    return reader.value();
}

std::u16string RewriteValueTags(std::u16string_view text, bool people)
{
    return RewriteValueTagsInPieces(text, people, std::ptrdiff_t(text.size()));
}
