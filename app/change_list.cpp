// The rows and the note that both windows and ptm-convert show.
#include "change_list.h"

#include <string_view>

namespace {

std::u16string Number(std::int64_t n)
{
    // The digits and the minus sign are ASCII, so widening them one char at a time gives correct
    // UTF-16.
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

// One line of a table cell: the text's line breaks (CR LF once joined) and
// control characters would otherwise break or garble it.
std::u16string Shown(std::u16string_view text)
{
    std::u16string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        // The pair becomes one pilcrow and the extra step skips the LF, so "a\r\nb" shows as
        // "a¶b". A CR or LF on its own falls to the next branch and shows as U+FFFD.
        if (unit == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') {
            shown += u'¶';
            ++at;
        } else if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            shown += u'\uFFFD';
        } else {
            shown += unit;
        }
    }
    return shown;
}

std::u16string EncodingName(const std::string &encoding)
{
    // Widening char by char is right for ASCII names only.
    return encoding == "UTF-16LE" ? u"UTF-16 little-endian"
                                  : std::u16string(encoding.begin(), encoding.end());
}

} // namespace

ChangeList ListChanges(const ConversionSummary &summary)
{
    ChangeList list;
    // An empty replacement means that the tag goes; words in the cell keep it from looking like a
    // missing value.
    for (const TagChange &change : summary.changes)
        list.rows.push_back({Number(change.line), Shown(change.before),
                             change.after.empty() ? u"(removed)" : Shown(change.after)});
    std::u16string &note = list.note;
    // When there are changes and all are listed, neither branch runs and the note starts with the
    // line breaks. Each sentence but the last ends in a space, because the next is appended
    // directly.
    if (summary.changes.empty())
        note = u"No tag is renamed or removed. ";
    else if (summary.moreChanges)
        note = u"Only the first " + Number(std::int64_t(ListedChanges))
            + u" changes are listed; there are more. ";
    const std::int64_t breaks = summary.lineBreaksChanged;
    note += breaks == 0 ? u"Line breaks stay as they are. "
        : breaks == 1   ? u"1 line break becomes CR LF. "
                        : Number(breaks) + u" line breaks become CR LF. ";
    note += summary.encoding == "UTF-16LE" ? u"The encoding stays UTF-16 little-endian."
                                           : u"The encoding changes from "
            + EncodingName(summary.encoding) + u" to UTF-16 little-endian.";
    return list;
}
