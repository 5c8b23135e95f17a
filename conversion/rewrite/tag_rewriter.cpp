// The streaming stages: joining line breaks, rewriting value tags, and the
// output buffer, each keeping its state from one piece of text to the next.
#include "text_stream.h"

#include "field_names.h"

#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Whether a character matches the prefix's character at `k` as Qt's
// case-insensitive comparison has it. ASCII folds to lower case alone, and by
// hand, since Qt's folding costs far more than the rest of the rewriting.
bool isPrefixCharacter(QChar c, qsizetype k)
{
    char16_t u = c.unicode();
    const char16_t expected = ValueTagPrefix[k].unicode();
    if (u >= 0x80)
        return QChar::toCaseFolded(char32_t(u)) == expected;
    if (u >= u'A' && u <= u'Z')
        u += u'a' - u'A';
    return u == expected;
}

// The first `mark` at or after `from`, or -1. By hand: QStringView::indexOf
// costs more in its dispatch than in its search over the twenty or so
// characters between two tags of a dense template.
qsizetype findMark(QStringView text, qsizetype from, char16_t mark)
{
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi16(short(mark));
    for (; from + 8 <= n; from += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + from));
        if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi16(block, wanted)))
            return from + __builtin_ctz(unsigned(found)) / 2;
    }
#endif
    for (; from < n; ++from) {
        if (units[from] == mark)
            return from;
    }
    return -1;
}

// The eight units at `at` as the prefix in ASCII letters of either case,
// compared four at a time: a letter's case is its 0x20 bit. Anything else,
// non-ASCII letters included, is left to isPrefixCharacter.
bool isAsciiPrefix(const char16_t *at)
{
    constexpr auto units = [](char16_t a, char16_t b, char16_t c, char16_t d) {
        return quint64(a) | quint64(b) << 16 | quint64(c) << 32 | quint64(d) << 48;
    };
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        return false; // the units' order in a word differs; the slow path serves
    quint64 first, second;
    std::memcpy(&first, at, 8);
    std::memcpy(&second, at + 4, 8);
    return (first | units(0, 0, 0x20, 0x20)) == units(u'{', u'%', u'v', u'a')
        && (second | units(0x20, 0x20, 0x20, 0)) == units(u'l', u'u', u'e', u'=');
}

// The field names, each padded to the length that TextOutput::putShort copies.
struct PaddedNames {
    std::array<std::array<char16_t, TextOutput::ShortUnits>, 70> units{};
    std::array<qsizetype, 70> sizes{};
    std::size_t count = 0;
};
template <std::size_t Count>
constexpr PaddedNames Padded(const std::array<QStringView, Count> &names)
{
    static_assert(Count <= 70);
    PaddedNames padded;
    padded.count = Count;
    for (std::size_t i = 0; i < Count; ++i) {
        padded.sizes[i] = names[i].size();
        for (qsizetype k = 0; k < names[i].size(); ++k)
            padded.units[i][std::size_t(k)] = names[i][k].unicode();
    }
    return padded;
}
constexpr PaddedNames PaddedMovieNames = Padded(MovieFieldNames);
constexpr PaddedNames PaddedPeopleNames = Padded(PeopleFieldNames);

} // namespace

TextOutput::TextOutput(OutputSink &to, qsizetype units) : sink(to), capacity(units)
{
    makeRoom();
}

void TextOutput::makeRoom()
{
    bytes.resize(capacity * 2);
    buffer = reinterpret_cast<char16_t *>(bytes.data());
}

void TextOutput::putInParts(QStringView text)
{
    const char16_t *from = text.utf16();
    qsizetype count = text.size();
    while (count > 0) {
        if (used == capacity)
            flush();
        const qsizetype part = std::min(count, capacity - used);
        std::memcpy(buffer + used, from, std::size_t(part) * 2);
        used += part;
        from += part;
        count -= part;
    }
}

void TextOutput::flush()
{
    if (used == 0)
        return;
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        qToLittleEndian<char16_t>(buffer, used, buffer);
    bytes.resize(used * 2);
    written += bytes.size();
    used = 0;
    sink.take(bytes);
    makeRoom();
}

