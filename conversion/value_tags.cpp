#include "value_tags.h"

#include "field_names.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Whether a window of the prefix's length equals the prefix as Qt's
// case-insensitive comparison has it. By hand for ASCII, which folds to
// lower case alone, since Qt's folding costs far more than the rest of the
// rewriting; any other character is left to Qt.
bool isPrefix(QStringView window)
{
    for (qsizetype i = 0; i < ValueTagPrefixLength; ++i) {
        char16_t c = window[i].unicode();
        if (c >= 0x80)
            return window.compare(ValueTagPrefix, Qt::CaseInsensitive) == 0;
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        if (c != ValueTagPrefix[i])
            return false;
    }
    return true;
}

// The next prefix at or after `from`. Qt's case-insensitive search folds
// every character it passes; '{' has no case variants, so the plain
// (vectorised) search for it finds every candidate, and only the window
// behind one is compared without regard to case.
qsizetype findPrefix(QStringView text, qsizetype from)
{
    for (;; ++from) {
        from = text.indexOf(u'{', from);
        if (from < 0 || text.size() - from < ValueTagPrefixLength)
            return -1;
        if (isPrefix(text.sliced(from, ValueTagPrefixLength)))
            return from;
    }
}

// The first closing mark at or after a start that only ever moves forward,
// so that one pass over the text searches each stretch of it once. '}' has
// no case variants either.
class ClosingMarks
{
public:
    explicit ClosingMarks(QStringView inText) : text(inText) {}

    qsizetype from(qsizetype start)
    {
        if (found == NotSearched || (found >= 0 && found < start))
            found = text.indexOf(u'}', start);
        return found;
    }

private:
    static constexpr qsizetype NotSearched = -2;
    QStringView text;
    qsizetype found = NotSearched;
};

int digitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Whether a character can stand in a field number: a digit, a hexadecimal
// digit, a sign or a hexadecimal prefix.
bool isNumberCharacter(QChar c)
{
    return digitValue(c) >= 0 || c == u'x' || c == u'X' || c == u'$' || c == u'+' || c == u'-';
}

// FieldNameByNumber builds a new string on every call, and a template asks
// for the same few names again and again.
class FieldNames
{
public:
    explicit FieldNames(bool forPeople) : people(forPeople) {}

    const QString &byNumber(qint32 number)
    {
        if (std::size_t(number) >= known.size()) {
            other = FieldNameByNumber(number, people);
            return other;
        }
        std::optional<QString> &name = known[std::size_t(number)];
        if (!name)
            name = FieldNameByNumber(number, people);
        return *name;
    }

private:
    bool people;
    std::array<std::optional<QString>, MovieFieldNames.size()> known; // the larger table
    QString other;
};

// The rewritten text, copied in through a pointer: QString::append checks
// for aliasing and growth on every call, which costs more than copying the
// short piece between two tags.
class Output
{
public:
    explicit Output(qsizetype expected) : text(expected, Qt::Uninitialized) {}

    void append(QStringView piece)
    {
        if (used + piece.size() > text.size())
            text.resize(std::max(used + piece.size(), 2 * text.size()));
        std::copy(piece.begin(), piece.end(), text.data() + used);
        used += piece.size();
    }

    QString take()
    {
        text.truncate(used);
        return std::move(text);
    }

private:
    QString text;
    qsizetype used = 0;
};

} // namespace

qint32 FindTextNoCase(QStringView sub, QStringView text, qint32 start)
{
    if (start < 1 || sub.isEmpty() || start > text.size() - sub.size() + 1)
        return 0;
    const qsizetype found = text.indexOf(sub, start - 1, Qt::CaseInsensitive);
    return found < 0 ? 0 : qint32(found + 1);
}

// By hand: Qt's parsers know neither "$" nor a bare "x", nor hex taken as signed.
std::optional<qint32> ReadFieldNumber(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        text = text.sliced(1);

    int base = 10;
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X')) {
        base = 16;
        text = text.sliced(1);
    } else if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty())
        return std::nullopt;

    // Stops at the first digit that rules the number out, which keeps a scan
    // over a long run of digits from being repeated by the caller.
    quint64 value = 0;
    int significantHexDigits = 0;
    for (const QChar c : text) {
        const int digit = digitValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        if (base == 16 && (value != 0 || digit != 0) && ++significantHexDigits > 8)
            return std::nullopt;
        value = value * quint64(base) + quint64(digit);
        if (base == 10 && value > 2147483648u)
            return std::nullopt;
    }

    if (base == 10) {
        if (value > (negative ? 2147483648u : 2147483647u))
            return std::nullopt;
        return qint32(negative ? -qint64(value) : qint64(value));
    }
    const quint32 bits = negative ? 0u - quint32(value) : quint32(value);
    return qint32(bits); // all 32 bits count: "$FFFFFFFF" is -1
}

// One forward pass: the output is assembled as the tags are met, and every
// search starts where an earlier one left off, so that any text takes linear time.
QString RewriteValueTags(QStringView text, bool people)
{
    Output out(text.size());
    ClosingMarks closes(text);
    FieldNames names(people);
    qsizetype copied = 0; // text before this is already in out

    qsizetype pos = findPrefix(text, 0);
    while (pos >= 0) {
        const qsizetype start = pos + ValueTagPrefixLength;
        // The number runs to the first blank or closing mark, and only when a
        // closing mark comes at all. A character that no number holds rules
        // the tag out wherever those are, so the scan stops at the first one.
        qsizetype end = start;
        while (end < text.size() && isNumberCharacter(text[end]))
            ++end;
        qsizetype close = -1;
        if (end < text.size() && text[end] == u'}')
            close = end;
        else if (end < text.size() && text[end] == u' ')
            close = closes.from(end);

        qsizetype resume = start;
        const auto number = close >= 0 && end > start
            ? ReadFieldNumber(text.sliced(start, end - start))
            : std::nullopt;
        if (number && *number >= 0) {
            const QString &name = names.byNumber(*number);
            if (!name.isEmpty()) {
                out.append(text.sliced(copied, start - copied));
                out.append(name);
                copied = resume = end;
            } else { // the whole tag goes, up to its first closing mark
                out.append(text.sliced(copied, pos - copied));
                copied = resume = close + 1;
            }
        }
        pos = findPrefix(text, resume);
    }
    out.append(text.sliced(copied));
    return out.take();
}
