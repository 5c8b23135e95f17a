#pragma once
// Slow, literal models of the conversion, the tests' judge: every step is
// done exactly as the README's tables of what the conversion does with a
// file describe it, on one string.

#include "value_tag_prefix.h"

#include "test_support.h"

#ifndef _WIN32 // no ICU there: the decoding model is Linux's
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#endif

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The number forms read off one by one, the range by 64-bit arithmetic. (Not
// by std::regex: it recurses per character and overflows the stack on the
// long runs of zeros that the tests use.)
inline std::optional<std::int32_t> ModelReadFieldNumber(std::u16string_view text)
{
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    const auto isHexDigit = [&](char16_t c) {
        return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    const auto allOf = [](std::u16string_view digits, auto digit) {
        return !digits.empty() && std::all_of(digits.begin(), digits.end(), digit);
    };
    const auto withoutLeadingZeros = [](std::u16string_view digits) {
        while (digits.size() > 1 && digits.front() == u'0')
            digits.remove_prefix(1);
        return std::string(digits.begin(), digits.end()); // ASCII by now
    };
    const bool negative = text.starts_with(u'-');
    if (text.starts_with(u'+') || negative)
        text.remove_prefix(1);
    if (allOf(text, isDigit)) {
        const std::string digits = withoutLeadingZeros(text);
        if (digits.size() > 10)
            return std::nullopt;
        const std::int64_t value = (negative ? -1 : 1) * std::stoll(digits);
        if (value < -2147483648LL || value > 2147483647LL)
            return std::nullopt;
        return std::int32_t(value);
    }
    for (const std::u16string_view prefix : {u"$", u"x", u"X", u"0x", u"0X"}) {
        if (!text.starts_with(prefix) || !allOf(text.substr(prefix.size()), isHexDigit))
            continue;
        const std::string digits = withoutLeadingZeros(text.substr(prefix.size()));
        if (digits.size() > 8)
            return std::nullopt;
        auto bits = std::uint32_t(std::stoul(digits, nullptr, 16));
        if (negative)
            bits = 0u - bits;
        return std::int32_t(bits);
    }
    return std::nullopt;
}

// The README's tables of field names, copied here rather than taken from
// the library, so that a fault in the library's is seen.
// clang-format off: tables
inline constexpr std::u16string_view ModelMovieFields[] = {
    u"mid",        u"num",
    u"title",      u"origtitle",
    u"aka",        u"year",
    u"mpaa",       u"release",
    u"url",        u"imdbrating",
    u"rating",     u"orating",
    u"orname",     u"location",
    u"tagline",    u"description",
    u"comment",    u"dateadded",
    u"",           u"rip",
    u"length",     u"",
    u"resolution", u"framerate",
    u"videocodec", u"videobitrate",
    u"",           u"size",
    u"path",       u"type",
    u"count",      u"features",
    u"code",       u"viewed",
    u"viewdate",   u"wish",
    u"bookmark",   u"loan",
    u"",           u"",
    u"",           u"",
    u"",           u"",
    u"",           u"genre",
    u"country",    u"category",
    u"medialabel", u"",
    u"subs",       u"studio",
    u"tags",       u"actors",
    u"directors",  u"writers",
    u"composers",  u"producers",
    u"loanname",   u"loandate",
    u"loanperiod", u"email",
    u"links",      u"awards",
    u"poster",     u"screenshots",
    u"froncover",  u"cdcover",
    u"",           u"episodes",
};
inline constexpr std::u16string_view ModelPeopleFields[] = {
    u"pid",        u"name",  u"transname",   u"altnames",   u"birthday", u"death",
    u"birthplace", u"url",   u"rating",      u"bio",        u"comment",  u"bookmark",
    u"",           u"genre", u"filmography", u"careertype", u"awards",   u"photo",
};
// clang-format on

inline std::u16string ModelFieldName(std::int32_t number, bool people)
{
    using Names = std::span<const std::u16string_view>;
    const Names names = people ? Names(ModelPeopleFields) : Names(ModelMovieFields);
    if (std::size_t(number) < names.size())
        return std::u16string(names[std::size_t(number)]);
    const std::string decimal = std::to_string(number);
    return std::u16string(decimal.begin(), decimal.end());
}

// 1-based position of the first match of the ASCII text `sub` at or after
// start, 0 if none, ASCII letters matching in either case: no character
// beyond ASCII folds to a letter of the tag's prefix (value_tags_test).
inline std::int32_t ModelFindNoCase(std::u16string_view sub, std::u16string_view text,
                                    std::int32_t start)
{
    const auto lower
        = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (auto at = std::size_t(start - 1); at + sub.size() <= text.size(); ++at) {
        if (std::equal(sub.begin(), sub.end(), text.begin() + std::ptrdiff_t(at),
                       [&](char16_t a, char16_t b) { return lower(a) == lower(b); }))
            return std::int32_t(at + 1);
    }
    return 0;
}

// Deletes and inserts inside the one string, with searches that run to the
// end of the text: quadratic, and a direct reading of the steps.
inline std::u16string ModelRewriteValueTags(std::u16string text, bool people)
{
    const auto L = std::int32_t(ValueTagPrefixLength);
    const auto at = [](std::int32_t position) { return std::size_t(position - 1); };
    std::int32_t pos = ModelFindNoCase(ValueTagPrefix, text, 1);
    while (pos > 0) {
        const std::int32_t start = pos + L;
        const std::int32_t blank = ModelFindNoCase(u" ", text, start);
        std::int32_t close = ModelFindNoCase(u"}", text, start);
        const std::int32_t end = (1 <= blank && blank <= close) ? blank : close;
        const std::u16string numberText
            = end > start ? text.substr(at(start), std::size_t(end - start)) : std::u16string();
        std::int32_t resume = start;
        const std::optional<std::int32_t> number = ModelReadFieldNumber(numberText);
        if (number && *number >= 0) {
            text.erase(at(start), std::size_t(end - start));
            const std::u16string name = ModelFieldName(*number, people);
            if (!name.empty()) {
                text.insert(at(start), name);
            } else {
                close = ModelFindNoCase(u"}", text, start);
                text.erase(at(start - L), std::size_t(close - (start - L) + 1));
                resume = start - L;
            }
        }
        pos = ModelFindNoCase(ValueTagPrefix, text, resume);
    }
    return text;
}

// Lines split at CR LF, CR or LF, each then ended by CR LF: the steps as
// the README gives them.
inline std::u16string ModelJoinLines(std::u16string_view text)
{
    std::vector<std::u16string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    if (lines.back().empty())
        lines.pop_back(); // a break at the end starts no further line
    std::u16string joined;
    for (const std::u16string &line : lines)
        joined += line + u"\r\n";
    return joined;
}

// A file whose text holds a NUL character is not a template and is refused,
// as one with invalid UTF-8 is: whichever comes first sets its offset, the
// other stays -1.
struct ModelDecoded {
    std::u16string text;
    std::int64_t invalidAt = -1; // the offset of the first invalid UTF-8 byte, if any
    std::int64_t nulAt = -1; // the offset of the first NUL character's bytes, if any
    bool refused() const { return invalidAt >= 0 || nulAt >= 0; }
};

#ifndef _WIN32
// A file's text as ICU converts the whole of it at once: by the mark, UTF-16
// unit by unit, UTF-8 stopping at the first ill-formed sequence, else the
// code page with an unassigned byte kept as the character of its number and
// the control codes that ICU's table for 932 moves put back.
// Text without a mark that is UTF-8 throughout and goes beyond ASCII, which
// is read as UTF-8 too.
inline bool ModelMarklessUtf8(std::string_view bytes)
{
    UErrorCode valid = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), int32_t(bytes.size()), &valid);
    return (U_SUCCESS(valid) || valid == U_BUFFER_OVERFLOW_ERROR)
        && std::any_of(bytes.begin(), bytes.end(), [](char c) { return c & 0x80; });
}