namespace {

// One code unit at a time without a branch on its value: a mispredicted
// branch per character costs more than the few stores that may go unused.
char16_t *joinUnits(const char16_t *in, qsizetype count, char16_t *out, bool &afterCr,
                    qint64 &changed)
{
    for (qsizetype i = 0; i < count; ++i) {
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

QStringView LineJoiner::join(QStringView piece)
{
    const qsizetype n = piece.size();
    if (buffer.capacity < 2 * n + 1) {
        buffer.capacity = 2 * n + 1;
        buffer.units.reset(new char16_t[std::size_t(buffer.capacity)]);
    }
    const char16_t *in = piece.utf16();
    char16_t *out = buffer.units.get();
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight units at a time: a block whose breaks are all CR LF already, as
    // in most templates, is copied as it is.
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= n; i += 8) {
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
    return QStringView(buffer.units.get(), out - buffer.units.get());
}

QStringView LineJoiner::finish()
{
    static constexpr char16_t crLf[] = u"\r\n";
    if (afterCr) {
        afterCr = false;
        ++changedBreaks;
        return QStringView(crLf + 1, 1);
    }
    if (!empty && last != u'\n') {
        empty = true;
        ++changedBreaks;
        return QStringView(crLf, 2);
    }
    return QStringView(crLf, 0);
}

TagRewriter::TagRewriter(bool forPeople, TextOutput &output, ClosingMarkOracle &ahead)
    : out(output), oracle(ahead), people(forPeople)
{
}

TagRewriter::~TagRewriter() = default;

// One loop over the piece, through the states in the order a tag meets
// them; only a tag cut by the piece's end leaves its state for the next one.
void TagRewriter::feed(QStringView piece)
{
    tagStart = 0;
    runStart = 0;
    const qsizetype n = piece.size();
    qsizetype i = 0;
    while (i < n) {
        switch (state) {
        case State::Scan: {
            // '{' has no case variants, so the plain (vectorised) search
            // finds every candidate.
            const qsizetype open = findMark(piece, i, u'{');
            if (open < 0) {
                i = n;
                continue;
            }
            tagStart = open;
            if (const qsizetype next = wholeTag(piece, open); next >= 0) {
                i = next;
                continue;
            }
            state = State::Prefix;
            if (open + ValueTagPrefixLength <= n && isAsciiPrefix(piece.utf16() + open)) {
                matched = ValueTagPrefixLength;
                i = open + ValueTagPrefixLength;
            } else {
                matched = 1;
                i = open + 1;
            }
            [[fallthrough]];
        }
        case State::Prefix:
            for (; i < n && matched < ValueTagPrefixLength; ++i, ++matched) {
                // A mismatch leaves only prefix characters behind, which
                // hold no '{': the search goes on at the mismatch.
                if (!isPrefixCharacter(piece[i], matched))
                    break;
            }
            if (matched < ValueTagPrefixLength) {
                if (i < n)
                    release();
                continue;
            }
            reader = FieldNumberReader();
            state = State::Number;
            [[fallthrough]];
        case State::Number: {
            // The number runs to the first blank or closing mark, and counts
            // only when a closing mark comes at all. Number characters hold
            // no '{', so a number ruled out is searched on from where it failed.
            while (i < n && IsNumberCharacter(piece[i]) && reader.add(piece[i]))
                ++i;
            if (i == n)
                continue;
            const std::optional<qint32> number = reader.value();
            if (!number || *number < 0 || (piece[i] != u'}' && piece[i] != u' ')) {
                release();
                continue;
            }
            if (piece[i] == u' ') {
                const Ahead ahead = closingMarkFrom(piece, i);
                if (ahead == Ahead::No) {
                    release();
                    continue;
                }
                if (ahead == Ahead::Unknown) { // read on until one comes or the text ends
                    putRun(piece, tagStart);
                    held += piece.sliced(tagStart, i - tagStart);
                    waiting = piece.sliced(i).toString();
                    waitingAt = base + i;
                    waitingNumber = *number;
                    state = State::WaitForClose;
                    i = n;
                    continue;
                }
            }
            i = decide(piece, i, *number);
            continue;
        }
        case State::WaitForClose:
            i = resumeAfterWait(piece, i);
            continue;
        case State::Skip: {
            const qsizetype close = findMark(piece, i, u'}');
            if (close < 0) {
                i = n;
                continue;
            }
            state = State::Scan;
            i = close + 1;
            runStart = i;
            continue;
        }
        }
    }
    if (state == State::Scan) {
        putRun(piece, n);
    } else if (state == State::Prefix || state == State::Number) {
        putRun(piece, tagStart);
        held += piece.sliced(tagStart);
    }
    base += piece.size();
}

// The common tag, whole in the piece: the prefix in ASCII letters, up to
// nine decimal or eight hexadecimal digits, then a closing mark, or a blank
// with one known to follow. Decided at once, as the states would decide it;
// -1 leaves any other text to the states. This and the helpers it calls for
// every tag are inlined by force: the calls cost a tenth of the rewriting.
[[gnu::always_inline]] inline qsizetype TagRewriter::wholeTag(QStringView piece, qsizetype open)
{
    const char16_t *units = piece.utf16();
    const qsizetype n = piece.size();
    qsizetype at = open + ValueTagPrefixLength;
    if (at >= n || !isAsciiPrefix(units + open))
        return -1;
    const bool hex = units[at] == u'$' || ((units[at] | 0x20) == u'x')
        || (units[at] == u'0' && at + 1 < n && (units[at + 1] | 0x20) == u'x');
    if (hex)
        at += units[at] == u'0' ? 2 : 1;
    const qsizetype digitsStart = at;
    const qsizetype digitsEnd = std::min(n, at + (hex ? 8 : 9));
    quint32 value = 0;
    for (; at < digitsEnd; ++at) {
        const char16_t c = units[at];
        const int digit = c < 128 ? value_tags_detail::DigitValues[c] : -1;
        if (digit < 0 || (!hex && digit > 9))
            break;
        value = value * (hex ? 16 : 10) + quint32(digit);
    }
    if (at == digitsStart || at == n || (units[at] != u'}' && units[at] != u' '))
        return -1;
    const auto number = qint32(value); // eight hexadecimal digits take all 32 bits
    if (number < 0)
        return at; // no field: the text goes on as it is
    if (units[at] == u' ') {
        const Ahead ahead = closingMarkFrom(piece, at);
        if (ahead == Ahead::No)
            return at;
        if (ahead == Ahead::Unknown)
            return -1;
    }
    const qsizetype next = decide(piece, at, number);
    if (state == State::Skip && units[at] == u'}') { // removed, and closed at once
        state = State::Scan;
        runStart = at + 1;
        return at + 1;
    }
    return next;
}

void TagRewriter::finish()
{
    ended = true;
    if (state == State::WaitForClose) { // no closing mark came: the tag stays
        const QString after = std::exchange(waiting, QString());
        out.put(std::exchange(held, QString()));
        state = State::Scan;
        base = waitingAt;
        feed(after);
    }
    if (state == State::Prefix || state == State::Number)
        out.put(std::exchange(held, QString()));
    state = State::Scan;
}

// A closing mark has come, or the text has ended, while the tag before the
// blank waited: the tag is decided, and the text after the blank read on.
qsizetype TagRewriter::resumeAfterWait(QStringView piece, qsizetype i)
{
    const qsizetype close = findMark(piece, i, u'}');
    if (close < 0) {
        waiting += piece.sliced(i);
        return piece.size();
    }
    closeAt = base + close;
    closeSearchedTo = closeAt + 1;
    const QString after = std::exchange(waiting, QString());
    tagStart = i;
    runStart = i;
    const qsizetype next = decide(piece, i, waitingNumber);
    if (state == State::Scan) { // named: the text after the blank is read as any other
        const qint64 pieceBase = base;
        base = waitingAt;
        feed(after);
        base = pieceBase;
        tagStart = i;
        runStart = i;
    }
    return next;
}

// The tag whose number ends at piece[i], with a closing mark known to come:
// named, or dropped up to its first closing mark.
[[gnu::always_inline]] inline qsizetype TagRewriter::decide(QStringView piece, qsizetype i,
                                                            qint32 number)
{
    const PaddedNames &names = people ? PaddedPeopleNames : PaddedMovieNames;
    const bool inTable = std::size_t(number) < names.count;
    std::array<char16_t, 11> decimal;
    const QStringView name = inTable
        ? QStringView(names.units[std::size_t(number)].data(), names.sizes[std::size_t(number)])
        : FieldNameView(number, people, decimal);
    if (name.isEmpty()) {
        putRun(piece, tagStart);
        ++tagsRemoved;
        held.clear();
        state = State::Skip;
        return i;
    }
    ++tagsNamed;
    // The prefix goes out with the run before it, in one copy, unless part
    // of it came in an earlier piece.
    if (held.isEmpty())
        putRun(piece, tagStart + ValueTagPrefixLength);
    else
        putHeld(piece, ValueTagPrefixLength);
    if (inTable)
        out.putShort(name.utf16(), name.size());
    else
        out.put(name);
    held.clear();
    state = State::Scan;
    runStart = i;
    return i;
}

// Whether a closing mark comes at piece[i] or later. Each stretch of text is
// searched once, however many tags ask.
[[gnu::always_inline]] inline Ahead TagRewriter::closingMarkFrom(QStringView piece, qsizetype i)
{
    const qint64 at = base + i;
    if (closeAt >= at)
        return Ahead::Yes;
    const qint64 from = std::max(at, closeSearchedTo);
    if (from < base + piece.size()) {
        const qsizetype close = findMark(piece, from - base, u'}');
        if (close >= 0) {
            closeAt = base + close;
            closeSearchedTo = closeAt + 1;
            return Ahead::Yes;
        }
        closeSearchedTo = base + piece.size();
    }
    return ended ? Ahead::No : oracle.closingMarkAhead();
}

// The undecided tag was none: its text goes on as it came, the part held
// from earlier pieces first, which is all of it that came before this piece.
void TagRewriter::release()
{
    out.put(held);
    held.clear();
    state = State::Scan;
}

// The piece's text up to `end` that has not gone out yet.
[[gnu::always_inline]] inline void TagRewriter::putRun(QStringView piece, qsizetype end)
{
    const qsizetype count = end - runStart;
    if (count <= 0)
        return;
    if (count <= TextOutput::ShortUnits && piece.size() - runStart >= TextOutput::ShortUnits)
        out.putShort(piece.utf16() + runStart, count);
    else
        out.put(piece.sliced(runStart, count));
    runStart = end;
}

// The first `count` characters of the undecided tag.
void TagRewriter::putHeld(QStringView piece, qsizetype count)
{
    const qsizetype fromHeld = std::min(count, held.size());
    out.put(QStringView(held).first(fromHeld));
    out.put(piece.sliced(tagStart, count - fromHeld));
}

namespace {

// A whole text in memory: its last closing mark tells what comes after any piece.
class TextOracle : public ClosingMarkOracle
{
public:
    explicit TextOracle(QStringView text) : lastClose(text.lastIndexOf(u'}')) {}
    Ahead closingMarkAhead() override { return lastClose >= fed ? Ahead::Yes : Ahead::No; }
    qsizetype fed = 0;

private:
    qsizetype lastClose;
};

class StringSink : public OutputSink
{
public:
    void write(QByteArrayView bytes) override
    {
        const qsizetype at = text.size();
        // Doubled when full: QString::resize grows to the size asked alone,
        // and names make the text longer than it came.
        if (text.capacity() < at + bytes.size() / 2)
            text.reserve(std::max(at + bytes.size() / 2, 2 * text.capacity()));
        text.resize(at + bytes.size() / 2);
        qFromLittleEndian<char16_t>(bytes.data(), bytes.size() / 2, text.data() + at);
    }
    QString text;
};

} // namespace

QString RewriteValueTagsInPieces(QStringView text, bool people, qsizetype pieceChars)
{
    StringSink sink;
    sink.text.reserve(text.size());
    TextOracle oracle(text);
    TextOutput out(sink, std::clamp(text.size(), qsizetype(64), OutputBufferUnits));
    TagRewriter rewriter(people, out, oracle);
    pieceChars = std::max(pieceChars, qsizetype(1));
    for (qsizetype at = 0; at < text.size(); at += pieceChars) {
        const QStringView piece = text.sliced(at, std::min(pieceChars, text.size() - at));
        oracle.fed = at + piece.size();
        rewriter.feed(piece);
    }
    rewriter.finish();
    out.flush();
    return std::move(sink.text);
}
