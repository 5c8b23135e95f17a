// Changes noted by position: lines are counted only up to each tag, and
// once the list is full nothing more is read.
#include "rewrite/tag_changes.h"

#include <algorithm>

void TagChanges::appendCut(std::u16string &text, std::u16string_view added)
{
    if (text.size() > TextUnits)
        return; // cut already
    if (added.size() <= TextUnits - text.size()) {
        text += added;
        return;
    }
    std::u16string_view kept = added.substr(0, TextUnits - text.size());
    if (!kept.empty() && kept.back() >= 0xD800 && kept.back() <= 0xDBFF)
        kept.remove_suffix(1); // not half a pair
    text += kept;
    text += u'…';
}

void TagChanges::begin(std::u16string_view next)
{
    piece = next;
    counted = 0;
    if (collecting)
        collect(0);
}

void TagChanges::end()
{
    if (wanted())
        countTo(piece.size());
    counted = 0;
}

void TagChanges::countTo(std::size_t at)
{
    line += std::count(piece.begin() + std::ptrdiff_t(counted), piece.begin() + std::ptrdiff_t(at),
                       u'\n');
    counted = at;
}

void TagChanges::add(std::size_t at, std::u16string before, std::u16string after)
{
    if (!wanted()) {
        more = true;
        return;
    }
    // The tag's text up to its number's end holds no line break: its line
    // is the line at `at`.
    countTo(at);
    const bool removed = after.empty();
    list.push_back({line, std::move(before), std::move(after)});
    if (removed)
        collect(at);
}

// The removed tag's text runs to the first closing mark, as the rewriter
// drops it.
void TagChanges::collect(std::size_t from)
{
    const std::size_t close = piece.find(u'}', from);
    collecting = close == piece.npos;
    appendCut(list.back().before, piece.substr(from, collecting ? piece.npos : close + 1 - from));
}

std::vector<TagChange> TagChanges::take()
{
    return std::move(list);
}
