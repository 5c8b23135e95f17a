// The tag rewriter: one pass over each piece, states carried between pieces.
#include "rewrite/tag_rewriter.h"

#include "field_names.h"
#include "value_tag_prefix.h"

#include "rewrite/case_folding.h"
#include "system/simd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// Parts of a piece by position, unchecked: the rewriter's positions are
// within the piece by construction, and substr's check costs on every run.
std::u16string_view slice(std::u16string_view text, std::ptrdiff_t from, std::ptrdiff_t count)
{
    return std::u16string_view(text.data() + from, std::size_t(count));
}

std::u16string_view sliceFrom(std::u16string_view text, std::ptrdiff_t from)
{
    return slice(text, from, std::ptrdiff_t(text.size()) - from);
}

// Whether a character matches the prefix's character at `k`, its case
// folded as FindTextNoCase folds it. ASCII folds to lower case alone, and by
// hand, since the general folding costs far more than the rest of the rewriting.
bool isPrefixCharacter(char16_t u, std::ptrdiff_t k)
{
    const char16_t expected = ValueTagPrefix[std::size_t(k)];
    if (u >= 0x80)
        return FoldCase(u) == expected;
    if (u >= u'A' && u <= u'Z')
        u += u'a' - u'A';
    return u == expected;
}

// The first `mark` at or after `from`, or -1. By hand: the library's find
// costs more in its dispatch than in its search over the twenty or so
// characters between two tags of a dense template.
std::ptrdiff_t findMark(std::u16string_view text, std::ptrdiff_t from, char16_t mark)
{
    const char16_t *units = text.data();
    const auto n = std::ptrdiff_t(text.size());
#ifdef TPL_SSE2
    const bool vectors = UseVectorPaths();
    const __m128i wanted = _mm_set1_epi16(short(mark));
    for (; vectors && from + 8 <= n; from += 8) {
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
        return std::uint64_t(a) | std::uint64_t(b) << 16 | std::uint64_t(c) << 32
            | std::uint64_t(d) << 48;
    };
    if constexpr (std::endian::native == std::endian::big)
        return false; // the units' order in a word differs; the slow path serves
    std::uint64_t first, second;
    std::memcpy(&first, at, 8);
    std::memcpy(&second, at + 4, 8);
    return (first | units(0, 0, 0x20, 0x20)) == units(u'{', u'%', u'v', u'a')
        && (second | units(0x20, 0x20, 0x20, 0)) == units(u'l', u'u', u'e', u'=');
}

// The field names, each padded to the length that TextOutput::putShort copies.
struct PaddedNames {
    std::array<std::array<char16_t, TextOutput::ShortUnits>, 70> units{};
    std::array<std::ptrdiff_t, 70> sizes{};
    std::size_t count = 0;
};
template <std::size_t Count>
constexpr PaddedNames Padded(const std::array<std::u16string_view, Count> &names)
{
    static_assert(Count <= 70);
    PaddedNames padded;
    padded.count = Count;
    for (std::size_t i = 0; i < Count; ++i) {
        padded.sizes[i] = std::ptrdiff_t(names[i].size());
        for (std::size_t k = 0; k < names[i].size(); ++k)
            padded.units[i][k] = names[i][k];
    }
    return padded;
}
constexpr PaddedNames PaddedMovieNames = Padded(MovieFieldNames);
constexpr PaddedNames PaddedPeopleNames = Padded(PeopleFieldNames);

} // namespace

void HeldTag::append(std::u16string_view text)
{
    // Counting pays only for long runs; a short one stays text, so that a
    // hexadecimal prefix after a zero ("0x") keeps its place before the run.
    constexpr std::int64_t Counted = 64;
    for (const char16_t c : text) {
        if (c == u'0' && tail.empty()) {
            ++zeros;
            continue;
        }
        if (zeros > 0 && zeros < Counted && tail.empty()) {
            head.append(std::size_t(zeros), u'0');
            zeros = 0;
        }
        (zeros > 0 ? tail : head) += c;
    }
}

