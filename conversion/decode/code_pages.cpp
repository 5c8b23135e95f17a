// The ANSI code page that a locale's language and country pick.
#include "template_text.h"

#include <QByteArrayList>

#include <algorithm>

namespace {

struct LanguageCodePage {
    const char *language;
    int codePage;
};

constexpr LanguageCodePage AnsiCodePages[] = {
    {"th", 874},   {"ja", 932},   {"zh", 936},   {"ko", 949},   {"cs", 1250},  {"hu", 1250},
    {"pl", 1250},  {"ro", 1250},  {"hr", 1250},  {"sk", 1250},  {"sl", 1250},  {"sq", 1250},
    {"bs", 1250},  {"ru", 1251},  {"uk", 1251},  {"be", 1251},  {"bg", 1251},  {"mk", 1251},
    {"sr", 1251},  {"kk", 1251},  {"ky", 1251},  {"tt", 1251},  {"mn", 1251},  {"el", 1253},
    {"tr", 1254},  {"az", 1254},  {"uz", 1254},  {"he", 1255},  {"yi", 1255},  {"ar", 1256},
    {"fa", 1256},  {"ur", 1256},  {"et", 1257},  {"lv", 1257},  {"lt", 1257},  {"vi", 1258},
};

} // namespace

QByteArray AnsiCodePageForLocale(QByteArrayView locale)
{
    // "language_COUNTRY.charset@modifier": only language and country count.
    QByteArray name = locale.toByteArray();
    for (const char stop : {'.', '@'}) {
        if (const qsizetype at = name.indexOf(stop); at >= 0)
            name.truncate(at);
    }
    const QByteArrayList parts = name.split('_');
    const QByteArray language = parts.value(0);
    const QByteArray country = parts.value(1);

    const auto *row = std::find_if(std::begin(AnsiCodePages), std::end(AnsiCodePages),
                                   [&](const LanguageCodePage &r) { return language == r.language; });
    int codePage = row == std::end(AnsiCodePages) ? 1252 : row->codePage;
    if (codePage == 936 && (country == "TW" || country == "HK" || country == "MO"))
        codePage = 950;
    return "windows-" + QByteArray::number(codePage);
}

QByteArray AnsiCodePage()
{
    static const QByteArray codePage = [] {
        for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const QByteArray value = qgetenv(variable);
            if (!value.isEmpty())
                return AnsiCodePageForLocale(value);
        }
        return AnsiCodePageForLocale("C");
    }();
    return codePage;
}
