// The streaming rewriting gives exactly what the literal step-by-step model
// gives, for any text, either table, and pieces of any size.

#include "fuzz_report.h"
#include "reference_model.h"
#include "text_stream.h"
#include "value_tags.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

// Characters that ASCII mutations never reach but that stress the search:
// lone and paired surrogates, letters whose case folding leaves ASCII or
// lands on it, look-alikes of the marks and digits, other breaks and blanks.
// (A NUL is the ASCII byte 0.)
constexpr char16_t Awkward[16][3] = {
    u"\u0131", u"\xD800", u"\xDC00", u"\xD801\xDC00", u"\u017F", u"\u212A", u"\u0130", u"\uFF5B",
    u"\uFF10", u"\u0660", u"\u00A0", u"\u3000", u"\uFEFF", u"\u2028", u"\u0085", u"\u00E9",
};

// ASCII bytes stand for themselves, so that inputs read as templates and the
// dictionary's marks work as they are; the other bytes pick an awkward character.
QString TextFromBytes(const uint8_t *data, size_t size)
{
    QString text;
    text.reserve(qsizetype(size) * 2);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80)
            text += QChar(data[i]);
        else
            text += QStringView(Awkward[data[i] & 15]);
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
    const qsizetype piece = 1 + (data[0] >> 1);
    const QString text = TextFromBytes(data + 1, size - 1);

    const QString expected = ModelRewriteValueTags(text, people);
    for (const qsizetype pieceChars : {text.size(), piece}) {
        const QString actual = RewriteValueTagsInPieces(text, people, pieceChars);
        if (actual != expected)
            Fail("RewriteValueTags differs from the model",
                 "people:   " + QByteArray(people ? "true" : "false") + "\npieces:   "
                     + QByteArray::number(pieceChars) + "\ntext:     " + Escaped(text)
                     + "\nexpected: " + Escaped(expected) + "\nactual:   " + Escaped(actual));
    }
    return 0;
}