void HeldTag::putTo(TextOutput &out) const
{
    static constexpr std::array<char16_t, 1024> Zeros = [] {
        std::array<char16_t, 1024> units{};
        units.fill(u'0');
        return units;
    }();
    out.put(head);
    for (std::int64_t left = zeros; left > 0;) {
        const std::int64_t count = std::min<std::int64_t>(left, std::int64_t(Zeros.size()));
        out.put(std::u16string_view(Zeros.data(), std::size_t(count)));
        left -= count;
    }
    out.put(tail);
}

void HeldTag::appendTo(std::u16string &text) const
{
    TagChanges::appendCut(text, head);
    TagChanges::appendCut(
        text,
        std::u16string(std::size_t(std::min<std::int64_t>(zeros, TagChanges::TextUnits + 1)),
                       u'0'));
    TagChanges::appendCut(text, tail);
}

void HeldTag::clear()
{
    head.clear();
    zeros = 0;
    tail.clear();
}

TagRewriter::TagRewriter(bool forPeople, TextOutput &output, ClosingMarkOracle &ahead,
                         TagChanges *noted)
    : out(output), oracle(ahead), changes(noted), people(forPeople)
{}

TagRewriter::~TagRewriter() = default;

// One loop over the piece, through the states in the order a tag meets
// them; only a tag cut by the piece's end leaves its state for the next one.
void TagRewriter::feed(std::u16string_view piece)
{
    if (changes != nullptr) [[unlikely]]
        changes->begin(piece);
    tagStart = 0;
    runStart = 0;
    const auto n = std::ptrdiff_t(piece.size());
    std::ptrdiff_t i = 0;
    while (i < n) {
        switch (state) {
        case State::Scan:
            i = scan(piece, i);
            if (state != State::Prefix)
                break;
            [[fallthrough]];
        case State::Prefix:
            i = matchPrefix(piece, i);
            if (state != State::Number)
                break;
            [[fallthrough]];
        case State::Number:
            i = readNumber(piece, i);
            break;
        case State::Skip:
            i = skip(piece, i);
            break;
        }
    }
    if (state == State::Scan) {
        putRun(piece, n);
    } else if (state == State::Prefix || state == State::Number) {
        putRun(piece, tagStart);
        held.append(sliceFrom(piece, tagStart));
    }
    base += n;
    if (changes != nullptr) [[unlikely]]
        changes->end();
}

// Each state's step takes the piece from `i` and gives where the next one
// goes on. Inlined by force, as the loop was one function before.
[[gnu::always_inline]] inline std::ptrdiff_t TagRewriter::scan(std::u16string_view piece,
                                                               std::ptrdiff_t i)
{
    // '{' has no case variants, so the plain (vectorised) search
    // finds every candidate.
    const std::ptrdiff_t open = findMark(piece, i, u'{');
    if (open < 0)
        return std::ptrdiff_t(piece.size());
    tagStart = open;
    if (const std::ptrdiff_t next = wholeTag(piece, open); next >= 0)
        return next;
    state = State::Prefix;
    if (open + ValueTagPrefixLength <= std::ptrdiff_t(piece.size())
        && isAsciiPrefix(piece.data() + open)) {
        matched = ValueTagPrefixLength;
        return open + ValueTagPrefixLength;
    }
    matched = 1;
    return open + 1;
}

[[gnu::always_inline]] inline std::ptrdiff_t TagRewriter::matchPrefix(std::u16string_view piece,
                                                                      std::ptrdiff_t i)
{
    const auto n = std::ptrdiff_t(piece.size());
    for (; i < n && matched < ValueTagPrefixLength; ++i, ++matched) {
        // A mismatch leaves only prefix characters behind, which
        // hold no '{': the search goes on at the mismatch.
        if (!isPrefixCharacter(piece[std::size_t(i)], matched))
            break;
    }
    if (matched < ValueTagPrefixLength) {
        if (i < n)
            release();
        return i;
    }
    reader = FieldNumberReader();
    state = State::Number;
    return i;
}

