// By hand: the standard library has no quoting for a shell, and its rules
// here are few.
#include "shown_names.h"

#include "native_names.h"

#include <algorithm>

namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// How many units from `at` form one character, and whether it is shown as
// it is; a lone surrogate is a byte that is not UTF-8.
struct Character {
    std::size_t size;
    bool shown;
};

Character characterAt(std::u16string_view text, std::size_t at)
{
    const char16_t unit = text[at];
    if (isHighSurrogate(unit) && at + 1 < text.size() && isLowSurrogate(text[at + 1]))
        return {2, true};
    const bool control = unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
    return {1, !control && !isHighSurrogate(unit) && !isLowSurrogate(unit)};
}

// One character as $'...' holds it: the escapes a shell reads back as its bytes.
std::u16string escaped(char16_t unit)
{
    switch (unit) {
    case u'\a':
        return u"\\a";
    case u'\b':
        return u"\\b";
    case u'\t':
        return u"\\t";
    case u'\n':
        return u"\\n";
    case u'\v':
        return u"\\v";
    case u'\f':
        return u"\\f";
    case u'\r':
        return u"\\r";
    default:
        break;
    }
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    std::u16string out;
    for (const char c : NativeFileName(std::u16string_view(&unit, 1))) {
        const auto byte = static_cast<unsigned char>(c);
        out += u"\\x";
        out += Digits[byte >> 4];
        out += Digits[byte & 15];
    }
    return out;
}

void replaceAll(std::u16string &text, std::u16string_view from, std::u16string_view to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != text.npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

bool NeedsQuoting(std::u16string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Character character = characterAt(text, at);
        if (!character.shown)
            return true;
        at += character.size;
    }
    return false;
}

std::u16string QuotedName(std::u16string_view name)
{
    if (!NeedsQuoting(name))
        return std::u16string(name);
    std::u16string out;
    enum { Outside, Plain, Escapes } quotes = Outside;
    const auto enter = [&](decltype(quotes) wanted) {
        if (quotes == wanted)
            return;
        if (quotes != Outside)
            out += u'\'';
        if (wanted == Plain)
            out += u'\'';
        else if (wanted == Escapes)
            out += u"$'";
        quotes = wanted;
    };
    for (std::size_t at = 0; at < name.size();) {
        const Character character = characterAt(name, at);
        if (!character.shown) {
            enter(Escapes);
            out += escaped(name[at]);
        } else if (name[at] == u'\'') {
            enter(Outside);
            out += u"\\'";
        } else {
            enter(Plain);
            out += name.substr(at, character.size);
        }
        at += character.size;
    }
    enter(Outside);
    return out;
}

std::u16string SafeMessage(std::u16string_view message, std::vector<std::u16string> names)
{
    std::u16string text(message);
    // The longest first: a name may hold a shorter one.
    std::sort(names.begin(), names.end(),
              [](const std::u16string &a, const std::u16string &b) { return a.size() > b.size(); });
    for (const std::u16string &name : names) {
        if (!NeedsQuoting(name))
            continue;
        const std::u16string quoted = QuotedName(name);
        replaceAll(text, u'"' + name + u'"', quoted);
        replaceAll(text, u'\'' + name + u'\'', quoted);
        replaceAll(text, name, quoted);
    }
    if (!NeedsQuoting(text))
        return text;
    // What no name accounts for: each run escaped where it stands.
    std::u16string out;
    bool inEscapes = false;
    for (std::size_t at = 0; at < text.size();) {
        const Character character = characterAt(text, at);
        if (character.shown != !inEscapes) {
            out += inEscapes ? u"'" : u"$'";
            inEscapes = !inEscapes;
        }
        if (character.shown)
            out += text.substr(at, character.size);
        else
            out += escaped(text[at]);
        at += character.size;
    }
    if (inEscapes)
        out += u'\'';
    return out;
}
