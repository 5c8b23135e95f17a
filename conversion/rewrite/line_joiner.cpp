// Joining line breaks: eight units at a time where they are CR LF already.
#include "rewrite/line_joiner.h"

#include "system/simd.h"

namespace {

// One code unit at a time without a branch on its value: a mispredicted
// branch per character costs more than the few stores that may go unused.
char16_t *joinUnits(const char16_t *in, std::ptrdiff_t count, char16_t *out, bool &afterCr,
                    std::int64_t &changed)
{
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const char16_t c = in[i];
        const bool lf = c == u'\n';
        const bool loneCr = afterCr && !lf;
        const bool loneLf = lf && !afterCr;
        *out = u'\n'; // ends a CR that no LF followed
        out += loneCr;
        *out = u'\r'; // starts an LF that no CR came before
        out += loneLf;
        *out++ = c;
        changed += loneCr + loneLf;
        afterCr = c == u'\r';
    }
    return out;
}

} // namespace

std::u16string_view LineJoiner::join(std::u16string_view piece)
{
    const auto n = std::ptrdiff_t(piece.size());
    if (buffer.capacity < 2 * n + 1) {
        buffer.capacity = 2 * n + 1;
        buffer.units.reset(new char16_t[std::size_t(buffer.capacity)]);
    }
    const char16_t *in = piece.data();
    char16_t *out = buffer.units.get();
    std::ptrdiff_t i = 0;
#ifdef TPL_SSE2
    // Eight units at a time: a block whose breaks are all CR LF already, as
    // in most templates, is copied as it is.
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    const bool vectors = UseVectorPaths();
    for (; vectors && i + 8 <= n; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, cr)));
        const unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, lf)));
        if (lfs != (((crs << 2) | (afterCr ? 3u : 0u)) & 0xFFFFu)) {
            out = joinUnits(in + i, 8, out, afterCr, changedBreaks);
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), units);
        out += 8;
        afterCr = (crs >> 14) != 0;
    }
#endif
    out = joinUnits(in + i, n - i, out, afterCr, changedBreaks);
    if (n > 0) {
        last = in[n - 1];
        empty = false;
    }
    return std::u16string_view(buffer.units.get(), std::size_t(out - buffer.units.get()));
}

std::u16string_view LineJoiner::finish()
{
    static constexpr char16_t crLf[] = u"\r\n";
    if (afterCr) {
        afterCr = false;
        ++changedBreaks;
        return std::u16string_view(crLf + 1, 1);
    }
    if (!empty && last != u'\n') {
        empty = true;
        ++changedBreaks;
        return std::u16string_view(crLf, 2);
    }
    return {};
}