[[gnu::always_inline]] inline std::ptrdiff_t TagRewriter::readNumber(std::u16string_view piece,
                                                                     std::ptrdiff_t i)
{
    // The number runs to the first blank or closing mark, and counts
    // only when a closing mark comes at all. Number characters hold
    // no '{', so a number ruled out is searched on from where it failed.
    const auto n = std::ptrdiff_t(piece.size());
    while (i < n && IsNumberCharacter(piece[std::size_t(i)]) && reader.add(piece[std::size_t(i)]))
        ++i;
    if (i == n)
        return i;
    const char16_t after = piece[std::size_t(i)];
    const std::optional<std::int32_t> number = reader.value();
    if (!number || *number < 0 || (after != u'}' && after != u' ')
        || (after == u' ' && !closingMarkFrom(piece, i))) {
        release();
        return i;
    }
    return decide(piece, i, *number);
}

[[gnu::always_inline]] inline std::ptrdiff_t TagRewriter::skip(std::u16string_view piece,
                                                               std::ptrdiff_t i)
{
    const std::ptrdiff_t close = findMark(piece, i, u'}');
    if (close < 0)
        return std::ptrdiff_t(piece.size());
    state = State::Scan;
    runStart = close + 1;
    return close + 1;
}

// The common tag, whole in the piece: the prefix in ASCII letters, up to
// nine decimal or eight hexadecimal digits, then a closing mark, or a blank
// with one known to follow. Decided at once, as the states would decide it;
// -1 leaves any other text to the states. This and the helpers it calls for
// every tag are inlined by force: the calls cost a tenth of the rewriting.
[[gnu::always_inline]] inline std::ptrdiff_t TagRewriter::wholeTag(std::u16string_view piece,
                                                                   std::ptrdiff_t open)
{
    const char16_t *units = piece.data();
    const auto n = std::ptrdiff_t(piece.size());
    std::ptrdiff_t at = open + ValueTagPrefixLength;
    if (at >= n || !isAsciiPrefix(units + open))
        return -1;
    const bool hex = units[at] == u'$' || ((units[at] | 0x20) == u'x')
        || (units[at] == u'0' && at + 1 < n && (units[at + 1] | 0x20) == u'x');
    if (hex)
        at += units[at] == u'0' ? 2 : 1;
    const std::ptrdiff_t digitsStart = at;
    const std::ptrdiff_t digitsEnd = std::min(n, at + (hex ? 8 : 9));
    std::uint32_t value = 0;
    for (; at < digitsEnd; ++at) {
        const char16_t c = units[at];
        const int digit = c < 128 ? value_tags_detail::DigitValues[c] : -1;
        if (digit < 0 || (!hex && digit > 9))
            break;
        value = value * (hex ? 16 : 10) + std::uint32_t(digit);
    }
    if (at == digitsStart || at == n || (units[at] != u'}' && units[at] != u' '))
        return -1;
    const auto number = std::int32_t(value); // eight hexadecimal digits take all 32 bits
    if (number < 0)
        return at; // no field: the text goes on as it is
    if (units[at] == u' ' && !closingMarkFrom(piece, at))
        return at;
    const std::ptrdiff_t next = decide(piece, at, number);
    if (state == State::Skip && units[at] == u'}') { // removed, and closed at once
        state = State::Scan;
        runStart = at + 1;
        return at + 1;
    }
    return next;
}

void TagRewriter::finish()
{
    if (state == State::Prefix || state == State::Number) {
        held.putTo(out);
        held.clear();
    }
    state = State::Scan;
}