inline ModelDecoded ModelDecodeTemplateBytes(std::string_view bytes, const std::string &codePage)
{
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        std::u16string text;
        const bool little = bytes[0] == '\xFF';
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
            const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
            text += char16_t(hi << 8 | lo);
        }
        const std::size_t nul = text.find(u'\0');
        return {text, -1, nul == std::u16string::npos ? -1 : std::int64_t(2 + 2 * nul)};
    }
    const bool marked = bytes.starts_with("\xEF\xBB\xBF");
    const bool utf8 = marked || ModelMarklessUtf8(bytes);
    const std::string_view body = marked ? bytes.substr(3) : bytes;
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(utf8 ? "UTF-8" : codePage.c_str(), &status);
    const auto keepUnassigned
        = [](const void *, UConverterToUnicodeArgs *args, const char *in, int32_t length,
             UConverterCallbackReason reason, UErrorCode *error) {
              if (reason > UCNV_IRREGULAR)
                  return;
              *error = U_ZERO_ERROR;
              for (int32_t i = 0; i < length && U_SUCCESS(*error); ++i) {
                  const UChar same = static_cast<unsigned char>(in[i]);
                  ucnv_cbToUWriteUChars(args, &same, 1, 0, error);
              }
          };
    ucnv_setToUCallBack(converter,
                        utf8 ? UCNV_TO_U_CALLBACK_STOP
                             : static_cast<UConverterToUCallback>(keepUnassigned),
                        nullptr, nullptr, nullptr, &status);
    std::u16string text(body.size(), u'\0');
    std::vector<int32_t> from(body.size()); // each unit's first byte
    const char *source = body.data();
    UChar *target = text.data();
    ucnv_toUnicode(converter, &target, target + text.size(), &source, source + body.size(),
                   from.data(), true, &status);
    text.resize(std::size_t(target - text.data()));
    ModelDecoded decoded{text};
    if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) {
        decoded.nulAt = std::int64_t(bytes.size() - body.size()) + from[nul];
        status = U_ZERO_ERROR; // before any invalid byte, which ICU stops at
    }
    if (U_FAILURE(status)) {
        char invalid[32];
        int8_t invalidLength = sizeof invalid;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(converter, invalid, &invalidLength, &ignored);
        decoded.invalidAt
            = std::int64_t(bytes.size() - body.size()) + (source - body.data()) - invalidLength;
    }
    ucnv_close(converter);
    if (!utf8 && codePage == "windows-932") {
        for (char16_t &c : decoded.text)
            c = c == u'\x1C' ? u'\x1A' : c == u'\x7F' ? u'\x1C' : c == u'\x1A' ? u'\x7F' : c;
    }
    return decoded;
}
#endif

// Text as the files of other encodings hold it: UTF-8, with U+FFFD for a
// lone surrogate, which UTF-8 cannot hold.
inline std::string Utf8Bytes(std::u16string_view text)
{
    std::string bytes(text.size() * 3, '\0');
#ifdef _WIN32
    const int length = text.empty()
        ? 0
        : WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t *>(text.data()),
                              int(text.size()), bytes.data(), int(bytes.size()), nullptr, nullptr);
    bytes.resize(std::size_t(length));
#else
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(bytes.data(), int32_t(bytes.size()), &length, text.data(),
                       int32_t(text.size()), 0xFFFD, nullptr, &status);
    bytes.resize(U_SUCCESS(status) ? std::size_t(length) : 0);
#endif
    return bytes;
}

// Latin-1, with "?" for every character beyond it.
inline std::string Latin1Bytes(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t c : text)
        bytes += c <= 0xFF ? char(c) : '?';
    return bytes;
}
