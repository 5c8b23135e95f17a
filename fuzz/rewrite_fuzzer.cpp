// The streaming rewriting gives exactly what the literal step-by-step model
// gives, for any text, either table, and pieces of any size.

#include "fuzz_report.h"
#include "reference_model.h"
#include "value_tags.h"

#include "rewrite/rewrite_in_pieces.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Characters that ASCII mutations never reach but that stress the search:
// lone and paired surrogates, letters whose case folding leaves ASCII or
// lands on it, look-alikes of the marks and digits, other breaks and blanks.
// (A NUL is the ASCII byte 0.)
constexpr char16_t Awkward[16][3] = {
    u"\u0131", u"\xD800", u"\xDC00", u"\xD801\xDC00", u"\u017F", u"\u212A", u"\u0130", u"\uFF5B",
    u"\uFF10", u"\u0660", u"\u00A0", u"\u3000",       u"\uFEFF", u"\u2028", u"\u0085", u"\u00E9",
};

// ASCII bytes stand for themselves, so that inputs read as templates and the
// dictionary's marks work as they are; the other bytes pick an awkward character.
std::u16string TextFromBytes(const uint8_t *data, size_t size)
{
    std::u16string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80)
            text += char16_t(data[i]);
        else
            text += Awkward[data[i] & 15];
    }
    return text;
}

} // namespace

// Run with -max_len of a few hundred: the model is quadratic.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the table and the size of the pieces.
    const bool people = data[0] & 1;
    const std::ptrdiff_t piece = 1 + (data[0] >> 1);
    const std::u16string text = TextFromBytes(data + 1, size - 1);

    const std::u16string expected = ModelRewriteValueTags(text, people);
    for (const std::ptrdiff_t pieceChars : {std::ptrdiff_t(text.size()), piece}) {
        const std::u16string actual = RewriteValueTagsInPieces(text, people, pieceChars);
        if (actual != expected)
            Fail("RewriteValueTags differs from the model",
                 std::string("people:   ") + (people ? "true" : "false")
                     + "\npieces:   " + std::to_string(pieceChars) + "\ntext:     " + Escaped(text)
                     + "\nexpected: " + Escaped(expected) + "\nactual:   " + Escaped(actual));
    }
    return 0;
}
