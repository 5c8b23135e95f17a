#pragma once
// The tags a conversion changes, noted as the rewriter streams: the line of
// each and its text before and after, in bounded memory.

#include "template_conversion.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TagChanges
{
public:
    // Past this many code units, a tag's text is cut and ends in "…".
    static constexpr std::size_t TextUnits = 120;

    explicit TagChanges(std::size_t most) : limit(most) {}

    // A piece of the joined text (breaks all CR LF) that the rewriter takes
    // next, and the end of its turn.
    void begin(std::u16string_view piece);
    void end();
    // Whether another change would be listed; a removed tag's text is still
    // being collected.
    bool wanted() const { return list.size() < limit; }
    // A change came after the list was full: no other matters.
    bool cut() const { return more; }
    // A tag whose number ends at the piece's `at`, `before` its text to
    // there; a removed one's text is completed up to its closing mark.
    void add(std::size_t at, std::u16string before, std::u16string after);

    // The first `limit` changes.
    std::vector<TagChange> take();

    // Appends to `text` no further than TextUnits, then "…" once.
    static void appendCut(std::u16string &text, std::u16string_view added);

private:
    void countTo(std::size_t at);
    void collect(std::size_t from);

    std::u16string_view piece;
    std::size_t counted = 0; // the piece's line breaks before this are in `line`
    std::int64_t line = 1;
    std::size_t limit;
    std::vector<TagChange> list;
    bool collecting = false; // the last change is a removed tag whose closing mark is ahead
    bool more = false;
};
