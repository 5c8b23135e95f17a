#pragma once
// The field names that the numbers of old templates stand for.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Field names of the two record kinds, indexed by the numbers that old
// templates use. An empty name marks a field that no longer exists.
// clang-format off: a table, aligned by hand
inline constexpr std::array<std::u16string_view, 70> MovieFieldNames = {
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

inline constexpr std::array<std::u16string_view, 18> PeopleFieldNames = {
    u"pid",        u"name",  u"transname",   u"altnames",   u"birthday", u"death",
    u"birthplace", u"url",   u"rating",      u"bio",        u"comment",  u"bookmark",
    u"",           u"genre", u"filmography", u"careertype", u"awards",   u"photo",
};
// clang-format on

// The field's name for a number of the chosen table, which may be empty;
// a number outside the table comes back as its own decimal form.
std::u16string FieldNameByNumber(std::int32_t number, bool people);

// The same without a new string: the table's entry, or the decimal form
// written into `decimal`.
std::u16string_view FieldNameView(std::int32_t number, bool people,
                                  std::array<char16_t, 11> &decimal);
