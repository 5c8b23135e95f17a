#pragma once
// Generated template texts for the benchmarks.

// Generated template texts for the benchmarks: the same seed gives the same
// text on every machine, so that figures from two runs compare.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtEndian>

#include <cstdint>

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

// A tag every 30 characters or so, in a line of markup: field numbers in and
// out of the movie table, decimal and hexadecimal, some with options, some of
// empty fields (their tags are removed), and some that are not numbers.
// Ends with CR LF; `lineBreak` goes between lines. Latin-1 letters keep the
// text within windows-1252.
inline QString Dense(qsizetype size, QStringView lineBreak = u"\r\n")
{
    static constexpr QStringView fillers[] = {
        u"<td>", u"<b>Titel:</b> ", u"Année ", u"<i>", u"Größe ", u"<li>", u"Tag: ",
    };
    static constexpr QStringView closers[] = {u"</td>", u"</b>", u"</i>", u"</li>", u"."};
    Random random(1);
    QString text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text += fillers[random.below(std::size(fillers))];
        text += u"{%value=";
        switch (random.below(10)) {
        case 0: text += u"18"; break;                                   // empty field: removed
        case 1: text += QString::number(70 + random.below(1000)); break; // beyond the table
        case 2: text += u'$' + QString::number(random.below(80), 16).toUpper(); break;
        case 3: text += u"0x"; text += QString::number(random.below(80), 16); break;
        case 4: text += u"title"; break;                                 // already converted
        case 5: text += QString::number(random.below(70)); text += u" 200"; break; // with options
        default: text += QString::number(random.below(70)); break;
        }
        text += u'}';
        text += closers[random.below(std::size(closers))];
        text += random.below(3) == 0 ? lineBreak : QStringView(u" ");
    }
    text.truncate(size - 2);
    text += u"\r\n";
    return text;
}

// `piece` repeated until the text has `size` characters.
inline QString Repeated(QStringView piece, qsizetype size)
{
    QString text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.truncate(size);
    return text;
}

// The adversarial texts: every one of them is quadratic for the literal,
// step-by-step rewriting.
inline QString NoClosingMark(qsizetype size) { return Repeated(u"{%value=", size); }
inline QString NoClosingMarkWithNumbers(qsizetype size) { return Repeated(u"{%VALUE=12 x", size); }
inline QString EveryTagRemoved(qsizetype size) { return Repeated(u"{%value=18}", size); }
inline QString NoBlank(qsizetype size) { return Repeated(u"<b>{%value=3}</b>", size); }
// Long numbers: leading zeros that keep the number readable, digits that
// overflow it, and runs of hexadecimal prefixes that make it unreadable.
inline QString LongDigits(qsizetype size)
{
    const QString zeros(4000, u'0');
    const QString nines(4000, u'9');
    return Repeated(QStringLiteral("{%value=") + zeros + QStringLiteral("7}{%value=") + nines
                        + QStringLiteral("}{%value=$") + zeros + QStringLiteral("1F}"),
                    size);
}
inline QString LongPrefixes(qsizetype size)
{
    return Repeated(QStringLiteral("{%value=") + QString(4000, u'$') + u'}', size);
}
// Opening marks all the way and one closing mark at the very end: every tag
// reads up to the far end of the text.
inline QString OneClosingMarkAtTheEnd(qsizetype size) { return NoClosingMark(size - 1) + u'}'; }

// The bytes of a template file holding Dense(size): in the ANSI code page
// (windows-1252 here) with CR LF or with LF alone, or UTF-8 or UTF-16
// little-endian behind a byte-order mark.
enum class Encoding { Ansi, AnsiLf, Utf8, Utf16 };

inline QByteArray FileBytes(Encoding encoding, qsizetype size)
{
    switch (encoding) {
    case Encoding::Ansi:
        return Dense(size).toLatin1();
    case Encoding::AnsiLf:
        return Dense(size, u"\n").toLatin1();
    case Encoding::Utf8:
        return "\xEF\xBB\xBF" + Dense(size).toUtf8();
    case Encoding::Utf16: {
        const QString text = Dense(size);
        QByteArray bytes(2 + text.size() * 2, Qt::Uninitialized);
        bytes[0] = '\xFF';
        bytes[1] = '\xFE';
        qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data() + 2);
        return bytes;
    }
    }
    return {};
}

} // namespace samples