// The tag whose number ends at piece[i], with a closing mark known to come:
// named, or dropped up to its first closing mark.
[[gnu::always_inline]] inline std::ptrdiff_t
TagRewriter::decide(std::u16string_view piece, std::ptrdiff_t i, std::int32_t number)
{
    const PaddedNames &names = people ? PaddedPeopleNames : PaddedMovieNames;
    const bool inTable = std::size_t(number) < names.count;
    std::array<char16_t, 11> decimal;
    const std::u16string_view name = inTable
        ? std::u16string_view(names.units[std::size_t(number)].data(),
                              std::size_t(names.sizes[std::size_t(number)]))
        : FieldNameView(number, people, decimal);
    if (changes != nullptr) [[unlikely]]
        note(piece, i, name);
    if (name.empty()) {
        putRun(piece, tagStart);
        ++tagsRemoved;
        held.clear();
        state = State::Skip;
        return i;
    }
    ++tagsNamed;
    // The prefix goes out with the run before it, in one copy, unless part
    // of it came in an earlier piece.
    if (held.empty())
        putRun(piece, tagStart + ValueTagPrefixLength);
    else
        putHeld(piece, ValueTagPrefixLength);
    if (inTable)
        out.putShort(name.data(), std::ptrdiff_t(name.size()));
    else
        out.put(name);
    held.clear();
    state = State::Scan;
    runStart = i;
    return i;
}

// The tag that `decide` is about to rename to `name`, or remove when it is
// empty; its text is what the held text and the piece hold up to `i`.
void TagRewriter::note(std::u16string_view piece, std::ptrdiff_t i, std::u16string_view name)
{
    if (changes->cut())
        return;
    std::u16string before;
    held.appendTo(before);
    TagChanges::appendCut(before, slice(piece, tagStart, i - tagStart));
    std::u16string after;
    if (!name.empty()) {
        // The prefix as it was written, which the rewriter keeps.
        after = before.substr(0, std::size_t(ValueTagPrefixLength));
        after += name;
        if (piece[std::size_t(i)] == u'}') {
            TagChanges::appendCut(before, u"}");
            after += u'}';
        }
        if (before == after)
            return; // a number beyond the table, in its own decimal form
    }
    changes->add(std::size_t(i), std::move(before), std::move(after));
}

// Whether a closing mark comes at piece[i] or later. Each stretch of text is
// searched once, however many tags ask.
[[gnu::always_inline]] inline bool TagRewriter::closingMarkFrom(std::u16string_view piece,
                                                                std::ptrdiff_t i)
{
    const std::int64_t at = base + i;
    if (closeAt >= at)
        return true;
    const std::int64_t from = std::max(at, closeSearchedTo);
    const std::int64_t pieceEnd = base + std::int64_t(piece.size());
    if (from < pieceEnd) {
        const std::ptrdiff_t close = findMark(piece, std::ptrdiff_t(from - base), u'}');
        if (close >= 0) {
            closeAt = base + close;
            closeSearchedTo = closeAt + 1;
            return true;
        }
        closeSearchedTo = pieceEnd;
    }
    return oracle.closingMarkAhead();
}

// The undecided tag was none: its text goes on as it came, the part held
// from earlier pieces first, which is all of it that came before this piece.
void TagRewriter::release()
{
    held.putTo(out);
    held.clear();
    state = State::Scan;
}

// The piece's text up to `end` that has not gone out yet.
[[gnu::always_inline]] inline void TagRewriter::putRun(std::u16string_view piece,
                                                       std::ptrdiff_t end)
{
    const std::ptrdiff_t count = end - runStart;
    if (count <= 0)
        return;
    if (count <= TextOutput::ShortUnits
        && std::ptrdiff_t(piece.size()) - runStart >= TextOutput::ShortUnits)
        out.putShort(piece.data() + runStart, count);
    else
        out.put(slice(piece, runStart, count));
    runStart = end;
}

// The first `count` characters of the undecided tag.
void TagRewriter::putHeld(std::u16string_view piece, std::ptrdiff_t count)
{
    const std::ptrdiff_t fromHeld = std::min(count, std::ptrdiff_t(held.size()));
    out.put(held.start().substr(0, std::size_t(fromHeld)));
    out.put(slice(piece, tagStart, count - fromHeld));
}
