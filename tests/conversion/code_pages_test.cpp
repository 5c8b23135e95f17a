// The ANSI code page that a locale's name picks.
#include "decode/code_pages.h"

#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <string>

namespace {

// Checks a table of locale names against the ANSI code page each should give, then asks ICU to
// open a converter by the name returned, so a well-matched but unusable name fails too. Each row
// runs as a test of its own.
struct Locale {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    const char *locale;
    const char *codePage;
};

class AnsiCodePageTest : public testing::TestWithParam<Locale>
{};

TEST_P(AnsiCodePageTest, FollowsTheLocalesLanguageAndCountry)
{
    const Locale &c = GetParam();
    const std::string codePage = AnsiCodePageForLocale(c.locale);
    EXPECT_EQ(codePage, c.codePage);

    // ICU calls return at once if the status passed in is already a failure, so it must start as
    // success.
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(codePage.c_str(), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << "ICU has no converter " << codePage;
    // On a failed open the converter is null, which ucnv_close accepts.
    ucnv_close(converter);
}

// Encoding and modifier change nothing here: ja_JP.eucJP gives windows-932, sr_RS@latin still
// windows-1251. Chinese depends on the country, and rue_UA must not match as ru.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCodePageTest,
    testing::Values(
        Locale{"Empty", "", "windows-1252"}, Locale{"C", "C", "windows-1252"},
        Locale{"Posix", "POSIX", "windows-1252"}, Locale{"CUtf8", "C.UTF-8", "windows-1252"},
        Locale{"English", "en_US.UTF-8", "windows-1252"},
        Locale{"Modifier", "de_DE@euro", "windows-1252"}, Locale{"Thai", "th_TH", "windows-874"},
        Locale{"Japanese", "ja_JP.eucJP", "windows-932"},
        Locale{"SimplifiedChinese", "zh_CN.UTF-8", "windows-936"},
        Locale{"Taiwan", "zh_TW.UTF-8", "windows-950"}, Locale{"HongKong", "zh_HK", "windows-950"},
        Locale{"Macao", "zh_MO.UTF-8", "windows-950"}, Locale{"Singapore", "zh_SG", "windows-936"},
        Locale{"Korean", "ko_KR.UTF-8", "windows-949"},
        Locale{"Polish", "pl_PL.ISO-8859-2", "windows-1250"},
        Locale{"Bosnian", "bs_BA", "windows-1250"},
        Locale{"Russian", "ru_RU.UTF-8", "windows-1251"},
        Locale{"SerbianLatin", "sr_RS@latin", "windows-1251"},
        Locale{"Mongolian", "mn_MN", "windows-1251"},
        Locale{"Greek", "el_GR.UTF-8", "windows-1253"}, Locale{"Uzbek", "uz_UZ", "windows-1254"},
        Locale{"Yiddish", "yi_US", "windows-1255"}, Locale{"Urdu", "ur_PK", "windows-1256"},
        Locale{"Lithuanian", "lt_LT", "windows-1257"},
        Locale{"Vietnamese", "vi_VN", "windows-1258"}, Locale{"LanguageOnly", "ru", "windows-1251"},
        Locale{"ThreeLetterLanguage", "rue_UA", "windows-1252"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
