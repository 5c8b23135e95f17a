#pragma once
// What "Show changes" lists for a file, and ptm-convert --diff prints: each
// tag the conversion would rename or remove, and whether the line breaks or
// the encoding change. Made by a check, which writes nothing.

#include "template_conversion.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

struct ChangeRow {
    std::u16string line, before, after;
};

struct ChangeList {
    std::vector<ChangeRow> rows;
    // Sentences under the rows: the line breaks, the encoding, a list cut short.
    std::u16string note;
};

// So many changes at most are listed; a file with more says so.
inline constexpr std::size_t ListedChanges = 1000;

// The options of the check that lists them.
inline ConversionOptions ChangeCheck(bool people)
{
    return {.people = people, .checkOnly = true, .listChanges = ListedChanges};
}

// The list that such a check's summary makes; a line break in a tag's text
// shows as "¶", another control character as U+FFFD.
ChangeList ListChanges(const ConversionSummary &summary);
