#pragma once
// Value tags rewritten as the text streams through.

#include "rewrite/closing_mark_oracle.h"
#include "rewrite/field_number_reader.h"
#include "rewrite/tag_changes.h"
#include "rewrite/text_output.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The undecided tag's text from earlier pieces. A run of zeros is counted,
// not held: leading zeros are all that can keep a tag open for long, and a
// tag left open by millions of them must not cost their memory.
class HeldTag
{
public:
    void append(std::u16string_view text);
    bool empty() const { return head.empty() && zeros == 0; }
    std::size_t size() const { return head.size() + std::size_t(zeros) + tail.size(); }
    // The text before any counted zeros; the prefix is there whole, as it
    // holds no zero.
    std::u16string_view start() const { return head; }
    void putTo(TextOutput &out) const;
    void appendTo(std::u16string &text) const; // cut as TagChanges cuts
    void clear();

private:
    std::u16string head;
    std::int64_t zeros = 0; // after head
    std::u16string tail; // after the zeros: a few significant digits at most
};

// Rewrites the value tags of a text that arrives in pieces (RewriteValueTags
// is this rewriter over a whole text): an undecided tag is carried into the
// next piece with its parsing state, so that nothing is read twice. Text goes
// out in runs as long as nothing in it changes: a kept tag costs no copy of
// its own.
class TagRewriter
{
public:
    // With `changes`, each tag whose text changes is noted there too.
    TagRewriter(bool people, TextOutput &out, ClosingMarkOracle &oracle,
                TagChanges *changes = nullptr);
    ~TagRewriter();
    void feed(std::u16string_view piece);
    void finish();
    std::int64_t named() const { return tagsNamed; }
    std::int64_t removed() const { return tagsRemoved; }

private:
    enum class State : std::uint8_t { Scan, Prefix, Number, Skip };
    std::ptrdiff_t scan(std::u16string_view piece, std::ptrdiff_t i);
    std::ptrdiff_t matchPrefix(std::u16string_view piece, std::ptrdiff_t i);
    std::ptrdiff_t readNumber(std::u16string_view piece, std::ptrdiff_t i);
    std::ptrdiff_t skip(std::u16string_view piece, std::ptrdiff_t i);
    std::ptrdiff_t wholeTag(std::u16string_view piece, std::ptrdiff_t open);
    std::ptrdiff_t decide(std::u16string_view piece, std::ptrdiff_t i, std::int32_t number);
    bool closingMarkFrom(std::u16string_view piece, std::ptrdiff_t i);
    void release();
    void putRun(std::u16string_view piece, std::ptrdiff_t end);
    void putHeld(std::u16string_view piece, std::ptrdiff_t count);
    void note(std::u16string_view piece, std::ptrdiff_t i, std::u16string_view name);

    // Largest first, so that the members pack without gaps.
    TextOutput &out;
    ClosingMarkOracle &oracle;
    TagChanges *changes;
    HeldTag held;
    std::ptrdiff_t matched = 0; // prefix characters matched so far
    std::ptrdiff_t tagStart = 0; // where the undecided tag's text goes on in this piece
    std::ptrdiff_t runStart = 0; // the piece's first character not yet put out
    std::int64_t base = 0; // the place of the piece's first character in the stream
    std::int64_t closeAt = -1; // a closing mark found ahead
    std::int64_t closeSearchedTo = 0; // no other closing mark before this, from closeAt on
    std::int64_t tagsNamed = 0;
    std::int64_t tagsRemoved = 0;
    FieldNumberReader reader; // the number after the prefix
    State state = State::Scan;
    bool people;
};
