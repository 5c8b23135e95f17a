#pragma once
// Generated template texts for the benchmarks: the same seed gives the same
// text on every machine, so that figures from two runs compare.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace samples {

// A small generator whose output is fixed by its seed alone, unlike the
// standard distributions, which differ between libraries.
class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint32_t below(std::uint32_t bound)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return std::uint32_t(state >> 33) % bound;
    }

private:
    std::uint64_t state;
};

// The number's digits in the base. By hand: std::to_chars writes char, and
// the texts are char16_t.
inline std::u16string Number(std::uint32_t value, std::uint32_t base = 10, bool upper = false)
{
    std::u16string digits;
    do {
        digits.insert(digits.begin(),
                      (upper ? u"0123456789ABCDEF" : u"0123456789abcdef")[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

// A tag every 30 characters or so, in a line of markup: field numbers in and
// out of the movie table, decimal and hexadecimal, some with options, some of
// empty fields (their tags are removed), and some that are not numbers.
// Ends with CR LF; `lineBreak` goes between lines. Latin-1 letters keep the
// text within windows-1252.
inline std::u16string Dense(std::size_t size, std::u16string_view lineBreak = u"\r\n")
{
    static constexpr std::u16string_view fillers[] = {
        u"<td>", u"<b>Titel:</b> ", u"Ann\u00E9e ", u"<i>", u"Gr\u00F6\u00DFe ", u"<li>", u"Tag: ",
    };
    static constexpr std::u16string_view closers[] = {u"</td>", u"</b>", u"</i>", u"</li>", u"."};
    Random random(1);
    std::u16string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text += fillers[random.below(std::size(fillers))];
        text += u"{%value=";
        switch (random.below(10)) {
        case 0:
            text += u"18";
            break; // empty field: removed
        case 1:
            text += Number(70 + random.below(1000));
            break; // beyond the table
        case 2:
            text += u'$' + Number(random.below(80), 16, true);
            break;
        case 3:
            text += u"0x";
            text += Number(random.below(80), 16);
            break;
        case 4:
            text += u"title";
            break; // already converted
        case 5:
            text += Number(random.below(70));
            text += u" 200";
            break; // with options
        default:
            text += Number(random.below(70));
            break;
        }
        text += u'}';
        text += closers[random.below(std::size(closers))];
        text += random.below(3) == 0 ? lineBreak : std::u16string_view(u" ");
    }
    text.resize(size - 2);
    text += u"\r\n";
    return text;
}

// `piece` repeated until the text has `size` characters.
inline std::u16string Repeated(std::u16string_view piece, std::size_t size)
{
    std::u16string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.resize(size);
    return text;
}

// The adversarial texts: every one of them is quadratic for the literal,
// step-by-step rewriting.
inline std::u16string NoClosingMark(std::size_t size)
{
    return Repeated(u"{%value=", size);
}
inline std::u16string NoClosingMarkWithNumbers(std::size_t size)
{
    return Repeated(u"{%VALUE=12 x", size);
}
inline std::u16string EveryTagRemoved(std::size_t size)
{
    return Repeated(u"{%value=18}", size);
}
inline std::u16string NoBlank(std::size_t size)
{
    return Repeated(u"<b>{%value=3}</b>", size);
}
// Long numbers: leading zeros that keep the number readable, digits that
// overflow it, and runs of hexadecimal prefixes that make it unreadable.
inline std::u16string LongDigits(std::size_t size)
{
    const std::u16string zeros(4000, u'0');
    const std::u16string nines(4000, u'9');
    return Repeated(u"{%value=" + zeros + u"7}{%value=" + nines + u"}{%value=$" + zeros + u"1F}",
                    size);
}
inline std::u16string LongPrefixes(std::size_t size)
{
    return Repeated(u"{%value=" + std::u16string(4000, u'$') + u'}', size);
}
// Opening marks all the way and one closing mark at the very end: every tag
// reads up to the far end of the text.
inline std::u16string OneClosingMarkAtTheEnd(std::size_t size)
{
    return NoClosingMark(size - 1) + u'}';
}

// The bytes of a template file holding Dense(size): in the ANSI code page
// (windows-1252 here) with CR LF or with LF alone, or UTF-8 or UTF-16
// little-endian behind a byte-order mark.
enum class Encoding { Ansi, AnsiLf, Utf8, Utf16 };

// The bytes of text within Latin-1, as windows-1252 (the same bytes there)
// or as UTF-8. By hand: Latin-1's UTF-8 form is one or two bytes a letter.
inline std::string Latin1(std::u16string_view text)
{
    return std::string(text.begin(), text.end());
}
inline std::string Utf8OfLatin1(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 8);
    for (const char16_t c : text) {
        if (c < 0x80) {
            bytes += char(c);
        } else {
            bytes += char(0xC0 | c >> 6);
            bytes += char(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

inline std::string FileBytes(Encoding encoding, std::size_t size)
{
    switch (encoding) {
    case Encoding::Ansi:
        return Latin1(Dense(size));
    case Encoding::AnsiLf:
        return Latin1(Dense(size, u"\n"));
    case Encoding::Utf8:
        return "\xEF\xBB\xBF" + Utf8OfLatin1(Dense(size));
    case Encoding::Utf16: {
        const std::u16string text = Dense(size);
        std::string bytes = "\xFF\xFE";
        bytes.reserve(2 + text.size() * 2);
        for (const char16_t c : text) {
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        return bytes;
    }
    }
    return {};
}

} // namespace samples
