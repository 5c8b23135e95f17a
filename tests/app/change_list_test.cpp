// The rows and the note that "Show changes" and ptm-convert --diff show.
#include "change_list.h"

#include <gtest/gtest.h>

namespace {

// Checks what ListChanges makes of a ConversionSummary: rows of text and one note. Each case pairs
// a summary with the expected result, the parameterized test compares the two, and the suite at
// the end supplies the cases. A row is flattened to one string, so a single comparison covers the
// number, order and text of the rows.
struct Listing {
    const char *name;
    ConversionSummary summary;
    std::vector<std::u16string> rows; // "line|before|after"
    std::u16string note;
};

class ListChangesTest : public testing::TestWithParam<Listing>
{};

TEST_P(ListChangesTest, RowsAndNote)
{
    const Listing &c = GetParam();
    const ChangeList list = ListChanges(c.summary);
    std::vector<std::u16string> rows;
    for (const ChangeRow &row : list.rows)
        rows.push_back(row.line + u"|" + row.before + u"|" + row.after);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(list.note, c.note);
}

// Sets just the fields the cases vary; any others keep their defaults.
ConversionSummary Summary(std::string encoding, std::int64_t breaks,
                          std::vector<TagChange> changes = {}, bool more = false)
{
    ConversionSummary summary;
    summary.encoding = std::move(encoding);
    summary.lineBreaksChanged = breaks;
    summary.changes = std::move(changes);
    summary.moreChanges = more;
    return summary;
}

// An empty replacement shows as "(removed)"; within a tag, CR LF becomes one ¶ and the control
// character 1B becomes U+FFFD. The cut list holds a single row, yet its note says 1000: the flag
// brings that sentence, not the row count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListChangesTest,
    testing::Values(
        Listing{
            "RenamedAndRemoved",
            Summary("windows-1252", 3,
                    {{1, u"{%value=2}", u"{%value=title}"}, {12, u"{%value=18 a\r\nb\x1B}", u""}}),
            {u"1|{%value=2}|{%value=title}", u"12|{%value=18 a¶b\uFFFD}|(removed)"},
            u"3 line breaks become CR LF. The encoding changes from windows-1252 to UTF-16 "
            u"little-endian."},
        Listing{"NothingChanges",
                Summary("UTF-16LE", 0),
                {},
                u"No tag is renamed or removed. Line breaks stay as they are. The encoding stays "
                u"UTF-16 little-endian."},
        Listing{"OneBreakAndACutList",
                Summary("UTF-16BE", 1, {{2, u"{%value=3}", u"{%value=origtitle}"}}, true),
                {u"2|{%value=3}|{%value=origtitle}"},
                u"Only the first 1000 changes are listed; there are more. 1 line break becomes CR "
                u"LF. The encoding changes from UTF-16BE to UTF-16 little-endian."}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
