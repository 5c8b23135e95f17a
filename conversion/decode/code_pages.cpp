// The ANSI code page that a locale's language and country pick.
#include "decode/code_pages.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct LanguageCodePage {
    std::string_view language;
    int codePage;
};

// clang-format off: a table, aligned by hand
constexpr LanguageCodePage AnsiCodePages[] = {
    {"th", 874},  {"ja", 932},  {"zh", 936},  {"ko", 949},  {"cs", 1250}, {"hu", 1250},
    {"pl", 1250}, {"ro", 1250}, {"hr", 1250}, {"sk", 1250}, {"sl", 1250}, {"sq", 1250},
    {"bs", 1250}, {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251},
    {"sr", 1251}, {"kk", 1251}, {"ky", 1251}, {"tt", 1251}, {"mn", 1251}, {"el", 1253},
    {"tr", 1254}, {"az", 1254}, {"uz", 1254}, {"he", 1255}, {"yi", 1255}, {"ar", 1256},
    {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257}, {"lt", 1257}, {"vi", 1258},
};
// clang-format on

} // namespace

std::string AnsiCodePageForLocale(std::string_view locale)
{
    // "language_COUNTRY.charset@modifier": only language and country count.
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    const std::string_view country = underscore == std::string_view::npos
        ? std::string_view()
        : name.substr(underscore + 1, name.find('_', underscore + 1) - underscore - 1);

    const auto *row
        = std::find_if(std::begin(AnsiCodePages), std::end(AnsiCodePages),
                       [&](const LanguageCodePage &r) { return language == r.language; });
    int codePage = row == std::end(AnsiCodePages) ? 1252 : row->codePage;
    if (codePage == 936 && (country == "TW" || country == "HK" || country == "MO"))
        codePage = 950;
    return "windows-" + std::to_string(codePage);
}

const std::string &AnsiCodePage()
{
#ifdef _WIN32
    // The system's own, as its other programs use it. The UTF-8 setting
    // (65001) is not an 8-bit code page: text without a mark is then read
    // as the C locale reads it on Linux.
    static const std::string codePage
        = GetACP() == CP_UTF8 ? AnsiCodePageForLocale("C") : "windows-" + std::to_string(GetACP());
#else
    static const std::string codePage = [] {
        for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char *value = std::getenv(variable);
            if (value && *value)
                return AnsiCodePageForLocale(value);
        }
        return AnsiCodePageForLocale("C");
    }();
#endif
    return codePage;
}
