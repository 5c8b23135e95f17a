// The streaming rewriter over a text in memory, whose last closing mark is
// known from the start.
#include "rewrite/rewrite_in_pieces.h"

#include "rewrite/tag_rewriter.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace {

// A whole text in memory: its last closing mark tells what comes after any piece.
class TextOracle : public ClosingMarkOracle
{
public:
    explicit TextOracle(std::u16string_view text) : lastClose(std::ptrdiff_t(text.rfind(u'}'))) {}
    bool closingMarkAhead() override { return lastClose >= fed; }
    std::ptrdiff_t fed = 0;

private:
    std::ptrdiff_t lastClose; // -1 for none: npos as signed
};

// The output as a string, into which the output's one reused buffer is
// copied whenever it is full.
class StringSink : public OutputSink
{
public:
    // Room for all the output from the start, so that the string never
    // grows by a copy of itself: a name is at most 12 units, and its number
    // at least 1 unit of a tag of at least 10 ("{%value=9}" may become
    // "{%value=imdbrating}"), so no text more than doubles. Pages that are
    // never written take no memory.
    explicit StringSink(std::size_t inputUnits) { text.reserve(2 * inputUnits); }

    void write(std::span<const char> bytes) override
    {
        // The bytes are TextOutput's buffer, which it wrote as code units.
        const auto *from = reinterpret_cast<const char16_t *>(bytes.data());
        const std::size_t count = bytes.size() / 2;
        if constexpr (std::endian::native == std::endian::little) {
            text.append(from, count); // no zeroes first, unlike resize
        } else {
            for (std::size_t i = 0; i < count; ++i)
                text += char16_t(from[i] << 8 | from[i] >> 8);
        }
    }
    std::u16string text;
};

} // namespace

std::u16string RewriteValueTagsInPieces(std::u16string_view text, bool people,
                                        std::ptrdiff_t pieceChars)
{
    StringSink sink(text.size());
    TextOracle oracle(text);
    const auto size = std::ptrdiff_t(text.size());
    TextOutput out(sink, std::clamp(size, std::ptrdiff_t(64), OutputBufferUnits));
    TagRewriter rewriter(people, out, oracle);
    pieceChars = std::max(pieceChars, std::ptrdiff_t(1));
    for (std::ptrdiff_t at = 0; at < size; at += pieceChars) {
        const std::u16string_view piece
            = text.substr(std::size_t(at), std::size_t(std::min(pieceChars, size - at)));
        oracle.fed = at + std::ptrdiff_t(piece.size());
        rewriter.feed(piece);
    }
    rewriter.finish();
    out.flush();
    return std::move(sink.text);
}
