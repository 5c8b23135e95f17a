// Letter case by Windows' own tables: a code point's lowercase of its
// uppercase, by the invariant locale's linguistic casing (LCMapStringEx).
// That matches simple case folding where lowercasing alone would not (final
// sigma, long s, the micro, Kelvin and ohm signs fold with their letters;
// the plain, non-linguistic tables leave those alone), and differs from it
// where the system's tables do (docs/porting.md). Dotted capital I and
// dotless small i, which the system pairs with i, stay themselves, as simple
// folding (outside Turkic languages) keeps them. One call maps the whole Basic
// Multilingual Plane once; the planes above are asked one by one.
#include "rewrite/case_folding.h"

#include <windows.h>

#include <array>
#include <memory>

namespace {

// Maps `units` in place, as long as the length stays; false otherwise.
bool mapCase(wchar_t *units, int count, DWORD how)
{
    std::unique_ptr<wchar_t[]> mapped(new wchar_t[std::size_t(count)]);
    const int made = LCMapStringEx(LOCALE_NAME_INVARIANT, how | LCMAP_LINGUISTIC_CASING, units,
                                   count, mapped.get(), count, nullptr, nullptr, 0);
    if (made != count)
        return false;
    std::copy(mapped.get(), mapped.get() + count, units);
    return true;
}

using PlaneTable = std::array<char16_t, 0x10000>;

std::unique_ptr<PlaneTable> basicPlane()
{
    // Surrogates are not characters: they stay, and a lone one cannot upset
    // the mapping of the others.
    std::unique_ptr<wchar_t[]> units(new wchar_t[0x10000]);
    for (char32_t c = 0; c < 0x10000; ++c)
        units[c] = c >= 0xD800 && c <= 0xDFFF ? L'a' : wchar_t(c);
    auto table = std::make_unique<PlaneTable>();
    const bool mapped = mapCase(units.get(), 0x10000, LCMAP_UPPERCASE)
        && mapCase(units.get(), 0x10000, LCMAP_LOWERCASE);
    for (char32_t c = 0; c < 0x10000; ++c) {
        const bool own = (c >= 0xD800 && c <= 0xDFFF) || c == 0x0130 || c == 0x0131;
        (*table)[c] = mapped && !own ? char16_t(units[c]) : char16_t(c);
    }
    return table;
}

} // namespace

char32_t FoldCase(char32_t c)
{
    static const std::unique_ptr<PlaneTable> basic = basicPlane();
    if (c < 0x10000)
        return (*basic)[c];
    if (c > 0x10FFFF)
        return c;
    wchar_t pair[2]
        = {wchar_t(0xD800 + ((c - 0x10000) >> 10)), wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
    if (!mapCase(pair, 2, LCMAP_UPPERCASE) || !mapCase(pair, 2, LCMAP_LOWERCASE) || pair[0] < 0xD800
        || pair[0] > 0xDBFF || pair[1] < 0xDC00 || pair[1] > 0xDFFF)
        return c;
    return 0x10000 + ((char32_t(pair[0]) - 0xD800) << 10) + (char32_t(pair[1]) - 0xDC00);
}
